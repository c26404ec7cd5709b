/*
 * Checks an 8-bit image and its colour limits, then passes its rows to the shared pixel kernels to
 * count, threshold or segment them in place. A refusal returns false with the reason in
 * LastErrorString, except that a HasImageData failure after the range checks in the segmentation
 * and threshold calls returns false without setting a message here. The Variant overload runs the
 * array overload and copies its 256 counts into a Long safe array.
 */
#include <cstring>

#include "imaging/image/kernels/Kernels.h"
#include <tyr/ctyrImage.h>

namespace tyrImaging {

namespace {

constexpr const char* kOnly256Colors = "This function is supported for 256 colors only!";

} // namespace

bool ctyrImage::Histogram(std::array<int32_t, 256>& counts) const {
    if (!HasImageData()) {
        LastErrorString = "This image data is not intialized.";
        return false;
    }
    if (mBitsPerPixel != 8) {
        LastErrorString = "Histogram only accepts images with 256 colors.";
        return false;
    }
    // The kernel adds to what counts already holds, so zeroing it first leaves only this image's
    // counts.
    counts.fill(0);
    kernels::histogram(pixels(), RowBytes(mImageWidth, 8), mImageWidth, mImageHeight, counts.data());
    return true;
}

bool ctyrImage::Histogram(tyr::Variant& vHistogram) const {
    std::array<int32_t, 256> counts;
    if (!Histogram(counts)) return false;
    tyr::SafeArray result = tyr::SafeArray::vector(tyr::VarType::Long, 256, 0);
    std::memcpy(result.longData(), counts.data(), sizeof counts);
    vHistogram = tyr::Variant(std::move(result));
    return true;
}

bool ctyrImage::HistogramSegmentation(bool bThreshold, int32_t lColorStart, int32_t lColorFinish) {
    if (mBitsPerPixel != 8) {
        LastErrorString = kOnly256Colors;
        return false;
    }
    // A negative lColorStart passes these checks: with start -5, finish 40 and mMaxColor 255,
    // pixels 0..40 are kept and every pixel above 40 becomes 0.
    if (lColorStart > mMaxColor || mMaxColor > 255 || mMaxColor < 0 || lColorFinish > mMaxColor) {
        LastErrorString =
            "The desired thresholds are outside the range of valid colors. (maxcolor out of range or thresholds)";
        return false;
    }
    // Only a half-failed load leaves an 8-bit image whose rows the data does not
    // hold; the rows cannot be walked then, and the validity check says why.
    if (!HasImageData()) return false;

    // The cast keeps the value, since mMaxColor was held to 0..255 above.
    kernels::segment(pixels(), RowBytes(mImageWidth, 8), mImageWidth, mImageHeight, lColorStart, lColorFinish,
                     bThreshold, static_cast<uint8_t>(mMaxColor));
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

    kernels::threshold(pixels(), RowBytes(mImageWidth, 8), mImageWidth, mImageHeight, mThresholdValue,
                       static_cast<uint8_t>(mMaxColor));
    return true;
}

} // namespace tyrImaging
