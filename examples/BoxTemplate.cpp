/*
 * Moves camera frames into a working image view, caps how many regions the user may draw on it,
 * copies a region's box into a learned view, and searches for or scores learned images against the
 * current frame. Each method reads the working view's image or regions at the moment of the call,
 * so Find and Compare see whatever frame TakeFrame last loaded. The object holds only a reference
 * to the view and the region limit.
 */
#include "examples/BoxTemplate.h"

#include "examples/ExampleSupport.h"

namespace tyrSwitchBoard {

BoxTemplate::BoxTemplate(tyrImaging::tyrImageView& working, int32_t maxRegions)
    : mWorking(working), mMaxRegions(maxRegions) {}

void BoxTemplate::TakeFrame(tyr::Variant& vVideoData, int32_t& lImageHeight, int32_t& lImageWidth,
                            int32_t& lBitsPerPixel, tyr::Variant& vPaletteArray) const {
    // When the view has no image object, the frame is dropped and nothing is loaded.
    if (const auto image = mWorking.Image())
        image->IntializeFromRawData(vVideoData, lImageHeight, lImageWidth, lBitsPerPixel, vPaletteArray);
}

void BoxTemplate::LimitRegions(bool& Cancel) const {
    // With a limit of 3 and three regions already drawn, the fourth is cancelled; a limit of 0 or
    // below cancels every new region.
    if (mWorking.Regions()->Count() >= mMaxRegions) Cancel = true;
}

void BoxTemplate::Learn(QWidget* owner, tyrImaging::tyrImageView& learned) const {
    const auto regions = mWorking.Regions();
    if (regions->Count() == 0) {
        ShowInformation(owner, QString::fromLatin1(kProgramTitle),
                        QStringLiteral("You must select an region to learn."));
        return;
    }
    // Only region 1 is used, however many regions exist.
    learned.Image(regions->Item(tyr::Variant(int32_t{1}))->BoxImage());
    learned.Refresh();
}

bool BoxTemplate::Find(const tyrImaging::tyrImageView& learned, int32_t& minMSE, int32_t& x, int32_t& y) const {
    const auto image = mWorking.Image();
    const auto pattern = learned.Image();
    // A learned region that gave no image leaves nothing to look for.
    if (!image || !pattern) return false;
    return image->FindImage(pattern, minMSE, x, y);
}

bool BoxTemplate::Compare(const tyrImaging::tyrImageView& learned, int32_t x, int32_t y, double& mse) const {
    const auto image = mWorking.Image();
    const auto pattern = learned.Image();
    // Same guard as Find: without both images there is nothing to score, and mse is left
    // untouched.
    if (!image || !pattern) return false;
    return image->CompareImageByPixelAndReturnMSE(pattern, mse, x, y);
}

} // namespace tyrSwitchBoard
