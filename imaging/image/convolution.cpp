#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "common/Error.h"
#include "common/Nearest.h"
#include "imaging/image/ctyrImage.h"
#include "imaging/image/kernels/Kernels.h"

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

    // Results beyond the 32-bit range are compared as the numbers they are, so
    // no mask or multiplier can overflow the conversion.
    template <class T>
    uint8_t operator()(T sum) const {
        int64_t value;
        if (applyMultiplier) {
            const double r = tyr::nearestValue(static_cast<double>(sum) * multiplier);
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
// Sixteen pixels a step in 16-bit lanes, for masks whose sums cannot leave
// the 16-bit range (weight x 255 <= 32767, which every built-in mask meets).
// Without a multiplier the clamp or threshold is done in the lanes; with one,
// each sum is looked up in a table that `finish` filled for every sum the mask
// can produce, so the rounding is exactly the portable path's.
// The scalar rule in four double lanes: the same product, the same rounding
// (to nearest, halves to even), the same compare or clamp.
__attribute__((target("avx2"))) inline __m128i finishFour(__m128i q, __m256d multiplier, bool threshold,
                                                          __m256d thresholdValue, __m256d white, __m256d maxColor) {
    const __m256d r = _mm256_round_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(q), multiplier),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    if (threshold) return _mm256_cvttpd_epi32(_mm256_and_pd(_mm256_cmp_pd(r, thresholdValue, _CMP_GT_OQ), white));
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

// Sixteen sums finished for MaxColor 0..255 and products below 2^30: the
// saturating packs clamp to 0..255, a byte minimum to MaxColor; a threshold
// compares the rounded integers.
__attribute__((target("avx2"))) inline __m128i finishSixteenSmall(__m256i sum, __m256d multiplier, bool threshold,
                                                                  int32_t thresholdValue, uint8_t maxColor) {
    const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(sum));
    const __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(sum, 1));
    const __m128i r0 = roundedFour(_mm256_castsi256_si128(lo), multiplier);
    const __m128i r1 = roundedFour(_mm256_extracti128_si256(lo, 1), multiplier);
    const __m128i r2 = roundedFour(_mm256_castsi256_si128(hi), multiplier);
    const __m128i r3 = roundedFour(_mm256_extracti128_si256(hi, 1), multiplier);
    const __m128i white = _mm_set1_epi8(static_cast<char>(maxColor));
    if (threshold) {
        const __m128i t = _mm_set1_epi32(thresholdValue);
        const __m128i m = _mm_packs_epi16(_mm_packs_epi32(_mm_cmpgt_epi32(r0, t), _mm_cmpgt_epi32(r1, t)),
                                          _mm_packs_epi32(_mm_cmpgt_epi32(r2, t), _mm_cmpgt_epi32(r3, t)));
        return _mm_and_si128(m, white);
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
    return _mm_min_epu8(bytes, white);
}

// Sixteen 16-bit sums finished into sixteen bytes.
__attribute__((target("avx2"))) inline __m128i finishSixteen(__m256i sum, __m256d multiplier, bool threshold,
                                                             __m256d thresholdValue, __m256d white, __m256d maxColor) {
    const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(sum));
    const __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(sum, 1));
    const __m128i r0 = finishFour(_mm256_castsi256_si128(lo), multiplier, threshold, thresholdValue, white, maxColor);
    const __m128i r1 = finishFour(_mm256_extracti128_si256(lo, 1), multiplier, threshold, thresholdValue, white, maxColor);
    const __m128i r2 = finishFour(_mm256_castsi256_si128(hi), multiplier, threshold, thresholdValue, white, maxColor);
    const __m128i r3 = finishFour(_mm256_extracti128_si256(hi, 1), multiplier, threshold, thresholdValue, white, maxColor);
    const __m128i w0 = _mm_packs_epi32(r0, r1);
    const __m128i w1 = _mm_packs_epi32(r2, r3);
    return _mm_packus_epi16(w0, w1);
}

__attribute__((target("avx2"))) void convolveInteriorAvx2(const uint8_t* src, uint8_t* dst, int64_t stride,
                                                          int32_t width, int32_t height, const Mask& m,
                                                          const Finish& finish, int32_t weight) {
    std::vector<uint8_t> table;
    const int32_t reach = weight * 255;
    if (finish.applyMultiplier && !(finish.threshold || finish.maxColor >= 0)) {
        table.resize(std::size_t(2 * reach + 1));
        for (int32_t sum = -reach; sum <= reach; ++sum) table[std::size_t(sum + reach)] = finish(sum);
    }
    auto clamp16 = [](int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); };
    const __m256i vMaxColor = _mm256_set1_epi16(clamp16(finish.maxColor));
    const __m256i vWhite = _mm256_set1_epi16(static_cast<int16_t>(finish.maxColor & 0xFF));
    const __m256i vThreshold = _mm256_set1_epi16(clamp16(finish.thresholdValue));
    const __m256i vLowByte = _mm256_set1_epi16(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    __m256i coef[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) coef[i][j] = _mm256_set1_epi16(static_cast<int16_t>(m[i][j]));
    alignas(32) int16_t sums[16];
    // Double lanes need a clamp that max/min can express (a negative MaxColor
    // clamps differently); otherwise every sum is looked up.
    const bool doubleLanes = finish.threshold || finish.maxColor >= 0;
    const __m256d vMultiplier = _mm256_set1_pd(finish.multiplier);
    const __m256d vThresholdD = _mm256_set1_pd(double(finish.thresholdValue));
    const __m256d vWhiteD = _mm256_set1_pd(double(finish.maxColor & 0xFF));
    const __m256d vMaxColorD = _mm256_set1_pd(double(finish.maxColor));
    // Products that stay well inside 32 bits can be finished as integers.
    const bool smallProducts = finish.maxColor >= 0 && finish.maxColor <= 255 &&
                               double(reach) * std::fabs(finish.multiplier) < 1073741824.0;
    const auto smallMaxColor = static_cast<uint8_t>(std::clamp(finish.maxColor, 0, 255));

    for (int32_t y = 1; y + 1 < height; ++y) {
        const uint8_t* rowAt[3] = {src + (y - 1) * stride, src + y * stride, src + (y + 1) * stride};
        uint8_t* out = dst + y * stride;
        int32_t x = 1;
        for (;; x += 16) {
            // The last group of a row ends at the last interior pixel, going
            // over a few already done: it reads only the unchanged source.
            if (x + 16 + 1 > width) {
                if (x + 1 >= width || width < 18) break;
                x = width - 17;
            }
            __m256i sum = zero;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) {
                    if (m[i][j] == 0) continue;
                    const __m256i p = _mm256_cvtepu8_epi16(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowAt[j] + x - 1 + i)));
                    sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(p, coef[i][j]));
                }
            __m256i v;
            if (finish.applyMultiplier) {
                if (!doubleLanes) {
                    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), sum);
                    for (int k = 0; k < 16; ++k) out[x + k] = table[std::size_t(sums[k] + reach)];
                    continue;
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                                 smallProducts ? finishSixteenSmall(sum, vMultiplier, finish.threshold,
                                                                    finish.thresholdValue, smallMaxColor)
                                               : finishSixteen(sum, vMultiplier, finish.threshold, vThresholdD,
                                                               vWhiteD, vMaxColorD));
                continue;
            }
            if (finish.threshold) {
                v = _mm256_and_si256(_mm256_cmpgt_epi16(sum, vThreshold), vWhite);
            } else {
                const __m256i low = _mm256_and_si256(_mm256_max_epi16(sum, zero), vLowByte);
                v = _mm256_blendv_epi8(low, vWhite, _mm256_cmpgt_epi16(sum, vMaxColor));
            }
            // Lanes hold 0..255: pack to bytes and undo the pack's lane interleave.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
        }
        if (width >= 18) continue;
        for (; x + 1 < width; ++x) {
            int32_t s = 0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) s += m[i][j] * rowAt[j][x - 1 + i];
            out[x] = finish(s);
        }
    }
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
    default:
        LastErrorString = "The ConvolutionMaskType is not one of the known mask types.";
        return false;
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

    std::memcpy(pixels(), result.get(), size);
    return true;
}

} // namespace tyrImaging
