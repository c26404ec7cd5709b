#pragma once
// Template matching on camera frames, the way the find and character examples
// do it: frames land in a working view, the user marks boxes on it, the first
// box is learned into a small view, and learned images are looked up again in
// later frames.
#include <cstdint>

#include <tyr/tyrImaging.h>

class QWidget;

namespace tyrSwitchBoard {

class BoxTemplate {
public:
    // `working` must outlive this object; the user may draw up to `maxRegions` regions on it.
    BoxTemplate(tyrImaging::tyrImageView& working, int32_t maxRegions);

    // A frame of the camera becomes the working view's image; the view redraws itself.
    void TakeFrame(tyr::Variant& vVideoData, int32_t& lImageHeight, int32_t& lImageWidth, int32_t& lBitsPerPixel,
                   tyr::Variant& vPaletteArray) const;
    // Vetoes a new region once the working view holds as many as allowed.
    void LimitRegions(bool& Cancel) const;
    // The box of region 1 becomes the image of `learned`. Without a region the
    // user is told (a message box owned by `owner`) and `learned` keeps its image.
    void Learn(QWidget* owner, tyrImaging::tyrImageView& learned) const;
    // Where the image of `learned` fits the frame best. False when there is no
    // frame or nothing learned, or the search fails.
    bool Find(const tyrImaging::tyrImageView& learned, int32_t& minMSE, int32_t& x, int32_t& y) const;
    // The mean squared error of the image of `learned` laid over the frame with
    // its corner at (x, y), counted from 0. False when there is no frame or
    // nothing learned, or the learned image does not fit there.
    bool Compare(const tyrImaging::tyrImageView& learned, int32_t x, int32_t y, double& mse) const;

private:
    tyrImaging::tyrImageView& mWorking;
    int32_t mMaxRegions;
};

} // namespace tyrSwitchBoard
