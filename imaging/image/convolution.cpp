#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "common/Error.h"
#include "common/Nearest.h"
#include "imaging/image/ctyrImage.h"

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
    std::vector<uint8_t> result(size, 0);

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

    const Finish finish{applyMultiplier, mCustomConvolutionMultipler, bThreshold, mThresholdValue, mMaxColor};
    const int64_t stride = RowBytes(mImageWidth, 8);
    int64_t weight = 0;
    for (const auto& column : m)
        for (int32_t v : column) weight += std::llabs(static_cast<long long>(v));
    // Small masks (all built-in ones) keep 32-bit sums; large client masks would
    // overflow them, so they sum in 64 bits.
    if (weight * 255 <= std::numeric_limits<int32_t>::max())
        convolveInterior<int32_t>(pixels(), result.data(), stride, mImageWidth, mImageHeight, m, finish);
    else
        convolveInterior<int64_t>(pixels(), result.data(), stride, mImageWidth, mImageHeight, m, finish);

    std::memcpy(pixels(), result.data(), size);
    return true;
}

} // namespace tyrImaging
