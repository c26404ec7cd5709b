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
__attribute__((target("avx2"))) void convolveRowAvx2(const ConvolutionPlan& p, const uint8_t* const (&rowAt)[3],
                                                     uint8_t* out, int32_t width, const Mask& m) {
    const Finish& finish = *p.finish;
    const bool smallProducts =
        finish.maxColor >= 0 && finish.maxColor <= 255 && double(p.reach) * std::fabs(finish.multiplier) < 1073741824.0;
    const auto smallMaxColor = static_cast<uint8_t>(std::clamp(finish.maxColor, 0, 255));
    {
        const uint8_t* tapAt[10];
        for (int k = 0; k < 2 * p.pairs; ++k) tapAt[k] = rowAt[p.tapJ[k]] - 1 + p.tapI[k];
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

// Sixty-four pixels a step, as convolveRowAvx2 does 32: the byte interleave,
// the multiply-add and the pack all work within 128-bit lanes, so the pack
// restores pixel order. A row narrower than one step takes the AVX2 form.
template <Way W>
TYR_TARGET_AVX512BW void convolveRowAvx512(const ConvolutionPlan& p, const __m512i (&weights)[5],
                                           const uint8_t* const (&rowAt)[3], uint8_t* out, int32_t width,
                                           const Mask& m) {
    if (width < 66) return convolveRowAvx2<W>(p, rowAt, out, width, m);
    {
        const uint8_t* tapAt[10];
        for (int k = 0; k < 2 * p.pairs; ++k) tapAt[k] = rowAt[p.tapJ[k]] - 1 + p.tapI[k];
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

TYR_TARGET_AVX512BW void widenWeights(const ConvolutionPlan& p, __m512i (&weights)[5]) {
    for (int k = 0; k < 5; ++k) weights[k] = k < p.pairs ? wide(p.weights[k]) : _mm512_setzero_si512();
}

// For masks whose sums cannot leave the 16-bit range (weight x 255 <= 32767,
// which every built-in mask meets).
// In place: each row's result is stored once the row after it has read the
// row, and the border and the filler bytes become 0. The picture has an
// interior (width and height of 3 or more).
__attribute__((target("avx2"))) void convolveInPlaceAvx2(uint8_t* img, int64_t stride, int32_t width, int32_t height,
                                                         const Mask& m, const Finish& finish, int32_t weight) {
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
    // on large images.
    const int32_t interior = height - 2;
    const int32_t parts = kernels::partsFor(int64_t(width) * height, interior, 8);
    const bool wide = kernels::useAvx512Bw();
    __m512i weights512[5];
    if (wide) widenWeights(p, weights512);
    // The original rows at the parts' edges: the row before a part is the
    // last of the one before it, the row after it the first of the next, and
    // each part overwrites its rows while the others read.
    const std::size_t rowBytes = std::size_t(stride);
    const auto edges = std::make_unique_for_overwrite<uint8_t[]>(2 * rowBytes * std::size_t(parts));
    for (int32_t part = 0; part < parts; ++part) {
        const int32_t y0 = 1 + kernels::partStart(part, parts, interior);
        const int32_t y1 = 1 + kernels::partStart(part + 1, parts, interior);
        std::memcpy(edges.get() + 2 * rowBytes * part, img + (y0 - 1) * stride, rowBytes);
        std::memcpy(edges.get() + (2 * part + 1) * rowBytes, img + y1 * stride, rowBytes);
    }
    kernels::runParts(parts, [&](int32_t part) {
        const int32_t y0 = 1 + kernels::partStart(part, parts, interior);
        const int32_t y1 = 1 + kernels::partStart(part + 1, parts, interior);
        const uint8_t* before = edges.get() + 2 * rowBytes * part;
        const uint8_t* after = edges.get() + (2 * part + 1) * rowBytes;
        // Row y's result waits in a line of its own until row y + 1, which
        // still reads row y as it was, has been computed.
        const auto lines = std::make_unique_for_overwrite<uint8_t[]>(2 * rowBytes);
        auto store = [&](int32_t y) {
            uint8_t* row = img + y * stride;
            std::memcpy(row + 1, lines.get() + (y & 1) * rowBytes + 1, std::size_t(width - 2));
            row[0] = 0;
            std::memset(row + width - 1, 0, rowBytes - std::size_t(width - 1));
        };
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* const rowAt[3] = {y == y0 ? before : img + (y - 1) * stride, img + y * stride,
                                             y + 1 == y1 ? after : img + (y + 1) * stride};
            uint8_t* out = lines.get() + (y & 1) * rowBytes;
            if (wide) {
                switch (way) {
                case Way::ThresholdSum:
                    convolveRowAvx512<Way::ThresholdSum>(p, weights512, rowAt, out, width, m);
                    break;
                case Way::ClampSum: convolveRowAvx512<Way::ClampSum>(p, weights512, rowAt, out, width, m); break;
                case Way::ThresholdCut:
                    convolveRowAvx512<Way::ThresholdCut>(p, weights512, rowAt, out, width, m);
                    break;
                case Way::Divisor: convolveRowAvx512<Way::Divisor>(p, weights512, rowAt, out, width, m); break;
                case Way::Double: convolveRowAvx2<Way::Double>(p, rowAt, out, width, m); break;
                case Way::Table: convolveRowAvx2<Way::Table>(p, rowAt, out, width, m); break;
                }
            } else {
                switch (way) {
                case Way::ThresholdSum: convolveRowAvx2<Way::ThresholdSum>(p, rowAt, out, width, m); break;
                case Way::ClampSum: convolveRowAvx2<Way::ClampSum>(p, rowAt, out, width, m); break;
                case Way::ThresholdCut: convolveRowAvx2<Way::ThresholdCut>(p, rowAt, out, width, m); break;
                case Way::Divisor: convolveRowAvx2<Way::Divisor>(p, rowAt, out, width, m); break;
                case Way::Double: convolveRowAvx2<Way::Double>(p, rowAt, out, width, m); break;
                case Way::Table: convolveRowAvx2<Way::Table>(p, rowAt, out, width, m); break;
                }
            }
            if (y > y0) store(y - 1);
        }
        store(y1 - 1);
    });
    // The border rows last: the first and last interior rows read them.
    std::memset(img, 0, rowBytes);
    std::memset(img + (height - 1) * stride, 0, rowBytes);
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

    const Finish finish{applyMultiplier, mCustomConvolutionMultipler, bThreshold, mThresholdValue, mMaxColor};
    const int64_t stride = RowBytes(mImageWidth, 8);
    int64_t weight = 0;
    for (const auto& column : m)
        for (int32_t v : column) weight += std::llabs(static_cast<long long>(v));
#if TYR_KERNELS_X86
    // The vector path works in place, one line of results at a time.
    if (weight * 255 <= 32767 && kernels::useAvx2() && mImageWidth >= 3 && mImageHeight >= 3) {
        convolveInPlaceAvx2(pixels(), stride, mImageWidth, mImageHeight, m, finish, static_cast<int32_t>(weight));
        return true;
    }
#endif

    // Only the interior is computed; the border, the filler bytes and a
    // picture too small for an interior are zeroed here instead of clearing
    // the whole buffer first.
    const auto result = std::make_unique_for_overwrite<uint8_t[]>(size);
    zeroOutside(result.get(), stride, mImageWidth, mImageHeight, size);
    // Small masks (all built-in ones) keep 32-bit sums; large client masks would
    // overflow them, so they sum in 64 bits.
    if (weight * 255 <= std::numeric_limits<int32_t>::max())
        convolveInterior<int32_t>(pixels(), result.get(), stride, mImageWidth, mImageHeight, m, finish);
    else
        convolveInterior<int64_t>(pixels(), result.get(), stride, mImageWidth, mImageHeight, m, finish);
    std::memcpy(pixels(), result.get(), size);
    return true;
}

} // namespace tyrImaging
