/*
 * Converts between stored 0-based surface pixels and the public 1-based image coordinates, with Y
 * flipped against the parent image's height. It forwards box, profile and position queries to the
 * parent image in those public coordinates. Each conversion sums in 64 bits and throws
 * tyr::OverflowError outside the int32 range.
 */
#include <tyr/cROI.h>

#include <limits>

#include <tyr/Error.h>
#include <tyr/ctyrImage.h>

namespace tyrImaging {

namespace {

// Coordinate conversions run in 64 bits; a result outside 32 bits is an
// overflow error (as the platform's integer arithmetic raises it) rather than
// a silently wrapped coordinate.
int32_t checked(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) throw tyr::OverflowError();
    return static_cast<int32_t>(v);
}

} // namespace

cROI::~cROI() = default;

ctyrImage& cROI::parent() const { return tyr::deref(ParentImage); }

// Example: pixel column 0 is X 1, and X 1 is stored as column 0.
int32_t cROI::X1() const { return checked(int64_t(mPixelX1) + 1); }
void cROI::X1(int32_t value) { mPixelX1 = checked(int64_t(value) - 1); }
int32_t cROI::X2() const { return checked(int64_t(mPixelX2) + 1); }
void cROI::X2(int32_t value) { mPixelX2 = checked(int64_t(value) - 1); }

// Example: with height 100, pixel row 0 is Y 100, and setting Y to 1 stores row 99.
int32_t cROI::Y1() const { return checked(int64_t(parent().ImageHeight()) - mPixelY1); }
int32_t cROI::Y2() const { return checked(int64_t(parent().ImageHeight()) - mPixelY2); }
void cROI::Y1(int32_t value) { mPixelY1 = checked(int64_t(parent().ImageHeight()) - value); }
void cROI::Y2(int32_t value) { mPixelY2 = checked(int64_t(parent().ImageHeight()) - value); }

std::shared_ptr<ctyrImage> cROI::BoxImage() const {
    if (ROIType != tyrImgROITBox) return nullptr;
    ctyrImage& image = parent();
    std::shared_ptr<ctyrImage> newImage;
    image.CreateImageFromSubset(X1(), Y1(), X2(), Y2(), newImage);
    return newImage;
}

tyr::Variant cROI::DataArray() const {
    ctyrImage& image = parent();
    // All four coordinates are converted before the call, so a conversion error throws before the
    // image is asked for data.
    const int32_t x1 = X1(), y1 = Y1(), x2 = X2(), y2 = Y2();
    tyr::Variant data;
    image.DataArray(ROIType, x1, y1, x2, y2, data);
    return data;
}

void cROI::GetDataXY(int32_t DataIndex, int32_t& XPos, int32_t& YPos) const {
    ctyrImage& image = parent();
    const int32_t x1 = X1(), y1 = Y1(), x2 = X2(), y2 = Y2();
    image.GetDataXY(ROIType, DataIndex, XPos, YPos, x1, y1, x2, y2);
}

bool cROI::HitsHandle(int32_t x, int32_t y) const noexcept {
    // Hidden regions and unknown types never report a hit.
    if (!Visible || ROIType < tyrImgROITPoint || ROIType > tyrImgROITCircle) return false;
    // Widened to 64 bits, so the ±3 bounds cannot overflow at the int32 extremes.
    const int64_t cx = mPixelX1, cy = mPixelY1;
    return cx - 3 <= x && x <= cx + 3 && cy - 3 <= y && y <= cy + 3;
}

} // namespace tyrImaging
