/*
 * Tests QtDrawingSurface's default settings and border geometry, how it draws segments, boxes and
 * circles in solid and dotted styles, XOR reversibility, fills, clipping of far-off shapes, system
 * colours, when Paint is raised, image display through its device handle, and mouse and key
 * notifications. Most tests use SurfaceFixture, a borderless 40 x 30 surface whose image pixels
 * map one to one onto the widget. The helpers at and changed read pixels with alpha forced on or
 * ignored, so only RGB matters in comparisons. Colours given to the surface are 0xBBGGRR, which is
 * why the default ForeColor 0x0000FF shows as kRed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <memory>
#include <vector>

#include "imaging/view/QtDrawingSurface.h"
#include <tyr/SafeArray.h>
#include <tyr/Variant.h>
#include <tyr/ctyrImage.h>

using tyrImaging::LineShape;
using tyrImaging::QtDrawingSurface;

namespace {

// ARGB values as QImage::pixel returns them with full alpha.
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kRed = 0xFFFF0000;

// Forcing alpha to 0xFF lets results be compared against the opaque constants above whatever alpha
// the image holds.
QRgb at(QtDrawingSurface& s, int x, int y) { return s.image().pixel(x, y) | 0xFF000000; }

// Pixels that differ between two images of the same size.
std::vector<QPoint> changed(const QImage& a, const QImage& b) {
    std::vector<QPoint> r;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) r.emplace_back(x, y);
    return r;
}

// BorderStyle(0) comes before resize so the image ends up exactly 40 x 30.
struct SurfaceFixture : ::testing::Test {
    QtDrawingSurface s;
    SurfaceFixture() {
        s.BorderStyle(0);
        s.resize(40, 30);
    }
};

} // namespace

// A fresh surface with its default one-pixel border.
TEST(QtDrawingSurfaceSettings, StartAsTheViewExpectsAndTheBorderTakesOnePixelEachSide) {
    QtDrawingSurface s;
    s.resize(50, 40);
    EXPECT_EQ(s.BackColor(), 0xFFFFFFu);
    EXPECT_EQ(s.ForeColor(), 0x0000FFu);
    EXPECT_EQ(s.DrawStyle(), tyrImaging::vbDot);
    EXPECT_EQ(s.DrawMode(), tyrImaging::vbCopyPen);
    EXPECT_TRUE(s.FillTransparent());
    EXPECT_EQ(s.BorderStyle(), 1);
    // 50 - 2 = 48 and 40 - 2 = 38: the border takes one pixel on each side, and the backing image
    // has the inner size.
    EXPECT_EQ(s.ScaleWidth(), 48);
    EXPECT_EQ(s.ScaleHeight(), 38);
    EXPECT_EQ(s.image().size(), QSize(48, 38));
    EXPECT_EQ(s.image().format(), QImage::Format_RGB32);
    s.BorderStyle(0);
    EXPECT_EQ(s.ScaleWidth(), 50);
    // Only 0 and 1 are accepted; any other value leaves the old style in place.
    s.BorderStyle(5); // not a border style: ignored
    EXPECT_EQ(s.BorderStyle(), 0);
    EXPECT_NE(s.hDC(), 0);
    QtDrawingSurface other;
    // Each surface hands out its own non-zero device handle.
    EXPECT_NE(other.hDC(), s.hDC());
    s.Move(3, 4, 20.4, 10.5);
    // 20.4 rounds to 20, and 10.5 rounds to 10 because halves go to the even neighbour.
    EXPECT_EQ(s.geometry(), QRect(3, 4, 20, 10)); // halves go to the even neighbour
}

TEST_F(SurfaceFixture, SolidAndDottedSegmentsIncludeBothEnds) {
    s.DrawStyle(tyrImaging::vbSolid);
    // Both endpoints are drawn: 9 pixels, x = 2..10, in the default ForeColor.
    s.Line(2, 5, 10, 5);
    for (int x = 0; x < 14; ++x) EXPECT_EQ(at(s, x, 5), (x >= 2 && x <= 10) ? kRed : kWhite) << x;
    // 0x00FF00 is green in either byte order; the diagonal covers (0, 10) to (5, 15), one pixel
    // per step.
    s.Line(0, 10, 5, 15, LineShape::Segment, 0x00FF00);
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(at(s, i, 10 + i), 0xFF00FF00u) << i;
    // 3.5 rounds to 4 and 20.5 to 20, so the single point lands at (4, 20).
    s.Line(3.5, 20.5, 3.5, 20.5); // a single point, rounded half to even
    EXPECT_EQ(at(s, 4, 20), kRed);

    s.DrawStyle(tyrImaging::vbDot);
    s.Line(0, 25, 11, 25);
    // The dot pattern is three pixels on, three off, starting with on at the first endpoint.
    const bool on[12] = {1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0};
    for (int x = 0; x < 12; ++x) EXPECT_EQ(at(s, x, 25), on[x] ? kRed : kWhite) << x;
}

TEST_F(SurfaceFixture, OutlinesVisitEachPixelOnceSoXorShowsThemWhole) {
    s.DrawStyle(tyrImaging::vbSolid);
    s.DrawMode(tyrImaging::vbXorPen);
    // Kept so that changed() reports exactly the pixels the XOR drawing has toggled.
    const QImage blank = s.image().copy();

    s.Line(5, 4, 12, 9, LineShape::Box);
    std::vector<QPoint> box = changed(blank, s.image());
    // Box (5, 4)-(12, 9) spans 8 columns and 6 rows: 2 * 8 + 2 * (6 - 2) = 24 perimeter pixels. A
    // corner drawn twice would XOR back to white and drop out of the count.
    EXPECT_EQ(box.size(), size_t(2 * 8 + 2 * 4)); // 8 x 6 box: the perimeter, corners included
    for (QPoint p : box) {
        EXPECT_TRUE(p.x() == 5 || p.x() == 12 || p.y() == 4 || p.y() == 9) << p.x() << "," << p.y();
        // White 0xFFFFFF XOR red 0xFF0000 leaves 0x00FFFF (cyan).
        EXPECT_EQ(at(s, p.x(), p.y()), 0xFF00FFFFu); // white XOR red
    }
    // A second XOR of the same box restores every pixel.
    s.Line(5, 4, 12, 9, LineShape::Box);
    EXPECT_TRUE(changed(blank, s.image()).empty());

    // The box has been erased, so the ring is the only difference from blank.
    s.Circle(20, 15, 6);
    std::vector<QPoint> ring = changed(blank, s.image());
    // The four axis points at radius 6 must be present.
    for (QPoint p : {QPoint(26, 15), QPoint(14, 15), QPoint(20, 9), QPoint(20, 21)})
        EXPECT_NE(std::find(ring.begin(), ring.end(), p), ring.end()) << p.x() << "," << p.y();
    for (QPoint p : ring) {
        const double d = std::hypot(p.x() - 20.0, p.y() - 15.0);
        // Every ring pixel lies within 0.75 of the true radius.
        EXPECT_NEAR(d, 6.0, 0.75) << p.x() << "," << p.y();
    }
    // A closed ring: every ring pixel has at least two ring neighbours.
    for (QPoint p : ring) {
        int neighbours = 0;
        // Counts the 8-connected ring pixels around p, not counting p itself.
        for (QPoint q : ring) neighbours += (q != p && std::abs(q.x() - p.x()) <= 1 && std::abs(q.y() - p.y()) <= 1);
        EXPECT_GE(neighbours, 2) << p.x() << "," << p.y();
    }
}

TEST_F(SurfaceFixture, XorDrawingTwiceRestoresAnyBackground) {
    // A different colour on each row, so XOR is checked against an uneven background rather than
    // plain white.
    for (int y = 0; y < 30; ++y) s.Line(0, y, 39, y, LineShape::Segment, tyr::rgb(y * 8, 255 - y * 8, y * 3));
    const QImage before = s.image().copy();
    s.DrawMode(tyrImaging::vbXorPen);
    // The same round trip is run for both solid and dotted strokes.
    for (int style : {tyrImaging::vbSolid, tyrImaging::vbDot}) {
        s.DrawStyle(style);
        // These shapes run past the edges, sit on half pixels, use a fractional radius, or centre
        // a circle on a corner with a radius larger than the surface, so clipping must toggle the
        // same pixels on both passes.
        auto shapes = [&] {
            s.Line(-3, 2, 45, 27);
            s.Line(1.5, 2.5, 37.5, 28.5, LineShape::Box);
            s.Circle(18, 14, 11.5);
            s.Circle(39, 0, 25);
            s.Line(3, 3, 9, 9, LineShape::BoxFill);
        };
        shapes();
        EXPECT_FALSE(changed(before, s.image()).empty());
        shapes();
        // The second pass must cancel the first exactly, whatever the style.
        EXPECT_TRUE(changed(before, s.image()).empty()) << style;
    }
}

TEST_F(SurfaceFixture, FillsFollowTheFillStyleAndBoxFillUsesTheStrokeColour) {
    s.DrawStyle(tyrImaging::vbSolid);
    s.Line(2, 2, 8, 6, LineShape::Box);
    // FillTransparent starts true, so the inside of a box keeps the background.
    EXPECT_EQ(at(s, 5, 4), kWhite); // transparent fill by default

    s.FillTransparent(false);
    // In 0xBBGGRR order, 0xFF0000 is blue.
    s.FillColor(0xFF0000); // blue
    s.Line(10, 2, 16, 6, LineShape::Box);
    EXPECT_EQ(at(s, 13, 4), 0xFF0000FFu);
    // The outline is drawn in ForeColor (red) over the fill.
    EXPECT_EQ(at(s, 10, 4), kRed);
    s.Circle(25, 15, 5);
    EXPECT_EQ(at(s, 25, 15), 0xFF0000FFu);
    // Radius 5 from x = 25 puts the outline at x = 30, and x = 31 is outside the circle.
    EXPECT_EQ(at(s, 30, 15), kRed);
    EXPECT_EQ(at(s, 31, 15), kWhite);

    // The corners are given in reverse order and still cover x 30..33 and y 25..28, filled in the
    // stroke colour passed in, not FillColor. The check window reaches one pixel past each side.
    s.Line(30, 28, 33, 25, LineShape::BoxFill, 0x00FF00);
    for (int y = 24; y <= 29; ++y)
        for (int x = 29; x <= 34; ++x)
            EXPECT_EQ(at(s, x, y), (x >= 30 && x <= 33 && y >= 25 && y <= 28) ? 0xFF00FF00u : kWhite) << x << "," << y;
}

// Drawing must not walk every pixel of a huge shape; all five calls together must finish within
// 2000 ms.
TEST_F(SurfaceFixture, ShapesFarOutsideTheSurfaceAreClippedQuickly) {
    QElapsedTimer timer;
    timer.start();
    s.DrawStyle(tyrImaging::vbSolid);
    s.Line(-1e12, -1e12, 1e12, 1e12);
    // The box spans the full int32 range.
    s.Line(-2147483648.0, 7, 2147483647.0, 7, LineShape::Box);
    s.Circle(-1e9, 15, 1e9 + 10);
    // A circle of radius 1e300 centred at (1e300, 1e300).
    s.Circle(1e300, 1e300, 1e300);
    s.Line(-1e9, -1e9, 1e9, 1e9, LineShape::BoxFill);
    EXPECT_LT(timer.elapsed(), 2000);
    // The BoxFill covers the whole surface, so (0, 0) ends up in the stroke colour.
    EXPECT_EQ(at(s, 0, 0), kRed);
}

TEST(QtDrawingSurfaceClipping, ClippingNeverChangesWhichPixelsAShapeCovers) {
    // The same shapes on a small surface and, shifted by (100, 100), on one
    // large enough to hold them whole: the small one must show the same window.
    QtDrawingSurface small, large;
    small.BorderStyle(0);
    large.BorderStyle(0);
    small.resize(40, 30);
    large.resize(260, 250);
    // A fixed-seed linear congruential generator makes all 60 rounds repeatable; next returns a
    // value in lo..hi inclusive, built from the bits above the lowest 8.
    uint32_t seed = 12345;
    auto next = [&](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + int((seed >> 8) % uint32_t(hi - lo + 1));
    };
    for (int round = 0; round < 60; ++round) {
        for (QtDrawingSurface* s : {&small, &large}) {
            // Both surfaces are cleared to the background before each round.
            s->Cls();
            s->DrawStyle(round % 2 ? tyrImaging::vbDot : tyrImaging::vbSolid);
        }
        // Coordinates from -60 to 100 make many shapes straddle the small surface's edges. The
        // copy on the large surface is offset by 100.
        const int x1 = next(-60, 100), y1 = next(-60, 90), x2 = next(-60, 100), y2 = next(-60, 90), r = next(0, 70);
        // round % 3 picks segment, box or circle, and round % 2 picks the style. Since 2 and 3
        // share no factor, all six pairs occur.
        const int kind = round % 3;
        auto draw = [&](QtDrawingSurface& s, int d) {
            if (kind == 0) s.Line(x1 + d, y1 + d, x2 + d, y2 + d);
            if (kind == 1) s.Line(x1 + d, y1 + d, x2 + d, y2 + d, LineShape::Box);
            if (kind == 2) s.Circle(x1 + d, y1 + d, r);
        };
        draw(small, 0);
        draw(large, 100);
        // The 40 x 30 window at (100, 100) of the large surface corresponds to the whole small
        // surface.
        const QImage window = large.image().copy(100, 100, 40, 30);
        ASSERT_TRUE(changed(small.image(), window).empty()) << "round " << round;
    }
}

TEST_F(SurfaceFixture, SystemColoursComeFromThePalette) {
    // A system colour constant resolves through the widget palette, and setting BackColor repaints
    // the image at once.
    s.BackColor(tyr::colors::ButtonFace);
    EXPECT_EQ(at(s, 3, 3), s.palette().color(QPalette::Button).rgb() | 0xFF000000);
    s.DrawStyle(tyrImaging::vbSolid);
    s.ForeColor(tyr::colors::ButtonText);
    // A zero-length segment draws one pixel in ForeColor.
    s.Line(0, 0, 0, 0);
    EXPECT_EQ(at(s, 0, 0), s.palette().color(QPalette::ButtonText).rgb() | 0xFF000000);
}

TEST_F(SurfaceFixture, DrawingIsNotRetainedAcrossExposeAndResize) {
    int paints = 0;
    QRgb seenAtPaint = 0;
    // The handler records (1, 1) as it is at paint time, then draws a green point at (0, 0), so
    // each test below can tell whether Paint ran.
    auto c = s.Paint.connect([&] {
        ++paints;
        seenAtPaint = at(s, 1, 1);
        s.Line(0, 0, 0, 0, LineShape::Segment, 0x00FF00);
    });
    s.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
    QApplication::processEvents();
    // The first exposure raises Paint once.
    EXPECT_EQ(paints, 1);
    s.DrawStyle(tyrImaging::vbSolid);
    s.Line(1, 1, 1, 1);
    ASSERT_EQ(at(s, 1, 1), kRed);
    // The backing image is shown as it stands, so the red point survives without a Paint.
    s.repaint(); // an ordinary repaint shows what is drawn without asking for it again
    EXPECT_EQ(paints, 1);

    // A resize clears the image, and the next repaint raises Paint again.
    s.resize(50, 35);
    s.repaint();
    EXPECT_EQ(paints, 2);
    // The red point drawn at (1, 1) was wiped before the handler ran.
    EXPECT_EQ(seenAtPaint, kWhite); // cleared to the background before Paint
    EXPECT_EQ(at(s, 0, 0), 0xFF00FF00u);

    // Refresh raises Paint immediately, without waiting for the event loop.
    s.Refresh();
    EXPECT_EQ(paints, 3);
    // A new BackColor clears the image to black at once, and the next repaint asks for Paint
    // again.
    s.BackColor(0x000000);
    EXPECT_EQ(at(s, 1, 1), 0xFF000000u);
    s.repaint();
    EXPECT_EQ(paints, 4);

    // Re-exposing the hidden widget raises Paint again.
    s.hide();
    s.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
    QApplication::processEvents();
    EXPECT_EQ(paints, 5);
}

TEST_F(SurfaceFixture, DisplayImageDrawsOntoTheSurface) {
    // 2 x 2 at 24 bits, so each row is 6 bytes of B, G, R padded to 8, stored bottom row first.
    // The first row gives red at (0, 1) and blue at (1, 1); the top row gives green and white.
    std::vector<uint8_t> rows = {0, 0, 255, 255, 0, 0, 0, 0, /*top*/ 0, 255, 0, 255, 255, 255, 0, 0};
    tyrImaging::ctyrImage img;
    // Arguments are data, height 2, width 2, 24 bits, and an empty palette.
    ASSERT_TRUE(img.IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(rows)), 2, 2, 24, tyr::Variant()));
    // Drawing goes through the device handle, at native size, starting at the surface origin; (2,
    // 0) is outside the image and stays white.
    ASSERT_TRUE(img.DisplayImage(s.hDC()));
    EXPECT_EQ(at(s, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(at(s, 1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(at(s, 0, 1), kRed);
    EXPECT_EQ(at(s, 1, 1), 0xFF0000FFu);
    EXPECT_EQ(at(s, 2, 0), kWhite);
}

namespace {

// The defaulted == compares every field, the floats exactly.
struct MouseRecord {
    char kind;
    int16_t button, shift;
    float x, y;
    bool operator==(const MouseRecord&) const = default;
};

} // namespace

TEST(QtDrawingSurfaceInput, MouseAndKeysRaiseNotificationsWithButtonAndShiftBits) {
    QtDrawingSurface s; // with its one-pixel border, surface (0, 0) is widget (1, 1)
    s.resize(60, 40);
    s.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));

    std::vector<MouseRecord> mouse;
    int clicks = 0, doubleClicks = 0;
    auto record = [&](char kind) {
        // Returns a handler that keeps kind by value and appends to mouse by reference.
        return [&mouse, kind](int16_t& b, int16_t& sh, float& x, float& y) { mouse.push_back({kind, b, sh, x, y}); };
    };
    auto c1 = s.MouseDown.connect(record('D'));
    auto c2 = s.MouseUp.connect(record('U'));
    auto c3 = s.MouseMove.connect(record('M'));
    auto c4 = s.Click.connect([&] { ++clicks; });
    auto c5 = s.DblClick.connect([&] { ++doubleClicks; });

    // Widget (11, 21) becomes surface (10, 20). Left is button bit 1 and Shift is shift bit 1.
    QTest::mousePress(&s, Qt::LeftButton, Qt::ShiftModifier, QPoint(11, 21));
    QTest::mouseRelease(&s, Qt::LeftButton, Qt::ShiftModifier, QPoint(11, 21));
    // Right is button 2; Ctrl (2) | Alt (4) gives shift 6.
    QTest::mousePress(&s, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, QPoint(5, 6));
    QTest::mouseRelease(&s, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, QPoint(5, 6));
    ASSERT_GE(mouse.size(), 4u);
    // Pressing may produce extra moves, which are dropped so only down and up are compared.
    std::erase_if(mouse, [](const MouseRecord& r) { return r.kind == 'M'; });
    ASSERT_EQ(mouse.size(), 4u);
    EXPECT_EQ(mouse[0], (MouseRecord{'D', 1, 1, 10.f, 20.f}));
    EXPECT_EQ(mouse[1], (MouseRecord{'U', 1, 1, 10.f, 20.f}));
    EXPECT_EQ(mouse[2], (MouseRecord{'D', 2, 6, 4.f, 5.f}));
    EXPECT_EQ(mouse[3], (MouseRecord{'U', 2, 6, 4.f, 5.f}));
    // Each press and release on the surface raises one Click.
    EXPECT_EQ(clicks, 2);

    mouse.clear();
    // A move with no button changing but Left and Right held reports button bits 1 | 2 = 3. Widget
    // (31, 11) becomes surface (30, 10).
    QMouseEvent move(QEvent::MouseMove, QPointF(31, 11), s.mapToGlobal(QPointF(31, 11)), Qt::NoButton,
                     Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&s, &move);
    ASSERT_EQ(mouse.size(), 1u);
    EXPECT_EQ(mouse[0], (MouseRecord{'M', 3, 0, 30.f, 10.f}));

    clicks = 0;
    QTest::mouseDClick(&s, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_LE(clicks, 1); // the release ending the double click is no further click

    struct Key {
        char kind;
        int16_t code, shift;
        bool operator==(const Key&) const = default;
    };
    std::vector<Key> keys;
    auto k1 = s.KeyDown.connect([&](int16_t& code, int16_t& sh) { keys.push_back({'D', code, sh}); });
    auto k2 = s.KeyUp.connect([&](int16_t& code, int16_t& sh) { keys.push_back({'U', code, sh}); });
    auto k3 = s.KeyPress.connect([&](int16_t& ascii) { keys.push_back({'P', ascii, 0}); });
    auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers mods, const QString& text, bool repeat = false) {
        QKeyEvent e(type, key, mods, text, repeat);
        QApplication::sendEvent(&s, &e);
    };
    send(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
    send(QEvent::KeyRelease, Qt::Key_A, Qt::ShiftModifier, "A");
    send(QEvent::KeyPress, Qt::Key_Left, Qt::ControlModifier, "");
    // Auto-repeat releases are dropped, so Left gets a KeyDown but no KeyUp.
    send(QEvent::KeyRelease, Qt::Key_Left, Qt::ControlModifier, "", true); // an auto-repeat release is no key up
    send(QEvent::KeyPress, Qt::Key_F2, Qt::AltModifier, "");
    send(QEvent::KeyRelease, Qt::Key_F2, Qt::NoModifier, "");
    // Key codes 65 ('A'), 0x25 (Left) and 0x71 (F2). Shift, Ctrl and Alt give 1, 2 and 4, KeyPress
    // carries the typed character, and the F2 release reports the modifiers present at release
    // (none).
    EXPECT_EQ(keys, (std::vector<Key>{
                        {'D', 65, 1}, {'P', 'A', 0}, {'U', 65, 1}, {'D', 0x25, 2}, {'D', 0x71, 4}, {'U', 0x71, 0}}));
}
