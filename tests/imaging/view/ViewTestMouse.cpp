/*
 * Drives a view's region editing with mouse events sent to its drawing surface. The tests cover
 * creating a region by dragging, moving one by its handle, the XOR rubber band, host notifications
 * that can cancel or redirect an action, removal through the popup menu, the Allow* permissions,
 * forwarding in twips, and an image or region disappearing mid-gesture. MouseView builds a shown
 * 200 x 150 view holding a 100 x 50 pattern image and logs each Begin/End notification in order.
 * It counts handlerError calls and records the new region's coordinates when ROIUserAddEnd fires.
 * Its press, move and release take points in surface coordinates and add the surface's contents
 * offset before sending.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <optional>

#include "ViewTestSupport.h"
#include "imaging/view/ViewInternal.h"
#include "imaging/view/ViewToolbar.h"
#include <tyr/Error.h>
#include <tyr/Nearest.h>
#include <tyr/cROIs.h>

using namespace viewtest;

namespace {

// Doubles, so tests can press on half pixels.
struct Pt {
    double x, y;
};

// A 100 x 50 image on a 200 x 150 surface, everything allowed, boxes by default.
struct MouseView : ShownView {
    std::vector<std::string> log;
    std::vector<tyr::Connection> taps;
    int errors = 0;
    // The code passed to the most recent handlerError call.
    int32_t lastError = 0;
    // Stored coordinates of the region in hand when an End event is raised.
    std::vector<int32_t> atEnd;
    // Whether the region reported IsSet when ROIUserAddEnd fired.
    bool setAtEnd = true;

    MouseView() : ShownView(200, 150) {
        view->DefaultROIType(tyrImgROITBox);
        loadPattern(*view->Image(), 100, 50);
        view->Refresh();
        taps.push_back(view->ROIUserAddBegin.connect([this](bool&) { log.push_back("AddBegin"); }));
        // Positions are 1-based, so Item(Count()) is the region just added.
        taps.push_back(view->ROIUserAddEnd.connect([this] {
            log.push_back("AddEnd");
            recordEnd(*view->Regions()->Item(tyr::Variant(view->Regions()->Count())));
        }));
        taps.push_back(view->ROIUserMoveBegin.connect(
            [this](bool&, int32_t& i) { log.push_back("MoveBegin " + std::to_string(i)); }));
        taps.push_back(view->ROIUserMoveEnd.connect([this] { log.push_back("MoveEnd"); }));
        taps.push_back(view->handlerError.connect([this](int32_t& code, std::string&) {
            ++errors;
            lastError = code;
        }));
    }
    void recordEnd(const cROI& r) {
        atEnd = {px1(r), py1(r), px2(r), py2(r)};
        setAtEnd = r.IsSet();
    }
    void send(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, Pt p) {
        // contentsRect's top-left skips the surface border, so Pt (0, 0) is the first surface
        // pixel.
        const QPointF local = QPointF(surface()->contentsRect().topLeft()) + QPointF(p.x, p.y);
        QMouseEvent e(type, local, surface()->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(surface(), &e);
    }
    // A press names the button both as the one that changed and as the held set. A release holds
    // none, and a move changes none but keeps the held set.
    void press(Pt p, Qt::MouseButton b = Qt::LeftButton) { send(QEvent::MouseButtonPress, b, b, p); }
    void move(Pt p, Qt::MouseButtons held = Qt::LeftButton) { send(QEvent::MouseMove, Qt::NoButton, held, p); }
    void release(Pt p, Qt::MouseButton b = Qt::LeftButton) { send(QEvent::MouseButtonRelease, b, Qt::NoButton, p); }
    void drag(Pt from, const std::vector<Pt>& via, Pt to) {
        press(from);
        for (Pt p : via) move(p);
        release(to);
    }
    // Adds a region on the view's image, then sets its type and corners.
    std::shared_ptr<cROI> addRegion(int x1, int y1, int x2, int y2, tyrImgROIType type = tyrImgROITBox) {
        auto r = view->Regions()->Add(view->Image());
        r->ROIType = type;
        place(*r, x1, y1, x2, y2);
        return r;
    }
    // A mark drawn straight on the surface: it survives until the next repaint.
    void mark() { surface()->Line(150, 100, 160, 110, LineShape::BoxFill, 0x123456); }
    bool marked() const { return shownAt(*view, 155, 105) == 0x123456u; }
    std::vector<int32_t> coords(const cROI& r) const { return {px1(r), py1(r), px2(r), py2(r)}; }
};

using Coords = std::vector<int32_t>;

} // namespace

TEST(ViewMouse, CreationDragsStoreClampedRoundedPoints) {
    struct Case {
        const char* name;
        Pt press;
        std::vector<Pt> moves;
        Pt release;
        Coords stored;
        Coords seenAtEnd; // the last move frame, or creation values without moves
    } cases[] = {
        {"plain drag", {10, 10}, {{20, 15}, {40, 30}}, {40, 30}, {10, 10, 40, 30}, {10, 10, 40, 30}},
        {"right to left", {60, 40}, {{30, 5}}, {20, 2}, {60, 40, 20, 2}, {60, 40, 30, 5}},
        {"release beyond the image", {10, 10}, {{150, 120}}, {180, 140}, {10, 10, 99, 49}, {10, 10, 99, 49}},
        {"release above and left", {30, 30}, {{-20, -7}}, {-20, -7}, {30, 30, 0, 0}, {30, 30, 0, 0}},
        {"press beyond the image", {400, -5}, {}, {50, 20}, {99, 0, 50, 20}, {0, 0, 0, 0}},
        {"halves to even", {2.5, 3.5}, {{10.5, 11.5}}, {10.5, 11.5}, {2, 4, 10, 12}, {2, 4, 10, 12}},
        {"click", {15, 15}, {}, {15, 15}, {15, 15, 15, 15}, {0, 0, 0, 0}},
    };
    // Each case uses a fresh view. A release at (180, 140) clamps to (99, 49), the last pixel of
    // the 100 x 50 image. A press at (400, -5) clamps to (99, 0). (2.5, 3.5) stores (2, 4) because
    // halves round to even. With no moves, ROIUserAddEnd still sees the creation coordinates (0,
    // 0, 0, 0).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MouseView m;
        m.drag(c.press, c.moves, c.release);
        ASSERT_EQ(m.view->Regions()->Count(), 1);
        auto r = m.view->Regions()->Item(tyr::Variant(1));
        EXPECT_EQ(m.coords(*r), c.stored);
        EXPECT_EQ(m.atEnd, c.seenAtEnd);
        // The region is not set yet when ROIUserAddEnd fires, only after it.
        EXPECT_FALSE(m.setAtEnd);
        EXPECT_TRUE(r->IsSet());
        EXPECT_EQ(r->ROIType, tyrImgROITBox);
        EXPECT_EQ(r->ParentImage, m.view->Image());
        EXPECT_EQ(m.log, (std::vector<std::string>{"AddBegin", "AddEnd"}));
        EXPECT_EQ(m.errors, 0);
    }
}

TEST(ViewMouse, MovesKeepTheRegionInsideTheImage) {
    struct Case {
        const char* name;
        Coords before;
        Pt press;
        std::vector<Pt> moves;
        Pt release;
        Coords after;
    } cases[] = {
        {"clamped at the far corner", {10, 10, 40, 30}, {10, 10}, {{60, 30}}, {90, 45}, {69, 29, 99, 49}},
        {"negative extent", {40, 30, 10, 10}, {40, 30}, {{20, 10}}, {5, 5}, {30, 20, 0, 0}},
        {"grab offset without moving", {10, 10, 40, 30}, {12, 10}, {}, {12, 10}, {12, 10, 42, 30}},
        {"wider than the image", {5, 5, 150, 20}, {5, 5}, {}, {50, 10}, {0, 10, 145, 25}},
        {"unknown type is not clamped", {10, 10, 40, 30}, {10, 10}, {}, {90, 45}, {10, 10, 40, 30}},
    };
    // The first corner jumps to the release point and the far corner follows at the same offset,
    // then the whole region shifts back inside. For example, 10,10-40,30 released at (90, 45)
    // would be 90,45-120,65 and is shifted to 69,29-99,49. A grab 2 pixels right of the handle
    // still puts the corner at (12, 10). A region wider than the image is pinned at x = 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MouseView m;
        const bool unknown = std::string(c.name).find("unknown") != std::string::npos;
        auto r = m.addRegion(c.before[0], c.before[1], c.before[2], c.before[3]);
        // Type 9 has no handle, so the press starts a new region instead of a move.
        if (unknown) r->ROIType = static_cast<tyrImgROIType>(9); // no handle: the press creates instead
        m.drag(c.press, c.moves, c.release);
        EXPECT_EQ(m.coords(*r), c.after);
        EXPECT_TRUE(r->IsSet());
        if (unknown) {
            EXPECT_EQ(m.view->Regions()->Count(), 2);
            continue;
        }
        EXPECT_EQ(m.view->Regions()->Count(), 1);
        EXPECT_EQ(m.log, (std::vector<std::string>{"MoveBegin 1", "MoveEnd"}));
    }
}

TEST(ViewMouse, HandleHitsWithinThreePixelsAndTheLowerPositionWins) {
    struct Case {
        Pt press;
        std::optional<int> grabbed; // position, or none: a new region is created
    } cases[] = {{{53, 23}, 1}, {{47, 17}, 1},   {{46, 20}, std::nullopt}, {{50, 16}, std::nullopt},
                 {{56, 20}, 2}, {{52.5, 20}, 1}, {{53.5, 20}, 2}};
    // The handle reaches 3 pixels each way from a region's first corner. (46, 20) is 4 left of 50
    // and (50, 16) is 4 above 20, so both miss. Where both regions' handles are hit, as at (53,
    // 23) or (52.5, 20), position 1 is grabbed.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.press.x << "," << c.press.y);
        MouseView m;
        m.addRegion(50, 20, 60, 30);
        m.addRegion(54, 20, 70, 40); // handles overlap at columns 51..53
        m.press(c.press);
        if (c.grabbed)
            EXPECT_EQ(m.log, std::vector<std::string>{"MoveBegin " + std::to_string(*c.grabbed)});
        else
            EXPECT_EQ(m.log, std::vector<std::string>{"AddBegin"});
        // Ends the gesture the press started.
        m.release(c.press);
    }
}

TEST(ViewMouse, RubberBandIsDrawnInXorAndErasedAsItMoves) {
    MouseView m;
    // Compares the shown pixel with the pattern value the image holds there.
    auto differs = [&](int sx, int sy) { return shownAt(*m.view, sx, sy) != pattern(sx, sy); };
    auto changedInColumn = [&](int sx, int y0, int y1) {
        int n = 0;
        for (int y = y0; y <= y1; ++y) n += differs(sx, y);
        return n;
    };
    m.press({10, 10});
    m.move({40, 30});
    EXPECT_GT(changedInColumn(40, 11, 29), 0); // dotted right edge, XORed over the image
    // The frame XORs the image pixel with 0x0000FF.
    EXPECT_EQ(shownAt(*m.view, 40, 12), pattern(40, 12) ^ 0x0000FFu);
    EXPECT_FALSE(differs(7, 13)); // the handle cancels out while creating
    m.move({60, 45});
    // Drawing the old frame again in XOR erases it before the new one appears.
    EXPECT_EQ(changedInColumn(40, 11, 29), 0); // the old frame is gone
    EXPECT_GT(changedInColumn(60, 11, 44), 0);
    // XOR mode is restored to copy mode between events.
    EXPECT_EQ(m.surface()->DrawMode(), vbCopyPen);
    m.release({60, 45});
    // Repainted in copy mode: solid handle in the region's colour.
    for (int d = -3; d <= 3; ++d) EXPECT_EQ(shownAt(*m.view, 10 + d, 7), 0x0000FFu);
    EXPECT_EQ(changedInColumn(40, 11, 29), 0);
}

TEST(ViewMouse, HostVetoesAndChangedArguments) {
    {
        SCOPED_TRACE("add cancelled");
        MouseView m;
        // Setting Cancel on AddBegin means no region, no ROIUserAddEnd and no repaint.
        auto c = m.view->ROIUserAddBegin.connect([](bool& Cancel) { Cancel = true; });
        m.mark();
        m.drag({10, 10}, {{30, 30}}, {30, 30});
        EXPECT_EQ(m.view->Regions()->Count(), 0);
        EXPECT_TRUE(m.marked()) << "no repaint";
        EXPECT_EQ(m.log, std::vector<std::string>{"AddBegin"});
    }
    {
        SCOPED_TRACE("move cancelled");
        MouseView m;
        auto r = m.addRegion(10, 10, 40, 30);
        auto c = m.view->ROIUserMoveBegin.connect([](bool& Cancel, int32_t&) { Cancel = true; });
        m.mark();
        m.drag({10, 10}, {{50, 20}}, {50, 20});
        EXPECT_EQ(m.coords(*r), (Coords{10, 10, 40, 30}));
        EXPECT_TRUE(r->IsSet());
        EXPECT_EQ(m.view->Regions()->Count(), 1);
        EXPECT_TRUE(m.marked());
        EXPECT_EQ(m.log, std::vector<std::string>{"MoveBegin 1"});
    }
    {
        SCOPED_TRACE("MouseDown clears the button");
        MouseView m;
        m.addRegion(10, 10, 40, 30);
        // Clearing Button in MouseDown stops both the left drag and the right-button menu.
        auto c = m.view->MouseDown.connect([](int16_t& Button, int16_t&, float&, float&) { Button = 0; });
        m.drag({10, 10}, {{50, 20}}, {50, 20});
        m.press({10, 10}, Qt::RightButton);
        EXPECT_TRUE(m.log.empty());
        EXPECT_FALSE(m.view->popupMenu()->isVisible());
    }
    {
        SCOPED_TRACE("ROIIndex redirected");
        MouseView m;
        auto first = m.addRegion(10, 10, 20, 20);
        auto second = m.addRegion(60, 30, 70, 40);
        // Redirecting to position 2 makes the drag on the first region's handle move the second.
        // Its corner goes to the release point (30, 20) and it keeps its 10 x 10 extent.
        auto c = m.view->ROIUserMoveBegin.connect([](bool&, int32_t& i) { i = 2; });
        m.drag({10, 10}, {}, {30, 20});
        EXPECT_EQ(m.coords(*first), (Coords{10, 10, 20, 20}));
        EXPECT_EQ(m.coords(*second), (Coords{30, 20, 40, 30}));
    }
    {
        SCOPED_TRACE("ROIIndex to a position that does not exist");
        MouseView m;
        auto r = m.addRegion(10, 10, 20, 20);
        auto c = m.view->ROIUserMoveBegin.connect([](bool&, int32_t& i) { i = 99; });
        m.drag({10, 10}, {{30, 30}}, {30, 30});
        EXPECT_EQ(m.errors, 1);
        // An index with no region raises handlerError with SubscriptOutOfRange and leaves every
        // region as it was.
        EXPECT_EQ(m.lastError, static_cast<int32_t>(tyr::ErrorCode::SubscriptOutOfRange));
        EXPECT_EQ(m.view->Regions()->Count(), 1);
        EXPECT_EQ(m.coords(*r), (Coords{10, 10, 20, 20}));
        EXPECT_TRUE(r->IsSet());
    }
}

TEST(ViewMouse, PermissionsAndTheStickyMovingFlag) {
    MouseView m;
    auto r = m.addRegion(10, 10, 20, 20);
    m.view->AllowROIMove(false);
    // With moves off, a press on the handle creates a region instead of moving one.
    m.drag({10, 10}, {{30, 30}}, {30, 30}); // on the handle, but moving is off: creates
    EXPECT_EQ(m.view->Regions()->Count(), 2);
    EXPECT_EQ(m.coords(*r), (Coords{10, 10, 20, 20}));

    m.view->AllowROIMove(true);
    m.drag({10, 10}, {}, {12, 12}); // a move sets the flag
    EXPECT_EQ(m.coords(*r), (Coords{12, 12, 22, 22}));
    m.view->AllowROIMove(false);
    m.log.clear();
    // After a move, a left drag with moves off creates nothing until the state is reset; this test
    // leaves that state set.
    m.drag({70, 40}, {{80, 45}}, {80, 45}); // flag still set: no region, just a repaint
    EXPECT_EQ(m.view->Regions()->Count(), 2);
    EXPECT_TRUE(m.log.empty());

    m.view->AllowCreateROI(false);
    m.mark();
    m.press({70, 40});
    // A left press repaints even when it can do nothing else.
    EXPECT_FALSE(m.marked()) << "a left press still repaints";
    m.release({70, 40});
    EXPECT_EQ(m.view->Regions()->Count(), 2);
}

TEST(ViewMouse, RemovalThroughThePopupMenu) {
    struct Case {
        const char* name;
        std::function<void(bool&, int32_t&)> handler;
        int32_t indexSeen;
        std::vector<int> remaining; // the original positions still there
        bool repainted;
        int errors;
    } cases[] = {
        {"removed", [](bool&, int32_t&) {}, 2, {1, 3}, true, 0},
        {"cancelled", [](bool& Cancel, int32_t&) { Cancel = true; }, 2, {1, 2, 3}, true, 0},
        {"redirected to the first", [](bool&, int32_t& i) { i = 1; }, 2, {2, 3}, true, 0},
        {"redirected to nothing", [](bool&, int32_t& i) { i = 7; }, 2, {1, 2, 3}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MouseView m;
        std::vector<std::shared_ptr<cROI>> regions = {m.addRegion(10, 10, 20, 20), m.addRegion(50, 25, 60, 30),
                                                      m.addRegion(80, 40, 90, 45)};
        int32_t seen = 0;
        auto h = m.view->ROIUserRemoveBegin.connect([&](bool& Cancel, int32_t& i) {
            seen = i;
            c.handler(Cancel, i);
        });
        // (52, 27) is 2 pixels from the second region's handle at (50, 25), so the host sees
        // position 2.
        m.press({52, 27}, Qt::RightButton);
        ASSERT_TRUE(m.view->popupMenu()->isVisible());
        // The action is found by its object name.
        QAction* remove = m.view->popupMenu()->findChild<QAction*>("mnuRemoveROI");
        ASSERT_NE(remove, nullptr);
        EXPECT_EQ(remove->text().toStdString(), "Remove ROI");
        m.mark();
        remove->trigger();
        m.view->popupMenu()->hide();
        EXPECT_EQ(seen, c.indexSeen);
        ASSERT_EQ(m.view->Regions()->Count(), static_cast<int32_t>(c.remaining.size()));
        for (std::size_t i = 0; i < c.remaining.size(); ++i)
            EXPECT_EQ(m.view->Regions()->Item(tyr::Variant(static_cast<int32_t>(i + 1))), regions[c.remaining[i] - 1]);
        // Every case repaints except the one that raised an error.
        EXPECT_EQ(!m.marked(), c.repainted);
        EXPECT_EQ(m.errors, c.errors);
    }
}

TEST(ViewMouse, RightPressShowsTheMenuOnlyOnAHandleWhenAllowed) {
    MouseView m;
    m.addRegion(10, 10, 20, 20);
    m.view->AllowROIMove(false);
    m.view->AllowCreateROI(false);
    m.press({40, 40}, Qt::RightButton);
    EXPECT_FALSE(m.view->popupMenu()->isVisible());
    // (11, 9) is within 3 pixels of the handle at (10, 10). The menu shows there even with moving
    // and creating off; only AllowROIRemove stops it.
    m.press({11, 9}, Qt::RightButton);
    EXPECT_TRUE(m.view->popupMenu()->isVisible());
    m.view->popupMenu()->hide();
    m.view->AllowROIRemove(false);
    m.press({11, 9}, Qt::RightButton);
    EXPECT_FALSE(m.view->popupMenu()->isVisible());
}

TEST(ViewMouse, HostMouseEventsInTwips) {
    MouseView m;
    // Twips per pixel is 1440 divided by the logical dots per inch on each axis.
    const double tx = 1440.0 / m.view->logicalDpiX(), ty = 1440.0 / m.view->logicalDpiY();
    std::vector<std::string> seen;
    auto rec = [&](const char* what) {
        return [&, what](int16_t& Button, int16_t& Shift, float& X, float& Y) {
            seen.push_back(std::string(what) + " " + std::to_string(Button) + " " + std::to_string(Shift) + " " +
                           std::to_string(tyr::nearest(X)) + " " + std::to_string(tyr::nearest(Y)));
        };
    };
    auto c1 = m.view->MouseDown.connect(rec("down"));
    auto c2 = m.view->MouseMove.connect(rec("move"));
    auto c3 = m.view->MouseUp.connect(rec("up"));
    auto t = [](double v) { return std::to_string(tyr::nearest(v)); };
    m.drag({10, 20}, {{30, 40}}, {150, 120}); // release clamped to (99, 49) before MouseUp
    m.view->AllowCreateROI(false);
    // With creation off and no handle under the pointer, MouseDown is still raised but nothing is
    // held.
    m.press({70, 45});   // not on a handle: nothing in hand
    m.release({70, 45}); // so no MouseUp
    m.press({70, 45}, Qt::RightButton);
    m.release({70, 45}, Qt::RightButton); // the right button's release always reaches the host
    const std::vector<std::string> want = {
        "down 1 0 " + t(10 * tx) + " " + t(20 * ty), "move 1 0 " + t(30 * tx) + " " + t(40 * ty),
        "up 1 0 " + t(99 * tx) + " " + t(49 * ty),   "down 1 0 " + t(70 * tx) + " " + t(45 * ty),
        "down 2 0 " + t(70 * tx) + " " + t(45 * ty), "up 2 0 " + t(70 * tx) + " " + t(45 * ty)};
    EXPECT_EQ(seen, want);
}

TEST(ViewMouse, NoImageDataOnlyTellsTheHost) {
    MouseView m;
    m.addRegion(10, 10, 20, 20);
    int downs = 0;
    auto c = m.view->MouseDown.connect([&](int16_t&, int16_t&, float&, float&) { ++downs; });
    // With the image data cleared, every press still raises MouseDown (three here), but no region
    // notification is raised and no menu opens.
    m.view->Image()->ClearImageData();
    m.drag({10, 10}, {{30, 30}}, {30, 30});
    m.drag({40, 40}, {{30, 30}}, {30, 30});
    m.press({10, 10}, Qt::RightButton);
    EXPECT_EQ(downs, 3);
    EXPECT_TRUE(m.log.empty());
    EXPECT_FALSE(m.view->popupMenu()->isVisible());
    // With no image at all, the press is still forwarded and no error is raised.
    m.view->Image(nullptr);
    m.drag({40, 40}, {{30, 30}}, {30, 30});
    EXPECT_EQ(downs, 4);
    EXPECT_EQ(m.errors, 0);
}

TEST(ViewMouse, ImageChangedOrRegionRemovedDuringADrag) {
    {
        SCOPED_TRACE("image emptied");
        MouseView m;
        m.press({10, 10});
        m.move({30, 30});
        // The first corner keeps (10, 10) from before the clear; only the far corner, set
        // afterwards, clamps.
        m.view->Image()->ClearImageData(); // W = H = 0: everything clamps to 0
        m.move({40, 40});
        m.release({40, 40});
        ASSERT_EQ(m.view->Regions()->Count(), 1);
        EXPECT_EQ(m.coords(*m.view->Regions()->Item(tyr::Variant(1))), (Coords{10, 10, 0, 0}));
        EXPECT_EQ(m.errors, 0);
    }
    {
        SCOPED_TRACE("image dropped");
        MouseView m;
        m.press({10, 10});
        m.view->Image(nullptr);
        m.move({30, 30});
        m.release({30, 30});
        // Both the move and the release fail with UnsetReference while the new region is held
        // unset.
        EXPECT_EQ(m.errors, 2);
        EXPECT_EQ(m.lastError, static_cast<int32_t>(tyr::ErrorCode::UnsetReference));
        auto r = m.view->Regions()->Item(tyr::Variant(1));
        EXPECT_FALSE(r->IsSet()); // still in hand
        m.view->Image(makeImage(100, 50, pattern));
        // The new image lets the next press settle the held region and start a second one.
        m.drag({70, 40}, {}, {75, 45}); // the next press puts it back in place
        EXPECT_TRUE(r->IsSet());
        EXPECT_EQ(m.view->Regions()->Count(), 2);
    }
    {
        SCOPED_TRACE("region removed while moving");
        MouseView m;
        auto r = m.addRegion(10, 10, 20, 20);
        m.press({10, 10});
        m.view->Regions()->Remove(tyr::Variant(1));
        m.move({30, 30});
        m.release({30, 30});
        EXPECT_EQ(m.view->Regions()->Count(), 0);
        // The removed region still follows the drag: (10, 10) to (30, 30) with its 10 x 10 extent
        // kept.
        EXPECT_EQ(m.coords(*r), (Coords{30, 30, 40, 40}));
        EXPECT_TRUE(r->IsSet());
        EXPECT_EQ(m.errors, 0);
    }
    {
        SCOPED_TRACE("unknown default type");
        MouseView m;
        m.view->DefaultROIType(static_cast<tyrImgROIType>(7));
        m.drag({10, 10}, {{30, 30}}, {30, 30});
        auto r = m.view->Regions()->Item(tyr::Variant(1));
        EXPECT_EQ(r->ROIType, 7);
        // Type 7 is stored as given; no handle is drawn at its top-left corner at (7, 10).
        EXPECT_EQ(shownAt(*m.view, 7, 10), pattern(7, 10)); // draws nothing
        EXPECT_EQ(m.errors, 0);
    }
}

TEST(ViewMouse, RealPointerDragThroughTheToolkit) {
    MouseView m;
    QWidget* s = m.surface();
    // m.at maps surface coordinates to widget coordinates for QTest.
    QTest::mousePress(s, Qt::LeftButton, {}, m.at(20, 10));
    QTest::mouseMove(s, m.at(45, 35));
    QTest::mouseRelease(s, Qt::LeftButton, {}, m.at(45, 35));
    ASSERT_EQ(m.view->Regions()->Count(), 1);
    EXPECT_EQ(m.coords(*m.view->Regions()->Item(tyr::Variant(1))), (Coords{20, 10, 45, 35}));
}

TEST(ViewForwarding, ClicksKeysAndToolbarMouse) {
    MouseView m;
    std::vector<std::string> seen;
    auto c1 = m.view->Click.connect([&] { seen.push_back("Click"); });
    auto c2 = m.view->DblClick.connect([&] { seen.push_back("DblClick"); });
    auto c3 = m.view->KeyDown.connect(
        [&](int16_t& k, int16_t& s) { seen.push_back("KeyDown " + std::to_string(k) + " " + std::to_string(s)); });
    auto c4 = m.view->KeyPress.connect([&](int16_t& a) { seen.push_back("KeyPress " + std::to_string(a)); });
    auto c5 = m.view->KeyUp.connect(
        [&](int16_t& k, int16_t& s) { seen.push_back("KeyUp " + std::to_string(k) + " " + std::to_string(s)); });
    QWidget* s = m.surface();
    // (150, 100) lies outside the image and any handle, so the right click and double click reach
    // the host only as Click and DblClick.
    QTest::mouseClick(s, Qt::RightButton, {}, m.at(150, 100));
    QTest::mouseDClick(s, Qt::RightButton, {}, m.at(150, 100));
    QTest::keyClick(s, Qt::Key_A);
    // KeyDown gives the key code 65, and KeyPress gives the typed character, lowercase 'a' = 97.
    const std::vector<std::string> want = {"Click", "DblClick", "KeyDown 65 0", "KeyPress 97", "KeyUp 65 0"};
    EXPECT_EQ(seen, want);

    // The toolbar: its own x, y below its top edge, both in twips.
    m.view->ShowToolbar(true);
    // Enlarged so the toolbar sits below the surface, with its top edge at a positive y.
    m.view->resize(200, 260);
    ViewToolbar* bar = toolbarOf(*m.view);
    const int top = bar->geometry().top();
    ASSERT_GT(top, 0);
    std::vector<std::pair<float, float>> downs;
    auto c6 = m.view->MouseDown.connect([&](int16_t& b, int16_t&, float& x, float& y) {
        EXPECT_EQ(b, 1);
        downs.emplace_back(x, y);
    });
    seen.clear();
    const QPoint onBar(bar->width() - 5, 5); // right of the four buttons
    QTest::mouseClick(bar, Qt::LeftButton, {}, onBar);
    ASSERT_EQ(downs.size(), 1u);
    const double tx = 1440.0 / m.view->logicalDpiX(), ty = 1440.0 / m.view->logicalDpiY();
    EXPECT_FLOAT_EQ(downs[0].first, static_cast<float>(onBar.x() * tx));
    // x is the toolbar's own x, and y is its top edge plus the y within the bar, both converted to
    // twips.
    EXPECT_FLOAT_EQ(downs[0].second, static_cast<float>(top * ty + 5 * ty));
    // A left click on an empty part of the toolbar is also forwarded as Click.
    EXPECT_EQ(seen, std::vector<std::string>{"Click"});

    QTest::mouseClick(bar->button("line"), Qt::LeftButton, {}, QPoint(3, 4));
    // The line button changes the default region type and still forwards the press as MouseDown.
    EXPECT_EQ(m.view->DefaultROIType(), tyrImgROITLine);
    ASSERT_EQ(downs.size(), 2u);
    // The press on the button is mapped into toolbar coordinates before the top offset is added.
    const QPoint inBar = bar->button("line")->mapTo(bar, QPoint(3, 4));
    EXPECT_FLOAT_EQ(downs[1].second, static_cast<float>(top * ty + inBar.y() * ty));
}
