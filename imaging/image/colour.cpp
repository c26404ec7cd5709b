#include <algorithm>
#include <cmath>

#include "common/Nearest.h"
#include "imaging/image/ctyrImage.h"

namespace tyrImaging {

namespace {

// The hue scale's full turn, deliberately not 2*pi: the published grey values
// of every hue depend on it.
constexpr double kHueTurn = 6.283;

uint8_t luminance(int32_t r, int32_t g, int32_t b) {
    const double v = 0.587 * g + 0.299 * r;
    return static_cast<uint8_t>(tyr::nearest(v + 0.114 * b));
}

uint8_t saturation(int32_t r, int32_t g, int32_t b) {
    const int32_t s = r + g + b;
    if (s == 0) return 0;
    const int32_t m = std::max({r, g, b});
    return static_cast<uint8_t>(tyr::nearest((1.0 - static_cast<double>(m) / s) * 255.0));
}

uint8_t hue(int32_t r, int32_t g, int32_t b, double quarterTurn) {
    if (r == g && g == b) return 0;
    const int32_t n = tyr::nearest((2 * r - g - b) * 0.5);
    // Never 0 here: it is half the sum of the squared pairwise differences.
    const int32_t d = (g - b) * (r - b) + (r - g) * (r - g);
    const double t = n / std::sqrt(static_cast<double>(d));
    // arccos(t), by the arctangent identity; |t| >= 1 counts as angle 0.
    const double rest = 1.0 - t * t;
    const double theta = rest <= 0.0 ? 0.0 : std::atan(-t / std::sqrt(rest)) + quarterTurn;
    const double h = g > b ? theta : kHueTurn - theta;
    return static_cast<uint8_t>(tyr::nearest(h / kHueTurn * 255.0));
}

} // namespace

bool ctyrImage::ConvertTo256Colors(tyrImgConvertColor lColorPlane) {
    // Only 24-bit pixels have the blue, green and red bytes the rules read; an
    // empty image or an unknown depth has nothing to convert either.
    if (mBitsPerPixel != 24) {
        LastErrorString = "ConvertTo256Colors only works with 24 bit color images only.";
        return false;
    }
    // Only a half-failed load leaves a 24-bit image whose rows the data does not
    // hold; the validity check's message says what is wrong.
    if (!HasImageData()) return false;

    const int64_t oldStride = RowBytes(mImageWidth, 24);
    const int64_t newStride = RowBytes(mImageWidth, 8);
    const double quarterTurn = 2.0 * std::atan(1.0);
    uint8_t* data = pixels();
    // Every write lands at or before the bytes still to be read (the new row is
    // shorter and each pixel shrinks from three bytes to one), so one buffer serves.
    for (int32_t y = 0; y < mImageHeight; ++y) {
        const uint8_t* in = data + y * oldStride;
        uint8_t* out = data + y * newStride;
        for (int32_t x = 0; x < mImageWidth; ++x, in += 3) {
            const int32_t b = in[0], g = in[1], r = in[2];
            uint8_t v;
            switch (lColorPlane) {
            case tyrImgConvertGrayLuminance: v = luminance(r, g, b); break;
            case tyrImgConvertGreen: v = static_cast<uint8_t>(g); break;
            case tyrImgConvertBlue: v = static_cast<uint8_t>(b); break;
            case tyrImgConvertHue: v = hue(r, g, b, quarterTurn); break;
            case tyrImgConvertSaturation: v = saturation(r, g, b); break;
            case tyrImgConvertIntensity: v = static_cast<uint8_t>((r + g + b) / 3); break;
            default: v = static_cast<uint8_t>(r); break;
            }
            out[x] = v;
        }
    }

    mBitsPerPixel = 8;
    mRowLength = static_cast<int32_t>(newStride);
    const int64_t size = ImageDataSize();
    tyr::BITMAPINFOHEADER& h = mInfo256.bmiHeader;
    h.biSize = 40;
    h.biWidth = mImageWidth;
    h.biHeight = mImageHeight;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biCompression = 0;
    h.biSizeImage = static_cast<uint32_t>(size);
    for (int i = 0; i < 256; ++i) {
        tyr::RGBQUAD& q = mInfo256.bmiColors[i];
        q.rgbBlue = q.rgbGreen = q.rgbRed = static_cast<uint8_t>(i);
    }
    mImageData = tyr::SafeArray::fromBytes(data, static_cast<std::size_t>(size));

    raiseNewImageData();
    return true;
}

} // namespace tyrImaging
