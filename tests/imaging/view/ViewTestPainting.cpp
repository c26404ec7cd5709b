/*
 * Checks how the view paints its surface. Each test builds a PaintedView, loads the test pattern
 * into the view's shared image and reads pixels back with shownAt, comparing them with pattern(x,
 * y) or with kBack. The image sits unscaled at the origin and strips of back colour cover the rest
 * of the surface. Set regions and the highlight square are drawn over the image, with the strips
 * covering any part beyond it. Repaints come from Refresh, or from the view itself once AutoRedraw
 * is on. A region with no parent image stops the paint with an error.
 */
#include <gtest/gtest.h>

#include "ViewTestSupport.h"
#include <tyr/Error.h>

using namespace viewtest;

namespace {

// Back colour of every PaintedView; any surface pixel that neither the image nor an overlay covers
// must read this value.
constexpr tyr::Color kBack = 0xC0FFEE;

struct PaintedView : ShownView {
    explicit PaintedView(int w = 200, int h = 150) : ShownView(w, h) {
        view->BackColor(kBack);
        view->AutoRedraw(false);
    }
    void load(int w, int h) { loadPattern(*view->Image(), w, h); }
};

} // namespace

// Covers four cases: an image smaller than the surface, a full-width image, an image larger than
// the surface and clipped, and no image data at all.
TEST(ViewPainting, ImageUnscaledAtTheOriginAndStripsBeyondIt) {
    struct Case {
        int surfaceW, surfaceH, imageW, imageH;
    } cases[] = {{200, 150, 100, 50}, {200, 150, 200, 40}, {120, 90, 320, 240}, {200, 150, 0, 0}};
    for (auto c : cases) {
        PaintedView p(c.surfaceW, c.surfaceH);
        // A zero width means nothing is loaded, so the whole surface must show strips.
        if (c.imageW) p.load(c.imageW, c.imageH);
        p.view->Refresh();
        // The visible part is the image clipped to the surface; 320 x 240 on 120 x 90 gives 120 x
        // 90, which leaves no strips.
        const int visW = std::min(c.imageW, c.surfaceW), visH = std::min(c.imageH, c.surfaceH);
        SCOPED_TRACE(testing::Message() << c.imageW << "x" << c.imageH << " on " << c.surfaceW << "x" << c.surfaceH);
        // Samples every fifth column and every seventh row; the corner and edge checks below cover
        // the boundary pixels that this grid can skip.
        for (int sy = 0; sy < c.surfaceH; sy += 7)
            for (int sx = 0; sx < c.surfaceW; sx += 5) {
                // Surface pixel (sx, sy) shows pattern pixel (sx, sy), so there is neither an
                // offset nor any scaling.
                const tyr::Color want = (sx < visW && sy < visH) ? pattern(sx, sy) : kBack;
                ASSERT_EQ(shownAt(*p.view, sx, sy), want) << sx << "," << sy;
            }
        // The corners of the image and the first strip pixels.
        if (visW) {
            // The last visible pixel, for example (99, 49) for a 100 x 50 image.
            EXPECT_EQ(shownAt(*p.view, visW - 1, visH - 1), pattern(visW - 1, visH - 1));
        }
        // Skipped when the image spans the surface, as in the 200 x 40 case.
        if (visW < c.surfaceW) {
            EXPECT_EQ(shownAt(*p.view, visW, 0), kBack);
        }
        if (visH < c.surfaceH) {
            EXPECT_EQ(shownAt(*p.view, 0, visH), kBack);
        }
    }
}

// Three regions: a set point, an unset point and a box that mostly lies past the 100 x 50 image.
TEST(ViewPainting, SetRegionsAreDrawnAndStripsCoverWhatLiesBeyond) {
    PaintedView p;
    p.load(100, 50);
    auto regions = p.view->Regions();
    auto point = regions->Add(p.view->Image());
    point->ROIType = tyrImgROITPoint;
    place(*point, 20, 20, 0, 0);
    point->Color = 0x00FF00;
    auto moving = regions->Add(p.view->Image());
    moving->ROIType = tyrImgROITPoint;
    place(*moving, 60, 20, 0, 0);
    cROIInternal::SetIsSet(*moving, false); // in the user's hand: not drawn
    auto outside = regions->Add(p.view->Image());
    outside->ROIType = tyrImgROITBox;
    place(*outside, 90, 40, 150, 120); // mostly beyond the image
    p.view->Refresh();

    // Solid 7 x 7 handle outline around (20, 20); interior keeps the image.
    for (int d = -3; d <= 3; ++d) {
        // The handle spans offsets -3 to 3, so its top edge is row 17 and its left edge is column
        // 17.
        EXPECT_EQ(shownAt(*p.view, 20 + d, 17), 0x00FF00u);
        EXPECT_EQ(shownAt(*p.view, 17, 20 + d), 0x00FF00u);
    }
    EXPECT_EQ(shownAt(*p.view, 20, 20), pattern(20, 20));
    // (57, 20) is the left edge the unset point's handle would have, and it still shows the image.
    EXPECT_EQ(shownAt(*p.view, 57, 20), pattern(57, 20));
    // The box's handle at (90, 40) is inside the image; its far corner is under the strips.
    EXPECT_EQ(shownAt(*p.view, 87, 40), 0x0000FFu);
    // Both pixels lie past the image's 100 columns, so the strips cover the box outline there.
    EXPECT_EQ(shownAt(*p.view, 150, 100), kBack);
    EXPECT_EQ(shownAt(*p.view, 120, 40), kBack);
}

TEST(ViewPainting, HighlightSquareInItsColour) {
    PaintedView p(200, 150);
    p.load(100, 50);
    p.view->HighLightPixelColor(0xFF00FF);
    p.view->HighlightPixel(true); // before any position: around surface (0, 0)
    // Around surface (0, 0), the square's right and bottom edges fall at offset 3, and the parts
    // at negative offsets fall off the surface.
    EXPECT_EQ(shownAt(*p.view, 3, 0), 0xFF00FFu);
    EXPECT_EQ(shownAt(*p.view, 0, 3), 0xFF00FFu);
    EXPECT_EQ(shownAt(*p.view, 1, 1), pattern(1, 1));

    // From here on the view repaints itself after each change, with no Refresh needed.
    p.view->AutoRedraw(true);
    // Image X 31 becomes column 31 − 1 = 30, and image Y 31 on 50 rows becomes row 50 − 31 = 19.
    p.view->SetHightlightPixelXY(31, 31); // surface (30, 19)
    // Outline at offset ±3 around (30, 19): rows 16 and 22, columns 27 and 33.
    for (int d = -3; d <= 3; ++d) {
        EXPECT_EQ(shownAt(*p.view, 30 + d, 16), 0xFF00FFu) << d;
        EXPECT_EQ(shownAt(*p.view, 30 + d, 22), 0xFF00FFu) << d;
        EXPECT_EQ(shownAt(*p.view, 27, 19 + d), 0xFF00FFu) << d;
        EXPECT_EQ(shownAt(*p.view, 33, 19 + d), 0xFF00FFu) << d;
    }
    EXPECT_EQ(shownAt(*p.view, 30, 19), pattern(30, 19));
    EXPECT_EQ(shownAt(*p.view, 3, 0), pattern(3, 0)); // the old square is gone

    // (1, 1) is the bottom-left pixel: the square's lower half falls on the strip.
    p.view->SetHightlightPixelXY(1, 1);
    // Image (1, 1) maps to surface (0, 49), so the square spans rows 46 to 52 and column 3 is its
    // right edge. Row 49 is the last image row and row 50 lies on the strip.
    EXPECT_EQ(shownAt(*p.view, 3, 46), 0xFF00FFu);
    EXPECT_EQ(shownAt(*p.view, 3, 49), 0xFF00FFu);
    EXPECT_EQ(shownAt(*p.view, 3, 50), kBack);

    p.view->HighlightPixel(false);
    // Turning the square off repaints the image where it was.
    EXPECT_EQ(shownAt(*p.view, 3, 46), pattern(3, 46));

    // Writing the same value again neither notifies nor repaints.
    p.surface()->Line(60, 60, 70, 70, LineShape::BoxFill, 0x123456);
    p.host.notices.clear();
    p.view->HighlightPixel(false);
    EXPECT_TRUE(p.host.notices.empty());
    EXPECT_EQ(shownAt(*p.view, 65, 65), 0x123456u);
}

// The correctly spelled SetHighlightPixelXY maps and moves the square the same way as
// SetHightlightPixelXY.
TEST(ViewPainting, SetHighlightPixelXYMovesTheSameSquare) {
    PaintedView p(200, 150);
    p.load(100, 50);
    p.view->HighLightPixelColor(0xFF00FF);
    p.view->HighlightPixel(true);
    p.view->AutoRedraw(true);
    p.view->SetHighlightPixelXY(31, 31); // surface (30, 19)
    EXPECT_EQ(shownAt(*p.view, 27, 19), 0xFF00FFu);
    EXPECT_EQ(shownAt(*p.view, 33, 22), 0xFF00FFu);
    EXPECT_EQ(shownAt(*p.view, 30, 19), pattern(30, 19));
    EXPECT_EQ(shownAt(*p.view, 3, 0), pattern(3, 0));
}

TEST(ViewPainting, SetHightlightPixelXYNeedsDataButNoRange) {
    PaintedView p(120, 100);
    tyrImageView& v = *p.view;
    v.HighlightPixel(true);
    v.SetHightlightPixelXY(5, 5); // no data: ignored, with the image's message
    // The rejected call leaves its message in the image's LastErrorString and throws nothing.
    EXPECT_FALSE(v.Image()->LastErrorString.empty());
    p.load(100, 50);
    v.Refresh();
    // Because the earlier call was ignored, the square still sits around surface (0, 0).
    EXPECT_EQ(shownAt(v, 3, 0), 0x00FF00u); // still around (0, 0), default colour
    // Column 500 − 1 = 499; on 50 rows, row 50 − (−10) = 60.
    v.SetHightlightPixelXY(500, -10);       // accepted: (499, 60), off the image
    v.Refresh();
    EXPECT_EQ(shownAt(v, 3, 0), pattern(3, 0));
    // The column is X − 1, which INT32_MIN cannot give, so the call throws OverflowError.
    EXPECT_THROW(v.SetHightlightPixelXY(INT32_MIN, 1), tyr::OverflowError);
}

TEST(ViewPainting, NewImageDataRepaintsOnlyWithAutoRedraw) {
    PaintedView p(120, 100);
    tyrImageView& v = *p.view;
    p.load(40, 30);
    v.Refresh();
    // A 40 x 30 replacement image of one solid colour, so any pixel shows whether it was drawn.
    auto replacement = makeImage(40, 30, [](int, int) { return tyr::rgb(1, 2, 3); });
    tyr::Variant data = replacement->ImageData();

    // Loads new data into the view's image while AutoRedraw is off.
    ASSERT_TRUE(v.Image()->IntializeFromRawData(data, 30, 40, 24, tyr::Variant()));
    EXPECT_EQ(shownAt(v, 10, 10), pattern(10, 10)); // AutoRedraw off: old picture stays
    v.Refresh();
    EXPECT_EQ(shownAt(v, 10, 10), tyr::rgb(1, 2, 3));

    v.AutoRedraw(true);
    // With AutoRedraw on, loading new data repaints at once.
    loadPattern(*v.Image(), 40, 30);
    EXPECT_EQ(shownAt(v, 10, 10), pattern(10, 10));
    v.Image()->ClearImageData(); // no data: the strips fill everything
    EXPECT_EQ(shownAt(v, 10, 10), kBack);
}

TEST(ViewPainting, NothingIsDrawnWhileTheHostUserInterfaceIsDead) {
    PaintedView p(120, 100);
    p.load(40, 30);
    // While the host reports a dead user interface, Refresh leaves the surface at its back colour.
    p.host.dead = true;
    p.view->Refresh();
    EXPECT_EQ(shownAt(*p.view, 10, 10), kBack);
    p.host.dead = false;
    p.view->Refresh();
    EXPECT_EQ(shownAt(*p.view, 10, 10), pattern(10, 10));
}

TEST(ViewPainting, ACircleWithoutParentStopsThePaintWithTheError) {
    PaintedView p(120, 100);
    p.load(40, 30);
    // Adding a region with nullptr gives it no parent image.
    auto circle = p.view->Regions()->Add(nullptr);
    place(*circle, 5, 5, 15, 15);
    // A direct Refresh passes the error on to its caller.
    EXPECT_THROW(p.view->Refresh(), tyr::UnsetReferenceError);
    EXPECT_EQ(p.surface()->DrawStyle(), vbDot); // style saved at step 6 only; not touched yet
    // Run by the toolkit (an uncover), the error goes to handlerError.
    std::vector<int32_t> codes;
    // Keeping the connection in c holds the handler connected for the rest of the test.
    auto c = p.view->handlerError.connect([&](int32_t& code, std::string&) { codes.push_back(code); });
    // A paint started by the surface, as the toolkit does, reports error code 91 through
    // handlerError and throws nothing to the caller.
    p.surface()->Refresh();
    EXPECT_EQ(codes, std::vector<int32_t>{91});
    EXPECT_EQ(shownAt(*p.view, 30, 20), pattern(30, 20)); // the image was drawn before the error
}
