/*
 * Samples pixel values along a region of interest: a single point, a straight line, or a circle
 * set in the box between two corners. GetDataXY maps a sample index to one image position.
 * profileInto fills a caller's buffer: it first tries the 8-bit kernels when the pixel data is
 * stored as whole rows, and otherwise calls GetDataXY for each index and clamps the result to the
 * image. The two DataArray overloads choose the sample count and return either a Variant array or
 * a vector.
 */
#include <cmath>
#include <cstdlib>

#include "imaging/image/kernels/Kernels.h"
#include <tyr/Nearest.h>
#include <tyr/ctyrImage.h>

namespace tyrImaging {

namespace {

// The angle unit is tied to this value of pi, not a more precise one: it
// decides which way positions exactly half-way between pixels round.
constexpr double kPi = 3.141592654;
// One sample per degree, because GetDataXY reads a circle's index as an angle in degrees.
constexpr int32_t kCircleSamples = 360;

// Length of the line between the two points; computed in double so that no
// difference of 32-bit coordinates overflows.
double lineLength(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) noexcept {
    const double dx = double(X2) - double(X1);
    const double dy = double(Y2) - double(Y1);
    return std::sqrt(dy * dy + dx * dx);
}

} // namespace

void ctyrImage::GetDataXY(tyrImgROIType ROIType, int32_t DataIndex, int32_t& XPos, int32_t& YPos, int32_t X1,
                          int32_t Y1, int32_t X2, int32_t Y2) const {
    switch (ROIType) {
    case tyrImgROITPoint:
        XPos = X1;
        YPos = Y1;
        return;
    case tyrImgROITLine: {
        const double dx = double(X2) - double(X1);
        const double dy = double(Y2) - double(Y1);
        const double L = lineLength(X1, Y1, X2, Y2);
        if (L == 0.0) {
            // A line without direction has only its start.
            XPos = X1;
            YPos = Y1;
            return;
        }
        // Index i lies i units along the unit direction. Example: for (0,0)-(3,4), L is 5, and
        // index 2 gives (1.2, 1.6), which becomes (1, 2).
        XPos = tyr::nearest(X1 + DataIndex * (dx / L));
        YPos = tyr::nearest(Y1 + DataIndex * (dy / L));
        return;
    }
    case tyrImgROITCircle: {
        const double cx = (double(X1) + double(X2)) / 2;
        const double cy = (double(Y1) + double(Y2)) / 2;
        const double rx = (double(X2) - double(X1)) / 2;
        const double ry = (double(Y2) - double(Y1)) / 2;
        double r;
        double offset;
        // The radius is half the shorter side and keeps its sign, so reversed corners trace the
        // circle from the opposite side. Example: for (0,0)-(10,20), rx is 5 and ry is 10, so r is
        // 5 and the offset is -90.
        if (std::fabs(ry) < std::fabs(rx)) {
            r = ry;
            offset = 90;
        } else {
            r = rx;
            offset = -90;
        }
        double index = DataIndex;
        // For these two corner orientations the start is turned a quarter circle; otherwise index
        // 0 is the point at cy - r.
        if ((X1 < X2 && Y1 > Y2) || (X1 >= X2 && Y2 > Y1)) index = index + offset;
        // Degrees to radians.
        const double theta = (index / 180) * kPi;
        XPos = tyr::nearest(cx + r * std::sin(theta));
        YPos = tyr::nearest(cy - r * std::cos(theta));
        return;
    }
    // Unknown types leave XPos and YPos as the caller passed them.
    default: return;
    }
}

void ctyrImage::profileInto(tyrImgROIType ROIType, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t count,
                            int32_t* out) const {
    // An 8-bit image whose rows the data holds can read a whole profile at once.
    if (mBitsPerPixel == 8 && mImageWidth >= 1 && mImageHeight >= 1 && mRowLength == RowBytes(mImageWidth, 8) &&
        int64_t(storedBytes()) >= ImageDataSize()) {
        const kernels::ProfileImage image{pixels(), mRowLength, mImageWidth, mImageHeight};
        // If either kernel returns false, control falls through to the per-sample loop below.
        if (ROIType == tyrImgROITLine ? kernels::lineProfile(image, X1, Y1, X2, Y2, count, out)
                                      : kernels::circleProfile(image, X1, Y1, X2, Y2, out))
            return;
    }
    // Positions past the image repeat its border pixels.
    for (int32_t i = 0; i < count; ++i) {
        int32_t x = 0;
        int32_t y = 0;
        GetDataXY(ROIType, i, x, y, X1, Y1, X2, Y2);
        // Positions are 1-based, so each one is clamped to 1..height and 1..width. For example, x
        // = 0 becomes 1 and x = width + 5 becomes width.
        if (y > mImageHeight) y = mImageHeight;
        if (y < 1) y = 1;
        if (x > mImageWidth) x = mImageWidth;
        if (x < 1) x = 1;
        out[i] = ImagePixel(x, y);
    }
}

bool ctyrImage::DataArray(tyrImgROIType ROIType, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                          tyr::Variant& vDataArray) const {
    // Allocates count Long elements, fills them in place, and moves the array into the Variant.
    auto profile = [&](int32_t count) {
        tyr::SafeArray values = tyr::SafeArray::vector(tyr::VarType::Long, count);
        profileInto(ROIType, X1, Y1, X2, Y2, count, values.longData());
        vDataArray = tyr::Variant(std::move(values));
    };

    switch (ROIType) {
    case tyrImgROITPoint: vDataArray = tyr::Variant(ImagePixel(X1, Y1)); break;
    case tyrImgROITLine: {
        // One sample per unit of length, rounded. For example, (1,1)-(4,5) has length 5 and gives
        // indices 0..4. A length under one sample still yields the start pixel.
        const int32_t n = tyr::nearest(lineLength(X1, Y1, X2, Y2));
        if (n < 1)
            vDataArray = tyr::Variant(tyr::SafeArray::fromLongs({ImagePixel(X1, Y1)}));
        else
            profile(n);
        break;
    }
    case tyrImgROITCircle: profile(kCircleSamples); break;
    // Unknown types leave vDataArray unchanged, yet the call still returns true.
    default: break;
    }
    return true;
}

bool ctyrImage::DataArray(tyrImgROIType ROIType, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                          std::vector<int32_t>& values) const {
    // Cleared first, so an unknown type returns an empty vector.
    values.clear();
    switch (ROIType) {
    case tyrImgROITPoint: values.push_back(ImagePixel(X1, Y1)); break;
    case tyrImgROITLine: {
        const int32_t n = tyr::nearest(lineLength(X1, Y1, X2, Y2));
        if (n < 1) {
            values.push_back(ImagePixel(X1, Y1));
        } else {
            // Sized before profileInto, which writes exactly n entries through the raw pointer.
            values.resize(std::size_t(n));
            profileInto(ROIType, X1, Y1, X2, Y2, n, values.data());
        }
        break;
    }
    case tyrImgROITCircle:
        values.resize(kCircleSamples);
        profileInto(ROIType, X1, Y1, X2, Y2, kCircleSamples, values.data());
        break;
    default: break;
    }
    return true;
}

} // namespace tyrImaging
