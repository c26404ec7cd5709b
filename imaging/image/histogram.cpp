#include <cstring>

#include "imaging/image/ctyrImage.h"

namespace tyrImaging {

namespace {

constexpr const char* kOnly256Colors = "This function is supported for 256 colors only!";

} // namespace

bool ctyrImage::Histogram(tyr::Variant& vHistogram) {
    if (!HasImageData()) {
        LastErrorString = "This image data is not intialized.";
        return false;
    }
    if (mBitsPerPixel != 8) {
        LastErrorString = "Histogram only accepts images with 256 colors.";
        return false;
    }

    int32_t counts[256] = {};
    const uint8_t* data = pixels();
    const int64_t stride = RowBytes(mImageWidth, 8);
    for (int32_t y = 0; y < mImageHeight; ++y) {
        const uint8_t* row = data + y * stride;
        for (int32_t x = 0; x < mImageWidth; ++x) ++counts[row[x]];
    }

    tyr::SafeArray result = tyr::SafeArray::vector(tyr::VarType::Long, 256, 0);
    std::memcpy(result.longData(), counts, sizeof counts);
    vHistogram = tyr::Variant(std::move(result));
    return true;
}

bool ctyrImage::HistogramSegmentation(bool bThreshold, int32_t lColorStart, int32_t lColorFinish) {
    if (mBitsPerPixel != 8) {
        LastErrorString = kOnly256Colors;
        return false;
    }
    if (lColorStart > mMaxColor || mMaxColor > 255 || mMaxColor < 0 || lColorFinish > mMaxColor) {
        LastErrorString =
            "The desired thresholds are outside the range of valid colors. (maxcolor out of range or thresholds)";
        return false;
    }
    // Only a half-failed load leaves an 8-bit image whose rows the data does not
    // hold; the rows cannot be walked then, and the validity check says why.
    if (!HasImageData()) return false;

    // Per-value lookup: one table build, then a byte load and store per pixel.
    uint8_t map[256];
    const auto white = static_cast<uint8_t>(mMaxColor);
    for (int32_t p = 0; p < 256; ++p) {
        if (p > lColorFinish || p < lColorStart)
            map[p] = 0;
        else
            map[p] = bThreshold ? white : static_cast<uint8_t>(p);
    }
    uint8_t* data = pixels();
    const int64_t stride = RowBytes(mImageWidth, 8);
    for (int32_t y = 0; y < mImageHeight; ++y) {
        uint8_t* row = data + y * stride;
        for (int32_t x = 0; x < mImageWidth; ++x) row[x] = map[row[x]];
    }
    return true;
}

bool ctyrImage::ThresholdImage() {
    if (mBitsPerPixel != 8) {
        LastErrorString = kOnly256Colors;
        return false;
    }
    if (mThresholdValue > mMaxColor || mMaxColor > 255 || mMaxColor < 0) {
        LastErrorString = "The desired threshold is outside the range of valid colors. (maxcolor out of range)";
        return false;
    }
    if (!HasImageData()) return false;

    uint8_t map[256];
    const auto white = static_cast<uint8_t>(mMaxColor);
    for (int32_t p = 0; p < 256; ++p) map[p] = p >= mThresholdValue ? white : 0;
    uint8_t* data = pixels();
    const int64_t stride = RowBytes(mImageWidth, 8);
    for (int32_t y = 0; y < mImageHeight; ++y) {
        uint8_t* row = data + y * stride;
        for (int32_t x = 0; x < mImageWidth; ++x) row[x] = map[row[x]];
    }
    return true;
}

} // namespace tyrImaging
