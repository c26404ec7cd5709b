#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/Error.h"
#include "imaging/image/ctyrImage.h"

namespace tyrImaging {

namespace {

constexpr const char* kOneImageNotSet = "The image data for one of these images is not set.";

// Sum of squared byte differences over n pixels, exact for any n. Chunks of
// 65536 pixels keep every 32-bit partial sum below 2^31; the chunks add up in
// 64 bits.
inline int64_t rowSquaredDifference(const uint8_t* a, const uint8_t* b, int64_t n) noexcept {
    constexpr int64_t kChunk = 65536;
    int64_t total = 0;
    while (n > 0) {
        const int64_t len = std::min(n, kChunk);
        int64_t i = 0;
        uint32_t acc = 0;
#if defined(__SSE2__)
        // Sixteen pixels a step: widen to 16 bits, subtract, and let madd square
        // and pair-add into 32-bit lanes (each lane gains at most 2 x 255^2 x 2).
        const __m128i zero = _mm_setzero_si128();
        __m128i lanes = zero;
        for (; i + 16 <= len; i += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
            const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
            lanes = _mm_add_epi32(lanes, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
        }
        alignas(16) uint32_t part[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(part), lanes);
        acc = part[0] + part[1] + part[2] + part[3];
#endif
        for (; i < len; ++i) {
            const int32_t d = int32_t(a[i]) - int32_t(b[i]);
            acc += static_cast<uint32_t>(d * d);
        }
        total += acc;
        a += len;
        b += len;
        n -= len;
    }
    return total;
}

} // namespace

bool ctyrImage::CompareImageByPixelAndReturnMSE(const std::shared_ptr<ctyrImage>& Img2, double& MSE, int32_t XOffset,
                                                int32_t YOffset) {
    ctyrImage& other = tyr::deref(Img2);
    // Both checks run so that each image keeps its own validity message.
    const bool thisValid = HasImageData();
    const bool otherValid = other.HasImageData();
    if (!thisValid || !otherValid) {
        LastErrorString = kOneImageNotSet;
        return false;
    }
    if (other.mBitsPerPixel != 8 || mBitsPerPixel != 8) {
        LastErrorString = "CompareImageByPixelAndReturnMSE only accepts images with 256 colors (8 bits per pixel).";
        return false;
    }
    // A negative offset would place part of the other image before this one's
    // first column or row, just as a large one places it past the last.
    if (XOffset < 0 || int64_t(other.mImageWidth) + XOffset > mImageWidth || YOffset < 0 ||
        int64_t(other.mImageHeight) + YOffset > mImageHeight) {
        LastErrorString = "Images with offset exceed available image area.";
        return false;
    }

    const int64_t stride = RowBytes(mImageWidth, 8);
    const int64_t otherStride = RowBytes(other.mImageWidth, 8);
    const uint8_t* mine = pixels() + YOffset * stride + XOffset;
    const uint8_t* theirs = other.pixels();
    // 64-bit sum: a 32-bit one overflows beyond 33025 pixels that differ fully.
    int64_t sum = 0;
    for (int32_t y = 0; y < other.mImageHeight; ++y)
        sum += rowSquaredDifference(mine + y * stride, theirs + y * otherStride, other.mImageWidth);
    MSE = static_cast<double>(sum) / (static_cast<double>(other.mImageHeight) * other.mImageWidth);
    return true;
}

bool ctyrImage::FindImage(const std::shared_ptr<ctyrImage>& imgToFind, int32_t& minMSE, int32_t& XLocation,
                          int32_t& YLocation) {
    ctyrImage& tpl = tyr::deref(imgToFind);
    const bool thisValid = HasImageData();
    const bool tplValid = tpl.HasImageData();
    if (!thisValid || !tplValid) {
        LastErrorString = kOneImageNotSet;
        return false;
    }
    if (mBitsPerPixel != 8 || tpl.mBitsPerPixel != 8) {
        LastErrorString = "FindImage only accepts images with 256 colors (8 bits per pixel).";
        return false;
    }

    const int32_t h = tpl.mImageHeight, w = tpl.mImageWidth;
    const int32_t H = mImageHeight, W = mImageWidth;
    int64_t best = 16000000;
    int32_t bestX0 = 0, bestY0 = 0;
    if (h <= H && w <= W) {
        const int64_t stride = RowBytes(W, 8);
        const int64_t tplStride = RowBytes(w, 8);
        const uint8_t* image = pixels();
        const uint8_t* templ = tpl.pixels();
        for (int32_t y0 = 0; y0 <= H - h; ++y0) {
            for (int32_t x0 = 0; x0 <= W - w; ++x0) {
                const uint8_t* at = image + y0 * stride + x0;
                int64_t sum = 0;
                // Partial sums only grow, and a placement that merely equals the
                // best so far never replaces it, so stopping once the partial sum
                // reaches the best cannot change which placement wins.
                for (int32_t y = 0; y < h && sum < best; ++y)
                    sum += rowSquaredDifference(at + y * stride, templ + y * tplStride, w);
                if (sum < best) {
                    best = sum;
                    bestX0 = x0;
                    bestY0 = y0;
                }
            }
        }
    }
    minMSE = static_cast<int32_t>(best / (int64_t(h) * w));
    XLocation = bestX0 + 1;
    YLocation = bestY0 + 1;
    return true;
}

bool ctyrImage::CreateImageFromSubset(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                                      std::shared_ptr<ctyrImage>& NewImage) {
    if (!HasImageData()) {
        LastErrorString = "The image data for this image is not set.";
        return false;
    }
    if (mBitsPerPixel != 8) {
        LastErrorString = "CreateImageFromSubset only accepts images with 256 colors.";
        return false;
    }
    if (X1 < 1 || X1 > mImageWidth) {
        LastErrorString = "The X1 coordinate is out of the bounds of the image.";
        return false;
    }
    if (X2 < 1 || X2 > mImageWidth) {
        LastErrorString = "The X2 coordinate is out of the bounds of the image.";
        return false;
    }
    if (Y1 < 1 || Y1 > mImageHeight) {
        LastErrorString = "The Y1 coordinate is out of the bounds of the image.";
        return false;
    }
    if (Y2 < 1 || Y2 > mImageHeight) {
        LastErrorString = "The Y2 coordinate is out of the bounds of the image.";
        return false;
    }
    if (X1 > X2) std::swap(X1, X2);
    if (Y1 > Y2) std::swap(Y1, Y2);

    const int32_t newWidth = X2 - X1 + 1;
    const int32_t newHeight = Y2 - Y1 + 1;
    const int64_t newStride = RowBytes(newWidth, 8);
    const int64_t stride = RowBytes(mImageWidth, 8);
    tyr::SafeArray cut = tyr::SafeArray::bytes(newStride * newHeight);
    uint8_t* dst = cut.byteData();
    const uint8_t* src = pixels() + int64_t(Y1 - 1) * stride + (X1 - 1);
    for (int32_t r = 0; r < newHeight; ++r) std::memcpy(dst + r * newStride, src + r * stride, newWidth);

    auto image = std::make_shared<ctyrImage>();
    if (!image->IntializeFromRawData(tyr::Variant(std::move(cut)), newHeight, newWidth, 8, PaletteData())) {
        LastErrorString = image->LastErrorString;
        return false;
    }
    NewImage = std::move(image);
    return true;
}

} // namespace tyrImaging
