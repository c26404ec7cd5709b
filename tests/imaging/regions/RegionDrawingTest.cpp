/*
 * Tests how cROIInternal::DrawOn renders regions. A RecordingSurface fixes the exact order of
 * calls, and a real QtDrawingSurface shows which pixels change and that XOR drawing twice reverses
 * itself. The fixture builds regions from stored pixel coordinates on a 64 x 48 image. Drawing
 * reads the foreground colour and switches to the region's colour. It draws outlines in the
 * surface's entry style and markers and the handle in style 0, then restores the style and the
 * colour. The tests also cover circle geometry and rounding, a missing parent, and a throwing
 * surface.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "RecordingSurface.h"
#include "RegionTestSupport.h"
#include "imaging/regions/cROIInternal.h"
#include "imaging/view/QtDrawingSurface.h"
#include <tyr/Error.h>
#include <tyr/cROIs.h>

using tyrImaging::cROI;
using tyrImaging::cROIInternal;
using tyrImaging::cROIs;
using tyrImaging::tyrImgROIType;
using Calls = std::vector<std::string>;

namespace {

struct DrawingFixture : ::testing::Test {
    std::shared_ptr<cROIs> regions = cROIInternal::CreateCollection();
    std::shared_ptr<tyrImaging::ctyrImage> img = patternImage(64, 48);
    RecordingSurface surface;

    // Sets stored coordinates directly, skipping the public 1-based, bottom-up conversion.
    std::shared_ptr<cROI> region(tyrImgROIType type, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        auto r = regions->Add(img);
        r->ROIType = type;
        cROIInternal::PixelX1(*r, x1);
        cROIInternal::PixelY1(*r, y1);
        cROIInternal::PixelX2(*r, x2);
        cROIInternal::PixelY2(*r, y2);
        return r;
    }
};

} // namespace

TEST_F(DrawingFixture, AnInvisibleRegionDoesNotTouchTheSurface) {
    auto r = region(tyrImaging::tyrImgROITCircle, 1, 2, 30, 40);
    r->Visible = false;
    cROIInternal::DrawOn(*r, surface);
    // Not even the foreground colour is read.
    EXPECT_TRUE(surface.calls.empty());
}

TEST_F(DrawingFixture, AnUnknownTypeOnlySetsAndRestoresTheForegroundColour) {
    auto r = region(tyrImgROIType(7), 1, 2, 30, 40);
    cROIInternal::DrawOn(*r, surface);
    // The surface's 65280 is read, the region's default colour 255 is set, and 65280 is put back,
    // with nothing drawn in between.
    EXPECT_EQ(surface.calls, (Calls{"ForeColor?", "ForeColor=255", "ForeColor=65280"}));
}

// The first point (10, 20) gives the handle Box(7,17)-(13,23) in style 0. Boxes and lines draw
// their outline from the first to the second point in the entry style vbDot, logged as 2, and
// points draw only the handle.
TEST_F(DrawingFixture, PointBoxAndLineDrawTheirOutlineInTheEntryStyleAndASolidHandle) {
    const struct {
        tyrImgROIType type;
        Calls strokes;
    } cases[] = {
        {tyrImaging::tyrImgROITPoint, {"Box(7,17)-(13,23) style=0"}},
        {tyrImaging::tyrImgROITBox, {"Box(10,20)-(3,40) style=2", "Box(7,17)-(13,23) style=0"}},
        {tyrImaging::tyrImgROITLine, {"Line(10,20)-(3,40) style=2", "Box(7,17)-(13,23) style=0"}},
    };
    for (const auto& c : cases) {
        RecordingSurface s;
        auto r = region(c.type, 10, 20, 3, 40);
        r->Color = 0x123456;
        cROIInternal::DrawOn(*r, s);
        EXPECT_EQ(s.strokes(), c.strokes) << c.type;
        EXPECT_EQ(s.fore, 0x00FF00u);
        EXPECT_EQ(s.style, tyrImaging::vbDot);
        // calls[1] is the colour change to 0x123456, which the log shows in decimal.
        EXPECT_EQ(s.calls[1], "ForeColor=" + std::to_string(0x123456)); // every stroke in the region's colour
    }
}

// For (10,10)-(30,20), the centre is (20, 15) and the radius 5 is half the shorter side. The
// diameters run centre ± radius. Four arrowheads follow, each two lines tipped at a diameter end,
// with tails offset by 5 along it and 3 across it. For example, the tip (20,20) has tails at
// (15,23) and (15,17).
TEST_F(DrawingFixture, ACircleDrawsDiametersCircleBoxMarkerArrowheadsAndHandleInOrder) {
    auto r = region(tyrImaging::tyrImgROITCircle, 10, 10, 30, 20);
    cROIInternal::DrawOn(*r, surface);
    EXPECT_EQ(surface.calls, (Calls{
                                 "ForeColor?",
                                 "ForeColor=255",
                                 "DrawStyle?",
                                 "Line(15,15)-(25,15) style=2",
                                 "Line(20,10)-(20,20) style=2",
                                 "Circle(20,15) r=5 style=2",
                                 "Box(10,10)-(30,20) style=2",
                                 "FillColor=255",
                                 "DrawStyle=0",
                                 "Circle(15,15) r=3 style=0",
                                 "Line(15,23)-(20,20) style=0",
                                 "Line(15,17)-(20,20) style=0",
                                 "Line(22,20)-(25,15) style=0",
                                 "Line(28,20)-(25,15) style=0",
                                 "Line(25,7)-(20,10) style=0",
                                 "Line(25,13)-(20,10) style=0",
                                 "Line(12,10)-(15,15) style=0",
                                 "Line(18,10)-(15,15) style=0",
                                 "Box(7,7)-(13,13) style=0",
                                 "DrawStyle=2",
                                 "ForeColor=65280",
                             }));
    EXPECT_EQ(surface.fill, 255u); // the fill colour is left as set
}

// Strokes 0 to 13 are two diameters, the circle, the outer box, the start marker, eight arrow
// lines and the handle. The marker sits at the diameter end that matches the first point's corner.
TEST_F(DrawingFixture, TheStartMarkerFollowsTheCornerOrder) {
    const struct {
        int32_t x1, y1, x2, y2;
        const char* marker;
        const char* handle;
    } cases[] = {
        {10, 10, 30, 20, "Circle(15,15) r=3 style=0", "Box(7,7)-(13,13) style=0"},   // first point top left
        {10, 20, 30, 10, "Circle(20,20) r=3 style=0", "Box(7,17)-(13,23) style=0"},  // bottom left: lowest
        {30, 10, 10, 20, "Circle(20,10) r=3 style=0", "Box(27,7)-(33,13) style=0"},  // top right: highest
        {30, 20, 10, 10, "Circle(25,15) r=3 style=0", "Box(27,17)-(33,23) style=0"}, // bottom right: rightmost
    };
    for (const auto& c : cases) {
        RecordingSurface s;
        cROIInternal::DrawOn(*region(tyrImaging::tyrImgROITCircle, c.x1, c.y1, c.x2, c.y2), s);
        const Calls strokes = s.strokes();
        ASSERT_EQ(strokes.size(), 14u);
        EXPECT_EQ(strokes[2], "Circle(20,15) r=5 style=2");
        EXPECT_EQ(strokes[4], c.marker) << c.x1 << "," << c.y1;
        EXPECT_EQ(strokes[13], c.handle);
    }
}

TEST_F(DrawingFixture, TheCentreRoundsHalvesToEvenAndTheRadiusIsNotRounded) {
    // For (10,10)-(13,17), the centre (11.5, 13.5) rounds to (12, 14), while the radius stays half
    // of 3, which is 1.5.
    cROIInternal::DrawOn(*region(tyrImaging::tyrImgROITCircle, 10, 10, 13, 17), surface);
    const Calls strokes = surface.strokes();
    ASSERT_FALSE(strokes.empty());
    EXPECT_EQ(strokes[0], "Line(10.5,14)-(13.5,14) style=2");
    EXPECT_EQ(strokes[2], "Circle(12,14) r=1.5 style=2");

    RecordingSurface flat;
    cROIInternal::DrawOn(*region(tyrImaging::tyrImgROITCircle, 10, 10, 30, 10), flat);
    const Calls f = flat.strokes();
    EXPECT_EQ(f[0], "Line(20,10)-(20,10) style=2");
    EXPECT_EQ(f[2], "Circle(20,10) r=0 style=2");
    EXPECT_EQ(f[4], "Circle(20,10) r=3 style=0");
    // With radius 0, the arrow tails keep their fixed offsets of 5 and 3 from a tip at the centre.
    EXPECT_EQ(f[5], "Line(15,13)-(20,10) style=0"); // every arrow tip at the centre
}

TEST_F(DrawingFixture, ACircleWithoutParentFailsBeforeDrawingAnything) {
    auto r = regions->Add(nullptr);
    cROIInternal::PixelX2(*r, 20);
    cROIInternal::PixelY2(*r, 20);
    // The region's colour 255 is already set when the circle fails, and it is not restored.
    EXPECT_THROW(cROIInternal::DrawOn(*r, surface), tyr::UnsetReferenceError);
    EXPECT_TRUE(surface.strokes().empty());
    EXPECT_EQ(surface.fore, 255u); // left at the region's colour

    // Points, boxes and lines draw from stored pixels alone, so they work without a parent.
    for (auto type : {tyrImaging::tyrImgROITPoint, tyrImaging::tyrImgROITBox, tyrImaging::tyrImgROITLine}) {
        RecordingSurface s;
        r->ROIType = type;
        EXPECT_NO_THROW(cROIInternal::DrawOn(*r, s));
        EXPECT_FALSE(s.strokes().empty());
    }
}

TEST_F(DrawingFixture, ASurfaceErrorStopsTheDrawingAndReachesTheCaller) {
    struct FailingCircles : RecordingSurface {
        // The first Circle call throws, so only the two diameters are logged and the foreground is
        // left at the region's colour.
        void Circle(double, double, double, std::optional<tyr::Color>) override { throw tyr::OverflowError(); }
    } failing;
    auto r = region(tyrImaging::tyrImgROITCircle, 10, 10, 30, 20);
    r->Color = 0x00AA00;
    EXPECT_THROW(cROIInternal::DrawOn(*r, failing), tyr::OverflowError);
    EXPECT_EQ(failing.strokes(), (Calls{"Line(15,15)-(25,15) style=2", "Line(20,10)-(20,20) style=2"}));
    EXPECT_EQ(failing.fore, 0x00AA00u); // not put back
}

namespace {

// Counts pixels whose RGB values differ, ignoring the alpha byte.
int differing(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
    return n;
}

} // namespace

TEST_F(DrawingFixture, OnTheQtSurfaceRegionsLandOnPixelsAndXorTwiceRestoresThem) {
    tyrImaging::QtDrawingSurface qt;
    // With border style 0, the image is exactly the 64 x 48 requested, as the next assertion
    // checks.
    qt.BorderStyle(0);
    qt.resize(64, 48);
    ASSERT_EQ(qt.image().size(), QSize(64, 48));
    const QRgb red = qRgb(255, 0, 0), white = qRgb(255, 255, 255);

    auto point = region(tyrImaging::tyrImgROITPoint, 10, 20, 0, 0);
    cROIInternal::DrawOn(*point, qt);
    for (int x = 7; x <= 13; ++x) {
        // The handle edges at rows 17 and 23, across x 7..13, turn red. The region's colour 255
        // reads back as 0x0000FF, with red in the low byte.
        EXPECT_EQ(qt.image().pixel(x, 17), red) << x;
        EXPECT_EQ(qt.image().pixel(x, 23), red) << x;
    }
    EXPECT_EQ(qt.image().pixel(10, 20), white);
    EXPECT_EQ(qt.image().pixel(6, 17), white);
    EXPECT_EQ(qt.ForeColor(), 0x0000FFu);
    EXPECT_EQ(qt.DrawStyle(), tyrImaging::vbDot);

    // Paint something under the regions so XOR has real pixels to work on.
    const QImage before = [&] {
        // Fills the whole surface with 0x336699 so the XOR has pixels that are not white to work
        // on.
        qt.Line(0, 0, 63, 47, tyrImaging::LineShape::BoxFill, 0x336699);
        return qt.image().copy();
    }();
    // Under XOR, drawing a region a second time restores every pixel, even for shapes that reach
    // past the surface edges.
    qt.DrawMode(tyrImaging::vbXorPen);
    for (auto [type, x1, y1, x2, y2] :
         {std::tuple{tyrImaging::tyrImgROITCircle, 10, 10, 30, 20},
          std::tuple{tyrImaging::tyrImgROITCircle, 40, 40, 13, 5}, std::tuple{tyrImaging::tyrImgROITBox, 2, 3, 60, 44},
          std::tuple{tyrImaging::tyrImgROITLine, -5, 50, 70, 1}, std::tuple{tyrImaging::tyrImgROITPoint, 0, 0, 0, 0}}) {
        auto r = region(type, x1, y1, x2, y2);
        cROIInternal::DrawOn(*r, qt);
        EXPECT_GT(differing(before, qt.image()), 0) << type;
        cROIInternal::DrawOn(*r, qt);
        EXPECT_EQ(differing(before, qt.image()), 0) << type;
    }
}
