#pragma once
// A region of interest on one image: a point, a box, a line or a circle.
//
// The two defining points are stored in the view's surface pixels (column and
// row from 0 at the top-left image pixel) and presented as 1-based image
// coordinates with Y counted from the bottom of the parent image. The points
// are kept exactly as written: no ordering, clamping or validation, because
// their order means something (the first point carries the handle, a profile
// starts there).
#include <cstdint>
#include <memory>
#include <string>

#include <tyr/Colors.h>
#include <tyr/Export.h>
#include <tyr/ImagingEnums.h>
#include <tyr/Variant.h>

namespace tyrImaging {

class ctyrImage;
class cROIs;
class tyrImageView;

/// A region of interest on an image: a point, a box, a line or a circle given
/// by two points. Regions are made by their collection (cROIs::Add, or the
/// user's mouse in a tyrImageView); hosts read and move them through the
/// image coordinates X1, Y1, X2, Y2 and read their pixel profile (DataArray).
class TYR_EXPORT cROI {
public:
    cROI(const cROI&) = delete;
    cROI& operator=(const cROI&) = delete;
    ~cROI();

    /// Indicates if the ROI will be drawn or not.
    bool Visible = true;
    /// Reference to the parent ctyrImage object.
    std::shared_ptr<ctyrImage> ParentImage;
    /// Returns/Sets the color of the ROI.
    tyr::Color Color = 0x0000FF;
    /// Returns/Sets the type of ROI. Any value is accepted; unknown types are neither drawn nor hit.
    tyrImgROIType ROIType = tyrImgROITCircle;
    /// A string description of the ROI.
    std::string Name;

    /// Returns/Sets whether the ROI is set in position (the user is not moving it).
    bool IsSet() const noexcept { return mIsSet; }
    /// Returns the ctyrImage object defined by a Box ROI type (null for other types).
    std::shared_ptr<ctyrImage> BoxImage() const;

    ///@{
    /// First X coordinate of the ROI as measured from the left starting at 1.
    int32_t X1() const;
    void X1(int32_t value);
    ///@}
    ///@{
    /// Second X coordinate of the ROI as measured from the left starting at 1.
    int32_t X2() const;
    void X2(int32_t value);
    ///@}
    /// First Y coordinate of the ROI as measured from the bottom starting at 1.
    /// Reads the parent image's height on every call; tyr::UnsetReferenceError without a parent.
    int32_t Y1() const;
    /// Secong Y coordinate of the ROI as measured from the bottom starting at 1.
    int32_t Y2() const;
    /// Sets the first Y coordinate (from the bottom starting at 1); needs the parent image.
    void Y1(int32_t value);
    /// Sets the second Y coordinate (from the bottom starting at 1); needs the parent image.
    void Y2(int32_t value);

    /// The library's access to a region's pixel coordinates and drawing,
    /// defined inside the library only.
    struct Internal;

    /// Returns the data indicated by the ROI for non-Box types.
    tyr::Variant DataArray() const;
    /// Returns the X and Y image pixel coordinates of an index in the ROI's data array.
    void GetDataXY(int32_t DataIndex, int32_t& XPos, int32_t& YPos) const;

private:
    cROI() = default;
    friend class cROIs;
    friend class tyrImageView;

    void SetIsSet(bool value) noexcept { mIsSet = value; }
    int32_t PixelX1() const noexcept { return mPixelX1; }
    void PixelX1(int32_t value) noexcept { mPixelX1 = value; }
    int32_t PixelY1() const noexcept { return mPixelY1; }
    void PixelY1(int32_t value) noexcept { mPixelY1 = value; }
    int32_t PixelX2() const noexcept { return mPixelX2; }
    void PixelX2(int32_t value) noexcept { mPixelX2 = value; }
    int32_t PixelY2() const noexcept { return mPixelY2; }
    void PixelY2(int32_t value) noexcept { mPixelY2 = value; }
    /// Whether surface pixel (x, y) lies on the 7 x 7 handle square around the first point.
    bool HitsHandle(int32_t x, int32_t y) const noexcept;

    ctyrImage& parent() const;

    bool mIsSet = true;
    int32_t mPixelY1 = 0;
    int32_t mPixelY2 = 0;
    int32_t mPixelX1 = 0;
    int32_t mPixelX2 = 0;
};

} // namespace tyrImaging
