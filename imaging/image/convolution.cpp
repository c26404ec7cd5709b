#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "imaging/image/kernels/Kernels.h"
#include "imaging/image/kernels/Parallel.h"
#include <tyr/Error.h>
#include <tyr/Nearest.h>
#include <tyr/ctyrImage.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define TYR_KERNELS_X86 1
#endif

namespace tyrImaging {

namespace {

// m[i][j]: i is the horizontal offset + 1 (0 = left), j the vertical offset + 1
// with Y pointing up (0 = the row below, which is the previous stored row).
using Mask = int32_t[3][3];

// Built-in masks as seen on the image, top line first.
constexpr int32_t kEdgeDetection[3][3] = {{-1, 0, -1}, {0, 4, 0}, {-1, 0, -1}};
constexpr int32_t kLowPass[3][3] = {{0, 1, 0}, {1, 2, 1}, {0, 1, 0}};
constexpr int32_t kHighPass[3][3] = {{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}};

void maskFromPicture(const int32_t (&picture)[3][3], Mask& m) {
    for (int line = 0; line < 3; ++line)
        for (int col = 0; col < 3; ++col) m[col][2 - line] = picture[line][col];
}

// Reads the client's mask in column-then-row order. A value that is no array
// cannot be subscripted (type mismatch); a wrong shape is a subscript error.
// Both are raised before any pixel is touched.
void maskFromValue(const tyr::Variant& value, Mask& m) {
    const tyr::SafeArray* a = value.array();
    if (!a) throw tyr::TypeMismatchError();
    for (int32_t j = 1; j <= 3; ++j)
        for (int32_t i = 1; i <= 3; ++i) m[i - 1][j - 1] = a->get({i, j}).toLong();
}

struct Finish {
    bool applyMultiplier;
    double multiplier;
    bool threshold;
    int32_t thresholdValue;
    int32_t maxColor;

    // The sum times the multiplier, rounded.
    template <class T>
    double rounded(T sum) const {
        return tyr::nearestValue(static_cast<double>(sum) * multiplier);
    }

    // Results beyond the 32-bit range are compared as the numbers they are, so
    // no mask or multiplier can overflow the conversion.
    template <class T>
    uint8_t operator()(T sum) const {
        int64_t value;
        if (applyMultiplier) {
            const double r = rounded(sum);
            if (threshold)
                value = r > thresholdValue ? maxColor : 0;
            else
                value = r > maxColor ? maxColor : (r < 0 ? 0 : static_cast<int64_t>(r));
        } else if (threshold) {
            value = sum > thresholdValue ? maxColor : 0;
        } else {
            value = sum > maxColor ? maxColor : (sum < 0 ? 0 : static_cast<int64_t>(sum));
        }
        return static_cast<uint8_t>(value & 0xFF);
    }
};

void zeroOutside(uint8_t* dst, int64_t stride, int32_t width, int32_t height, std::size_t size) {
    if (width < 3 || height < 3) {
        std::memset(dst, 0, size);
        return;
    }
    std::memset(dst, 0, std::size_t(stride));
    std::memset(dst + (height - 1) * stride, 0, std::size_t(stride));
    for (int32_t y = 1; y + 1 < height; ++y) {
        uint8_t* row = dst + y * stride;
        row[0] = 0;
        std::memset(row + width - 1, 0, std::size_t(stride - (width - 1)));
    }
}

template <class Acc>
void convolveInterior(const uint8_t* src, uint8_t* dst, int64_t stride, int32_t width, int32_t height, const Mask& m,
                      const Finish& finish) {
    const Acc m00 = m[0][0], m10 = m[1][0], m20 = m[2][0];
    const Acc m01 = m[0][1], m11 = m[1][1], m21 = m[2][1];
    const Acc m02 = m[0][2], m12 = m[1][2], m22 = m[2][2];
    for (int32_t y = 1; y + 1 < height; ++y) {
        const uint8_t* below = src + (y - 1) * stride;
        const uint8_t* here = below + stride;
        const uint8_t* above = here + stride;
        uint8_t* out = dst + y * stride;
        for (int32_t x = 1; x + 1 < width; ++x) {
            const Acc sum = m00 * below[x - 1] + m10 * below[x] + m20 * below[x + 1] + m01 * here[x - 1] +
                            m11 * here[x] + m21 * here[x + 1] + m02 * above[x - 1] + m12 * above[x] +
                            m22 * above[x + 1];
            out[x] = finish(sum);
        }
    }
}

#if TYR_KERNELS_X86
// The scalar rule in four double lanes: the same product, the same rounding
// (to nearest, halves to even), the same clamp (MaxColor >= 0).
__attribute__((target("avx2"))) inline __m128i clampedFour(__m128i q, __m256d multiplier, __m256d maxColor) {
    const __m256d r = _mm256_round_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(q), multiplier),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d clamped = _mm256_min_pd(_mm256_max_pd(r, _mm256_setzero_pd()), maxColor);
    return _mm_and_si128(_mm256_cvttpd_epi32(clamped), _mm_set1_epi32(0xFF));
}

// Four sums times the multiplier, rounded as the scalar rule rounds (to
// nearest, halves to even), as 32-bit integers; only for products known to
// fit.
__attribute__((target("avx2"))) inline __m128i roundedFour(__m128i q, __m256d multiplier) {
    return _mm256_cvttpd_epi32(_mm256_round_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(q), multiplier),
                                               _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

// Sixteen sums clamped for MaxColor 0..255 and products below 2^30: the
// saturating packs clamp to 0..255, a byte minimum to MaxColor.
__attribute__((target("avx2"))) inline __m128i clampedSixteenSmall(__m256i sum, __m256d multiplier, uint8_t maxColor) {
    const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(sum));
    const __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(sum, 1));
    const __m128i r0 = roundedFour(_mm256_castsi256_si128(lo), multiplier);
    const __m128i r1 = roundedFour(_mm256_extracti128_si256(lo, 1), multiplier);
    const __m128i r2 = roundedFour(_mm256_castsi256_si128(hi), multiplier);
    const __m128i r3 = roundedFour(_mm256_extracti128_si256(hi, 1), multiplier);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
    return _mm_min_epu8(bytes, _mm_set1_epi8(static_cast<char>(maxColor)));
}

// Sixteen 16-bit sums clamped into sixteen bytes (MaxColor >= 0).
__attribute__((target("avx2"))) inline __m128i clampedSixteen(__m256i sum, __m256d multiplier, __m256d maxColor) {
    const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(sum));
    const __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(sum, 1));
    const __m128i r0 = clampedFour(_mm256_castsi256_si128(lo), multiplier, maxColor);
    const __m128i r1 = clampedFour(_mm256_extracti128_si256(lo, 1), multiplier, maxColor);
    const __m128i r2 = clampedFour(_mm256_castsi256_si128(hi), multiplier, maxColor);
    const __m128i r3 = clampedFour(_mm256_extracti128_si256(hi, 1), multiplier, maxColor);
    return _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
}

// How the vector path turns a 16-bit sum into its byte.
enum class Way {
    ThresholdSum, // no multiplier: sum > threshold
    ClampSum,     // no multiplier: the sum clamped
    ThresholdCut, // a multiplier and a threshold: the sum against one cut
    Divisor,      // a multiplier 1 / d: the quotient rounded in the lanes, clamped
    Double,       // any other multiplier: the scalar rule in double lanes, clamped
    Table,        // the same with a negative MaxColor: a table of every sum
};

// Multiplying by m, the double nearest 1 / d, and rounding (halves to even)
// gives the sum divided by d rounded the same way: away from the half-way
// sums the product's error (below 2^-51 of |s / d|) is far smaller than the
// distance 1 / (2d) to any rounding boundary, and the half-way sums are
// checked one by one. In the lanes: x = s + offset (offset = K d + d / 2, K
// even, so x >= 0 and halves keep their parity), q = (x * magic) >> (16 +
// shift) = floor(x / d), exact for every x up to the largest (Granlund and
// Montgomery: x e < 2^(16 + shift) with e = magic d - 2^(16 + shift)); a
// half-way sum (x a multiple of d, d even) with q odd goes down to q - 1; the
// rounded quotient is q - K.
struct Divisor {
    int32_t d, offset, shift, bias;
    uint16_t magic;
};

bool divisorFor(const Finish& finish, int32_t lo, int32_t hi, Divisor& out) {
    const double m = finish.multiplier;
    if (!(m > 0.0 && m <= 0.5)) return false;
    const double inverse = std::round(1.0 / m);
    if (inverse > 4096.0) return false;
    const auto d = static_cast<int32_t>(inverse);
    if (1.0 / d != m) return false;
    int32_t lift = lo < 0 ? (-lo + d - 1) / d : 0; // K
    lift += lift & 1;
    const int32_t offset = lift * d + d / 2;
    const int64_t largest = int64_t(hi) + offset;
    if (largest > 65535) return false;
    Divisor r{d, offset, -1, lift, 0};
    for (int32_t shift = 0; shift < 16 && r.shift < 0; ++shift) {
        const uint64_t power = uint64_t(1) << (16 + shift);
        const uint64_t magic = (power + uint64_t(d) - 1) / uint64_t(d);
        if (magic > 65535) return false;
        if (uint64_t(largest) * (magic * uint64_t(d) - power) < power) {
            r.shift = shift;
            r.magic = static_cast<uint16_t>(magic);
        }
    }
    if (r.shift < 0) return false;
    if (d % 2 == 0) {
        // The half-way sums s = (k + 1/2) d must round to the even one of k, k + 1.
        const int32_t h = d / 2;
        for (int32_t s = lo + ((h - lo) % d + d) % d; s <= hi; s += d) {
            const int32_t k = s >= h ? (s - h) / d : -((h - s + d - 1) / d);
            if (finish.rounded(s) != double(k % 2 == 0 ? k : k + 1)) return false;
        }
    }
    out = r;
    return true;
}

// What the rows need: the taps paired for vpmaddubsw (signed byte weights,
// pixel pairs summed into 16 bits) and the finish.
struct ConvolutionPlan {
    int pairs;
    int tapI[10], tapJ[10];
    __m256i weights[5];
    bool evenDivisor, smallMaxColor, flipCut;
    int32_t reach;
    const Finish* finish;
    std::vector<uint8_t> table;
    __m256i maxColor, white, thresholdValue, cut, flip, lowByte, offset, magic, divisor, bias, one;
    __m128i shift;
    __m256d multiplierD, maxColorD;
};

// Sixteen sums into sixteen words holding their bytes.
template <Way W>
__attribute__((target("avx2"))) inline __m256i finishWords(const ConvolutionPlan& p, __m256i sum) {
    const __m256i zero = _mm256_setzero_si256();
    if constexpr (W == Way::ThresholdSum) return _mm256_and_si256(_mm256_cmpgt_epi16(sum, p.thresholdValue), p.white);
    if constexpr (W == Way::ThresholdCut)
        return _mm256_and_si256(_mm256_xor_si256(_mm256_cmpgt_epi16(sum, p.cut), p.flip), p.white);
    if constexpr (W == Way::Divisor) {
        const __m256i x = _mm256_add_epi16(sum, p.offset);
        __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(x, p.magic), p.shift);
        if (p.evenDivisor) {
            const __m256i halfWay = _mm256_cmpeq_epi16(_mm256_mullo_epi16(q, p.divisor), x);
            q = _mm256_sub_epi16(q, _mm256_and_si256(halfWay, _mm256_and_si256(q, p.one)));
        }
        sum = _mm256_sub_epi16(q, p.bias);
    }
    if (p.smallMaxColor) return _mm256_min_epi16(_mm256_max_epi16(sum, zero), p.maxColor);
    const __m256i low = _mm256_and_si256(_mm256_max_epi16(sum, zero), p.lowByte);
    return _mm256_blendv_epi8(low, p.white, _mm256_cmpgt_epi16(sum, p.maxColor));
}

// Thirty-two pixels a step: each pair of taps is interleaved byte by byte
// (lanes of pixels 0-7 and 16-23, then 8-15 and 24-31) and multiplied and
// added in one vpmaddubsw; the final pack restores pixel order.
template <Way W>
__attribute__((target("avx2"))) void convolveRowsAvx2(const ConvolutionPlan& p, const uint8_t* src, uint8_t* dst,
                                                      int64_t stride, int32_t width, int32_t firstRow, int32_t endRow,
                                                      const Mask& m) {
    const Finish& finish = *p.finish;
    const bool smallProducts =
        finish.maxColor >= 0 && finish.maxColor <= 255 && double(p.reach) * std::fabs(finish.multiplier) < 1073741824.0;
    const auto smallMaxColor = static_cast<uint8_t>(std::clamp(finish.maxColor, 0, 255));
    for (int32_t y = firstRow; y < endRow; ++y) {
        const uint8_t* rowAt[3] = {src + (y - 1) * stride, src + y * stride, src + (y + 1) * stride};
        const uint8_t* tapAt[10];
        for (int k = 0; k < 2 * p.pairs; ++k) tapAt[k] = rowAt[p.tapJ[k]] - 1 + p.tapI[k];
        uint8_t* out = dst + y * stride;
        int32_t x = 1;
        for (; width >= 34; x += 32) {
            // The last group of a row ends at the last interior pixel, going
            // over a few already done: it reads only the unchanged source.
            if (x + 32 + 1 > width) {
                if (x + 1 >= width) break;
                x = width - 33;
            }
            __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
            for (int k = 0; k < p.pairs; ++k) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tapAt[2 * k] + x));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tapAt[2 * k + 1] + x));
                low = _mm256_add_epi16(low, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), p.weights[k]));
                high = _mm256_add_epi16(high, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), p.weights[k]));
            }
            if constexpr (W == Way::Double || W == Way::Table) {
                const __m256i sums[2] = {_mm256_permute2x128_si256(low, high, 0x20),
                                         _mm256_permute2x128_si256(low, high, 0x31)};
                if constexpr (W == Way::Table) {
                    alignas(32) int16_t each[32];
                    _mm256_store_si256(reinterpret_cast<__m256i*>(each), sums[0]);
                    _mm256_store_si256(reinterpret_cast<__m256i*>(each + 16), sums[1]);
                    for (int k = 0; k < 32; ++k) out[x + k] = p.table[std::size_t(each[k] + p.reach)];
                } else {
                    for (int h = 0; h < 2; ++h)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 16 * h),
                                         smallProducts ? clampedSixteenSmall(sums[h], p.multiplierD, smallMaxColor)
                                                       : clampedSixteen(sums[h], p.multiplierD, p.maxColorD));
                }
                continue;
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                _mm256_packus_epi16(finishWords<W>(p, low), finishWords<W>(p, high)));
        }
        for (; x + 1 < width; ++x) {
            int32_t s = 0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) s += m[i][j] * rowAt[j][x - 1 + i];
            out[x] = finish(s);
        }
    }
}

#define TYR_TARGET_AVX512BW __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

// A 256-bit constant in both halves of a 512-bit one (the zero-masked form:
// GCC 12 warns about the other's undefined source).
TYR_TARGET_AVX512BW inline __m512i wide(__m256i v) { return _mm512_maskz_broadcast_i64x4(0xFF, v); }

// Sixteen-bit sums into words holding their bytes, 32 lanes: the same steps
// as finishWords, with the comparisons as masks.
template <Way W>
TYR_TARGET_AVX512BW inline __m512i finishWords512(const ConvolutionPlan& p, __m512i sum) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i white = wide(p.white);
    if constexpr (W == Way::ThresholdSum)
        return _mm512_maskz_mov_epi16(_mm512_cmpgt_epi16_mask(sum, wide(p.thresholdValue)), white);
    if constexpr (W == Way::ThresholdCut) {
        const __mmask32 above = _mm512_cmpgt_epi16_mask(sum, wide(p.cut));
        return _mm512_maskz_mov_epi16(p.flipCut ? ~above : above, white);
    }
    if constexpr (W == Way::Divisor) {
        const __m512i x = _mm512_add_epi16(sum, wide(p.offset));
        __m512i q = _mm512_srl_epi16(_mm512_mulhi_epu16(x, wide(p.magic)), p.shift);
        if (p.evenDivisor) {
            const __mmask32 halfWay = _mm512_cmpeq_epi16_mask(_mm512_mullo_epi16(q, wide(p.divisor)), x);
            q = _mm512_mask_sub_epi16(q, halfWay, q, _mm512_and_si512(q, wide(p.one)));
        }
        sum = _mm512_sub_epi16(q, wide(p.bias));
    }
    const __m512i maxColor = wide(p.maxColor);
    if (p.smallMaxColor) return _mm512_min_epi16(_mm512_max_epi16(sum, zero), maxColor);
    const __m512i low = _mm512_and_si512(_mm512_max_epi16(sum, zero), wide(p.lowByte));
    return _mm512_mask_mov_epi16(low, _mm512_cmpgt_epi16_mask(sum, maxColor), white);
}

// Sixty-four pixels a step, as convolveRowsAvx2 does 32: the byte interleave,
// the multiply-add and the pack all work within 128-bit lanes, so the pack
// restores pixel order. Rows narrower than one step take the AVX2 form.
template <Way W>
TYR_TARGET_AVX512BW void convolveRowsAvx512(const ConvolutionPlan& p, const uint8_t* src, uint8_t* dst, int64_t stride,
                                            int32_t width, int32_t firstRow, int32_t endRow, const Mask& m) {
    if (width < 66) return convolveRowsAvx2<W>(p, src, dst, stride, width, firstRow, endRow, m);
    __m512i weights[5];
    for (int k = 0; k < p.pairs; ++k) weights[k] = wide(p.weights[k]);
    for (int32_t y = firstRow; y < endRow; ++y) {
        const uint8_t* rowAt[3] = {src + (y - 1) * stride, src + y * stride, src + (y + 1) * stride};
        const uint8_t* tapAt[10];
        for (int k = 0; k < 2 * p.pairs; ++k) tapAt[k] = rowAt[p.tapJ[k]] - 1 + p.tapI[k];
        uint8_t* out = dst + y * stride;
        for (int32_t x = 1;; x += 64) {
            // The last group of a row ends at the last interior pixel, going
            // over a few already done: it reads only the unchanged source.
            if (x + 64 + 1 > width) {
                if (x + 1 >= width) break;
                x = width - 65;
            }
            __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();
            for (int k = 0; k < p.pairs; ++k) {
                const __m512i a = _mm512_loadu_si512(tapAt[2 * k] + x);
                const __m512i b = _mm512_loadu_si512(tapAt[2 * k + 1] + x);
                low = _mm512_add_epi16(low, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), weights[k]));
                high = _mm512_add_epi16(high, _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), weights[k]));
            }
            _mm512_storeu_si512(out + x, _mm512_packus_epi16(finishWords512<W>(p, low), finishWords512<W>(p, high)));
        }
    }
}

// For masks whose sums cannot leave the 16-bit range (weight x 255 <= 32767,
// which every built-in mask meets).
__attribute__((target("avx2"))) void convolveInteriorAvx2(const uint8_t* src, uint8_t* dst, int64_t stride,
                                                          int32_t width, int32_t height, const Mask& m,
                                                          const Finish& finish, int32_t weight) {
    ConvolutionPlan p;
    p.finish = &finish;
    p.reach = weight * 255;
    // The non-zero taps in pairs (an odd one out pairs with weight 0). A
    // weight of 128, beyond a signed byte, is the mask's only tap: two of 64.
    int n = 0, coefficient[10];
    int32_t lo = 0, hi = 0;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const int32_t c = m[i][j];
            if (c == 0) continue;
            (c < 0 ? lo : hi) += 255 * c;
            for (int32_t part : {c > 127 ? c / 2 : c, c > 127 ? c - c / 2 : 0}) {
                if (part == 0) continue;
                p.tapI[n] = i;
                p.tapJ[n] = j;
                coefficient[n++] = part;
            }
        }
    if (n % 2 != 0 || n == 0) {
        p.tapI[n] = p.tapJ[n] = 1;
        coefficient[n++] = 0;
    }
    p.pairs = n / 2;
    for (int k = 0; k < p.pairs; ++k) {
        const int32_t first = coefficient[2 * k] & 0xFF, second = coefficient[2 * k + 1] & 0xFF;
        p.weights[k] = _mm256_set1_epi16(static_cast<int16_t>(first | (second << 8)));
    }

    Way way;
    Divisor divisor{};
    int32_t cut = 0;
    bool rising = true;
    if (!finish.applyMultiplier) {
        way = finish.threshold ? Way::ThresholdSum : Way::ClampSum;
    } else if (finish.threshold) {
        // Rounding the product is monotonic in the sum, so the sums that pass
        // the threshold are those above one cut (a positive multiplier) or
        // below it (negative); found among lo..hi by bisection. When MaxColor's
        // low byte is 0 every result is 0 and the cut does not matter.
        way = Way::ThresholdCut;
        rising = finish.multiplier >= 0;
        auto passes = [&](int32_t sum) { return finish(sum) != 0; };
        int32_t a = rising ? lo : lo - 1, b = rising ? hi + 1 : hi;
        while (a < b) {
            const int32_t mid = rising ? a + (b - a) / 2 : a + (b - a + 1) / 2;
            if (passes(mid) == rising)
                b = rising ? mid : mid - 1;
            else
                a = rising ? mid + 1 : mid;
        }
        // Rising: a is the first passing sum; falling: the last one.
        cut = rising ? a - 1 : a;
    } else if (divisorFor(finish, lo, hi, divisor)) {
        way = Way::Divisor;
    } else {
        way = finish.maxColor >= 0 ? Way::Double : Way::Table;
    }

    auto clamp16 = [](int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); };
    p.maxColor = _mm256_set1_epi16(clamp16(finish.maxColor));
    p.white = _mm256_set1_epi16(static_cast<int16_t>(finish.maxColor & 0xFF));
    p.thresholdValue = _mm256_set1_epi16(clamp16(finish.thresholdValue));
    p.cut = _mm256_set1_epi16(static_cast<int16_t>(cut));
    p.flip = rising ? _mm256_setzero_si256() : _mm256_set1_epi16(-1);
    p.flipCut = !rising;
    p.lowByte = _mm256_set1_epi16(0xFF);
    p.offset = _mm256_set1_epi16(static_cast<int16_t>(divisor.offset));
    p.magic = _mm256_set1_epi16(static_cast<int16_t>(divisor.magic));
    p.shift = _mm_cvtsi32_si128(divisor.shift);
    p.divisor = _mm256_set1_epi16(static_cast<int16_t>(divisor.d));
    p.bias = _mm256_set1_epi16(static_cast<int16_t>(divisor.bias));
    p.one = _mm256_set1_epi16(1);
    p.evenDivisor = divisor.d % 2 == 0;
    p.smallMaxColor = finish.maxColor >= 0 && finish.maxColor <= 255;
    p.multiplierD = _mm256_set1_pd(finish.multiplier);
    p.maxColorD = _mm256_set1_pd(double(finish.maxColor));
    if (way == Way::Table) {
        p.table.resize(std::size_t(2 * p.reach + 1));
        for (int32_t sum = -p.reach; sum <= p.reach; ++sum) p.table[std::size_t(sum + p.reach)] = finish(sum);
    }

    // The plan is made once; the interior rows are split over the threads
    // on large images (each output row reads only the unchanged source).
    const int32_t interior = height - 2;
    if (interior <= 0) return;
    const int32_t parts = kernels::partsFor(int64_t(width) * height, interior, 8);
    const bool wide = kernels::useAvx512Bw();
    kernels::runParts(parts, [&](int32_t part) {
        const int32_t y0 = 1 + kernels::partStart(part, parts, interior);
        const int32_t y1 = 1 + kernels::partStart(part + 1, parts, interior);
        if (wide) {
            switch (way) {
            case Way::ThresholdSum: return convolveRowsAvx512<Way::ThresholdSum>(p, src, dst, stride, width, y0, y1, m);
            case Way::ClampSum: return convolveRowsAvx512<Way::ClampSum>(p, src, dst, stride, width, y0, y1, m);
            case Way::ThresholdCut: return convolveRowsAvx512<Way::ThresholdCut>(p, src, dst, stride, width, y0, y1, m);
            case Way::Divisor: return convolveRowsAvx512<Way::Divisor>(p, src, dst, stride, width, y0, y1, m);
            default: break;
            }
        }
        switch (way) {
        case Way::ThresholdSum: convolveRowsAvx2<Way::ThresholdSum>(p, src, dst, stride, width, y0, y1, m); break;
        case Way::ClampSum: convolveRowsAvx2<Way::ClampSum>(p, src, dst, stride, width, y0, y1, m); break;
        case Way::ThresholdCut: convolveRowsAvx2<Way::ThresholdCut>(p, src, dst, stride, width, y0, y1, m); break;
        case Way::Divisor: convolveRowsAvx2<Way::Divisor>(p, src, dst, stride, width, y0, y1, m); break;
        case Way::Double: convolveRowsAvx2<Way::Double>(p, src, dst, stride, width, y0, y1, m); break;
        case Way::Table: convolveRowsAvx2<Way::Table>(p, src, dst, stride, width, y0, y1, m); break;
        }
    });
}
#endif

} // namespace

bool ctyrImage::Convolution(bool bThreshold) {
    if (!HasImageData()) {
        LastErrorString = "This image data is not intialized.";
        return false;
    }
    if (mBitsPerPixel != 8) {
        LastErrorString = "Convolution only accepts images with 256 colors.";
        return false;
    }

    const auto size = static_cast<std::size_t>(ImageDataSize());
    // Only the interior is computed; the border, the filler bytes and a
    // picture too small for an interior are zeroed here instead of clearing
    // the whole buffer first.
    const auto result = std::make_unique_for_overwrite<uint8_t[]>(size);

    Mask m{};
    bool applyMultiplier = false;
    switch (mConvolutionMaskType) {
    case tyrIMGCTEdgeDection3x3Mask: maskFromPicture(kEdgeDetection, m); break;
    case tyrIMGCTLowPass3x3Mask:
        mCustomConvolutionMultipler = 1.0 / 6.0;
        maskFromPicture(kLowPass, m);
        applyMultiplier = true;
        break;
    case tyrIMGCTHighPass3x3Mask: maskFromPicture(kHighPass, m); break;
    case tyrIMGCTCustomMask:
        maskFromValue(mCustomConvolutionMask, m);
        applyMultiplier = mCustomConvolutionMultipler != 1.0;
        break;
    default: LastErrorString = "The ConvolutionMaskType is not one of the known mask types."; return false;
    }
    // A product with an infinite or undefined factor has no integer to round to;
    // the conversion's own error is raised before any pixel changes.
    if (applyMultiplier && !std::isfinite(mCustomConvolutionMultipler)) throw tyr::OverflowError();

    zeroOutside(result.get(), RowBytes(mImageWidth, 8), mImageWidth, mImageHeight, size);
    const Finish finish{applyMultiplier, mCustomConvolutionMultipler, bThreshold, mThresholdValue, mMaxColor};
    const int64_t stride = RowBytes(mImageWidth, 8);
    int64_t weight = 0;
    for (const auto& column : m)
        for (int32_t v : column) weight += std::llabs(static_cast<long long>(v));
            // Small masks (all built-in ones) keep 32-bit sums; large client masks would
            // overflow them, so they sum in 64 bits.
#if TYR_KERNELS_X86
    if (weight * 255 <= 32767 && kernels::useAvx2())
        convolveInteriorAvx2(pixels(), result.get(), stride, mImageWidth, mImageHeight, m, finish,
                             static_cast<int32_t>(weight));
    else
#endif
        if (weight * 255 <= std::numeric_limits<int32_t>::max())
        convolveInterior<int32_t>(pixels(), result.get(), stride, mImageWidth, mImageHeight, m, finish);
    else
        convolveInterior<int64_t>(pixels(), result.get(), stride, mImageWidth, mImageHeight, m, finish);

    // The copy back is split like the rows on large images.
    const int32_t parts = kernels::partsFor(int64_t(mImageWidth) * mImageHeight, mImageHeight);
    kernels::runParts(parts, [&](int32_t part) {
        const auto from = std::size_t(kernels::partStart(part, parts, mImageHeight)) * std::size_t(stride);
        const std::size_t to =
            part + 1 == parts ? size
                              : std::size_t(kernels::partStart(part + 1, parts, mImageHeight)) * std::size_t(stride);
        std::memcpy(pixels() + from, result.get() + from, to - from);
    });
    return true;
}

} // namespace tyrImaging
