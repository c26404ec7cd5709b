/*
 * Checks the view's creation values, its property setters and notices, persistence through
 * property bags, the toolbar layout and buttons, and the About window. Fresh builds an unshown
 * view attached to a RecordingHost; the host's notices list records each change notice by property
 * name, in order. The persistence tests write properties into a MemoryPropertyBag or a
 * SettingsPropertyBag and read them into a second view. They check that missing keys take their
 * read defaults and unreadable values are skipped. About blocks until its dialog closes, so those
 * tests inspect and close the dialog from a zero-delay timer that runs inside its modal loop.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <QToolButton>

#include "ViewTestSupport.h"
#include "imaging/view/ToolbarIcons.h"
#include "imaging/view/ViewInternal.h"
#include "imaging/view/ViewToolbar.h"
#include <QAction>
#include <QDialog>
#include <QPushButton>
#include <tyr/ControlRegistry.h>
#include <tyr/Error.h>
#include <tyr/MemoryPropertyBag.h>
#include <tyr/SettingsPropertyBag.h>

using namespace viewtest;
using tyr::Variant;

namespace {

// The host is declared before the view, so it outlives the view when a Fresh is destroyed.
struct Fresh {
    RecordingHost host;
    std::unique_ptr<tyrImageView> view;
    Fresh() {
        view = std::make_unique<tyrImageView>();
        view->SetControlHost(&host);
    }
    ~Fresh() {
        // The check covers tests that have already reset the view, as the termination test does.
        if (view) view->SetControlHost(nullptr);
    }
};

} // namespace

TEST(ViewProperties, CreatedByClassNameWithCreationValues) {
    QWidget parent;
    // Builds the view through the registry by its class name, with the given parent.
    QWidget* w = tyr::ControlRegistry::create("TYRIMAGING.tyrimageview", &parent);
    auto* view = qobject_cast<tyrImageView*>(w);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parent(), &parent);
    EXPECT_FALSE(view->AutoRedraw());
    EXPECT_FALSE(view->ShowToolbar());
    EXPECT_FALSE(view->AllowCreateROI());
    EXPECT_EQ(view->HighLightPixelColor(), 0u);
    EXPECT_EQ(view->BackColor(), 0xFFFFFFu);
    EXPECT_EQ(view->ForeColor(), 0x0000FFu);
    EXPECT_EQ(view->BorderStyle(), tyrImgBorderSingle);
    ASSERT_NE(view->Image(), nullptr);
    EXPECT_FALSE(view->Image()->HasImageData());
    EXPECT_EQ(view->Regions()->Count(), 0);
    EXPECT_NE(view->hDC(), 0);
}

// Each setter sends exactly one notice, named after its property, in call order. Values are stored
// without range checks, so ForeColor 0x80000012 and DefaultROIType 7 read back unchanged.
TEST(ViewProperties, EachSetterSendsItsNoticeAndStoresUnchecked) {
    Fresh f;
    tyrImageView& v = *f.view;
    v.AutoRedraw(true);
    v.BackColor(0x123456);
    v.Enabled(true);
    v.BorderStyle(tyrImgBorderNone);
    v.ForeColor(0x80000012);
    v.DefaultROIType(static_cast<tyrImgROIType>(7));
    v.ShowToolbar(true);
    v.HighLightPixelColor(0xFF00FF);
    v.AllowCreateROI(true);
    v.AllowROIMove(true);
    v.AllowROIRemove(true);
    v.HighlightPixel(true);
    v.HighlightPixel(true); // same value: nothing
    const std::vector<std::string> want = {"AutoRedraw",     "BackColor",      "Enabled",        "BorderStyle",
                                           "ForeColor",      "DefaultROIType", "ShowToolbar",    "HighLightPixelColor",
                                           "AllowCreateROI", "AllowROIMove",   "AllowROIRemove", "HighlightPixel"};
    EXPECT_EQ(f.host.notices, want);
    EXPECT_EQ(v.BackColor(), 0x123456u);
    // The back colour is passed on to the drawing surface as well.
    EXPECT_EQ(surfaceOf(v)->BackColor(), 0x123456u);
    EXPECT_EQ(v.ForeColor(), 0x80000012u);
    EXPECT_EQ(v.BorderStyle(), tyrImgBorderNone);
    EXPECT_EQ(v.DefaultROIType(), 7);
    EXPECT_TRUE(v.Enabled());
}

TEST(ViewProperties, ImageAndRegionsAreSharedNotCopied) {
    Fresh f;
    tyrImageView& v = *f.view;
    auto first = v.Image();
    auto r1 = v.Regions()->Add(first);
    auto r2 = v.Regions()->Add(first);
    place(*r1, 10, 20, 30, 40);

    auto other = makeImage(8, 6, pattern);
    // Setting a new image moves every region in the collection onto it.
    v.Image(other);
    EXPECT_EQ(v.Image(), other);
    EXPECT_EQ(r1->ParentImage, other);
    EXPECT_EQ(r2->ParentImage, other);
    // The coordinates set by place survive the change of parent.
    EXPECT_EQ(px1(*r1), 10);
    EXPECT_EQ(py2(*r1), 40);

    v.Image(nullptr);
    EXPECT_EQ(r1->ParentImage, nullptr);
    EXPECT_THROW(v.SetHightlightPixelXY(1, 1), tyr::UnsetReferenceError);
    // Refresh with no image draws nothing and raises no error.
    v.Refresh(); // no image: draws nothing, no error

    auto regions = v.Regions();
    // Setting Regions to nullptr installs a new empty collection rather than leaving none.
    v.Regions(nullptr);
    EXPECT_EQ(v.Regions()->Count(), 0);
    EXPECT_NE(v.Regions(), regions);
    EXPECT_EQ(regions->Count(), 2); // the client's collection lives on
}

// Destroying the view empties the shared image and raises NewImageData exactly once; after that,
// the view no longer listens to the image.
TEST(ViewProperties, TerminationEmptiesTheSharedImage) {
    Fresh f;
    f.view->InitProperties();
    auto image = f.view->Image();
    loadPattern(*image, 4, 4);
    ASSERT_TRUE(image->HasImageData());
    int notices = 0;
    auto c = image->NewImageData.connect([&] { ++notices; });
    // Detaches the host before the view goes, as the Fresh destructor does.
    f.view->SetControlHost(nullptr);
    f.view.reset();
    EXPECT_FALSE(image->HasImageData());
    EXPECT_EQ(notices, 1);
    loadPattern(*image, 2, 2); // the view's registration is gone
    EXPECT_EQ(notices, 2);
}

// WriteProperties leaves out values that equal their read defaults. Only the new instance's
// BackColor 0xFFFFFF and ForeColor 0x0000FF differ from the defaults 0x8000000F and 0x80000012, so
// two entries are written.
TEST(ViewPersistence, NewInstanceStoresOnlyTheTwoSurfaceColours) {
    Fresh f;
    f.view->InitProperties();
    tyr::MemoryPropertyBag bag;
    f.view->WriteProperties(bag);
    ASSERT_EQ(bag.size(), 2u);
    EXPECT_EQ(bag.ReadProperty("BackColor"), Variant(int32_t{0xFFFFFF}));
    EXPECT_EQ(bag.ReadProperty("ForeColor"), Variant(int32_t{0x0000FF}));
    // Neither InitProperties nor WriteProperties sends notices.
    EXPECT_TRUE(f.host.notices.empty());
}

TEST(ViewPersistence, SavedInstanceWithOnlyShowToolbarTakesDefaults) {
    Fresh f;
    f.view->ShowToolbar(true); // so that reading has something to hide
    f.host.notices.clear();
    tyr::MemoryPropertyBag bag;
    // The value differs from the given default true, so it is stored; the lower-case key still
    // matches, because keys are matched regardless of case.
    bag.WriteProperty("showtoolbar", Variant(false), Variant(true));
    f.view->ReadProperties(bag);
    tyrImageView& v = *f.view;
    // Every key missing from the bag takes its read default.
    EXPECT_EQ(v.BackColor(), 0x8000000Fu);
    EXPECT_EQ(v.ForeColor(), 0x80000012u);
    EXPECT_FALSE(v.ShowToolbar());
    // isVisibleTo checks the hidden state even though the view itself is not shown.
    EXPECT_FALSE(toolbarOf(v)->isVisibleTo(&v));
    EXPECT_TRUE(v.AllowCreateROI());
    EXPECT_TRUE(v.AllowROIMove());
    EXPECT_TRUE(v.AllowROIRemove());
    EXPECT_TRUE(v.AutoRedraw());
    EXPECT_FALSE(v.HighlightPixel());
    EXPECT_EQ(v.HighLightPixelColor(), 0xFF00u);
    EXPECT_EQ(v.DefaultROIType(), tyrImgROITPoint);
    // The toolbar's pressed button follows the DefaultROIType that was read.
    EXPECT_TRUE(toolbarOf(v)->isPressed("point"));
    EXPECT_TRUE(f.host.notices.empty()); // reading sends no notices
}

TEST(ViewPersistence, UnreadableKeysAreSkippedAndTheRestLoad) {
    Fresh f;
    tyrImageView& v = *f.view;
    v.InitProperties();
    tyr::MemoryPropertyBag bag;
    // A string that is not a colour is skipped, so the back colour set by InitProperties stays.
    bag.WriteProperty("BackColor", Variant("not a colour"));
    bag.WriteProperty("BorderStyle", Variant(int32_t{70000})); // does not fit 16 bits
    // The key is still found in capitals; value 2 is tyrImgROITLine, and the toolbar follows it.
    bag.WriteProperty("DEFAULTROITYPE", Variant(int32_t{2}));
    bag.WriteProperty("AllowROIMove", Variant(tyr::SafeArray::fromBytes({1})));
    bag.WriteProperty("highlightpixel", Variant("True"));
    v.ReadProperties(bag);
    EXPECT_EQ(v.BackColor(), 0xFFFFFFu); // kept
    EXPECT_EQ(v.BorderStyle(), tyrImgBorderSingle);
    EXPECT_EQ(v.DefaultROIType(), tyrImgROITLine);
    EXPECT_TRUE(v.AllowROIMove());
    EXPECT_TRUE(v.HighlightPixel());
    EXPECT_TRUE(toolbarOf(v)->isPressed("line"));
}

TEST(ViewPersistence, RoundTripThroughMemoryAndSettingsFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("host.ini").toStdString();
    Fresh a;
    tyrImageView& v = *a.view;
    v.InitProperties();
    v.BackColor(0x8000000F);
    v.ForeColor(0x00FF00);
    v.BorderStyle(tyrImgBorderNone);
    v.Enabled(true);
    v.DefaultROIType(tyrImgROITCircle);
    v.ShowToolbar(false);
    v.HighLightPixelColor(0x0000FF);
    v.AllowCreateROI(false);
    v.AllowROIMove(false);
    v.AllowROIRemove(false);
    v.HighlightPixel(true);
    v.AutoRedraw(false);

    tyr::MemoryPropertyBag memory;
    v.WriteProperties(memory);
    EXPECT_EQ(memory.size(), 11u); // BackColor equals its default
    {
        tyr::SettingsPropertyBag settings(file, "tyrImageView1");
        v.WriteProperties(settings);
        ASSERT_TRUE(settings.sync());
    }
    tyr::SettingsPropertyBag settings(file, "tyrImageView1");
    // Runs the same checks against the memory bag and against the settings file.
    for (tyr::PropertyBag* bag : {static_cast<tyr::PropertyBag*>(&memory), static_cast<tyr::PropertyBag*>(&settings)}) {
        // A fresh view with no InitProperties, so every value comes from the bag or its read
        // default.
        Fresh b;
        b.view->ReadProperties(*bag);
        tyrImageView& w = *b.view;
        EXPECT_EQ(w.BackColor(), 0x8000000Fu);
        EXPECT_EQ(w.ForeColor(), 0x00FF00u);
        EXPECT_EQ(w.BorderStyle(), tyrImgBorderNone);
        EXPECT_TRUE(w.Enabled());
        EXPECT_EQ(w.DefaultROIType(), tyrImgROITCircle);
        EXPECT_FALSE(w.ShowToolbar());
        EXPECT_EQ(w.HighLightPixelColor(), 0x0000FFu);
        EXPECT_FALSE(w.AllowCreateROI());
        EXPECT_FALSE(w.AllowROIMove());
        EXPECT_FALSE(w.AllowROIRemove());
        EXPECT_TRUE(w.HighlightPixel());
        EXPECT_FALSE(w.AutoRedraw());
        EXPECT_TRUE(toolbarOf(w)->isPressed("circle"));
        // Exactly one shape button is pressed.
        EXPECT_FALSE(toolbarOf(w)->isPressed("point"));
    }
}

TEST(ViewLayout, ToolbarDockedAtTheBottomAndTheSurfaceAbove) {
    ShownView s(300, 200);
    tyrImageView& v = *s.view;
    // The toolbar's height is taken from its size hint.
    const int th = toolbarOf(v)->sizeHint().height();
    ASSERT_GT(th, 0);
    EXPECT_EQ(s.surface()->geometry(), QRect(0, 0, 300, 200)); // toolbar hidden

    v.ShowToolbar(true);
    // Only the toolbar notice is sent.
    EXPECT_EQ(s.host.notices, std::vector<std::string>{"ShowToolbar"});
    EXPECT_TRUE(toolbarOf(v)->isVisible());
    // The toolbar spans the full width at the bottom; the surface takes the height above it.
    EXPECT_EQ(toolbarOf(v)->geometry(), QRect(0, 200 - th, 300, th));
    EXPECT_EQ(s.surface()->geometry(), QRect(0, 0, 300, 200 - th));

    struct Case {
        int height;
        int surfaceHeight;
    } cases[] = {{th + 2, 2}, {th + 1, 2}, {th, 2}, {th + 40, 40}};
    for (auto c : cases) {
        v.resize(300, c.height);
        EXPECT_EQ(s.surface()->height(), c.surfaceHeight) << c.height;
        EXPECT_EQ(toolbarOf(v)->geometry().bottom(), c.height - 1);
    }
    v.ShowToolbar(false);
    // Once the toolbar is hidden, the surface takes the whole current height of th + 40.
    EXPECT_EQ(s.surface()->geometry(), QRect(0, 0, 300, th + 40));
}

// However the toolbar setting changes (never set, a new instance, settings read
// after the view is shown, the property), the toolbar's visibility matches it
// and the surface never lies under a visible toolbar.
TEST(ViewLayout, FollowsTheToolbarSettingByEveryPath) {
    struct Case {
        const char* path;
        std::function<void(tyrImageView&)> change;
        bool toolbar;
    };
    // An empty bag reads ShowToolbar as true, and InitProperties turns the toolbar on; an
    // untouched view keeps it off.
    const std::vector<Case> cases = {
        {"never set", [](tyrImageView&) {}, false},
        {"new instance", [](tyrImageView& v) { v.InitProperties(); }, true},
        {"saved with the toolbar",
         [](tyrImageView& v) {
             tyr::MemoryPropertyBag bag;
             v.ReadProperties(bag);
         },
         true},
        {"saved without the toolbar",
         [](tyrImageView& v) {
             tyr::MemoryPropertyBag bag;
             bag.WriteProperty("ShowToolbar", tyr::Variant(false), tyr::Variant(true));
             v.ReadProperties(bag);
         },
         false},
        {"property", [](tyrImageView& v) { v.ShowToolbar(true); }, true},
    };
    for (const Case& c : cases) {
        ShownView s(300, 200, false);
        tyrImageView& v = *s.view;
        c.change(v);
        // Measured after the change, since the height is needed only when the toolbar is visible.
        const int th = toolbarOf(v)->sizeHint().height();
        EXPECT_EQ(v.ShowToolbar(), c.toolbar) << c.path;
        EXPECT_EQ(toolbarOf(v)->isVisible(), c.toolbar) << c.path;
        EXPECT_EQ(s.surface()->geometry(), QRect(0, 0, 300, c.toolbar ? 200 - th : 200)) << c.path;
    }
}

TEST(ViewToolbar, ButtonsPicturesAndSynchronisation) {
    Fresh f;
    tyrImageView& v = *f.view;
    ViewToolbar& bar = *toolbarOf(v);
    const std::pair<const char*, const char*> tips[] = {
        {"point", "Add Point"}, {"box", "Add Box"}, {"line", "Add Line"}, {"circle", "Add Circle"}};
    for (auto [key, tip] : tips) {
        QToolButton* b = bar.button(key);
        ASSERT_NE(b, nullptr) << key;
        EXPECT_EQ(b->toolTip().toStdString(), tip);
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_FALSE(bar.isPressed(key)); // as the toolkit creates them
    }
    // Row order of the buttons: point, box, line, circle.
    QStringList order;
    // The actions' object names give the buttons' order in the row.
    for (QAction* a : bar.actions()) order << a->objectName();
    EXPECT_EQ(order.join(',').toStdString(), "point,box,line,circle");

    // Each index equals its tyrImgROIType value: 0 point, 1 box, 2 line and 3 circle.
    const char* keyOf[] = {"point", "box", "line", "circle"};
    for (int t = 0; t < 4; ++t) {
        v.DefaultROIType(static_cast<tyrImgROIType>(t));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(bar.isPressed(keyOf[k]), k == t) << t << keyOf[k];
    }
    v.DefaultROIType(static_cast<tyrImgROIType>(7)); // buttons stay as they are
    EXPECT_TRUE(bar.isPressed("circle"));
    v.DefaultROIType(static_cast<tyrImgROIType>(-1));
    EXPECT_TRUE(bar.isPressed("circle"));

    // Clicking a button writes the type, again even when it is already the type.
    f.host.notices.clear();
    // Three notices follow: this write, the click on circle, which writes again, and the click on
    // box.
    v.DefaultROIType(tyrImgROITCircle);
    bar.button("circle")->click();
    EXPECT_EQ(v.DefaultROIType(), tyrImgROITCircle);
    EXPECT_TRUE(bar.isPressed("circle")); // the click's toggle is put right
    bar.button("box")->click();
    EXPECT_EQ(v.DefaultROIType(), tyrImgROITBox);
    EXPECT_TRUE(bar.isPressed("box"));
    EXPECT_FALSE(bar.isPressed("circle"));
    EXPECT_EQ(f.host.notices, (std::vector<std::string>{"DefaultROIType", "DefaultROIType", "DefaultROIType"}));
}

TEST(ViewToolbar, PicturesShowTheirShapes) {
    // 1 rectangle, 2 small cross, 3 diagonal line, 4 ellipse.
    auto ink = [](const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)) > 0; };
    const QImage rect = toolbarPicture(1), cross = toolbarPicture(2), line = toolbarPicture(3),
                 ellipse = toolbarPicture(4);
    for (const QImage* img : {&rect, &cross, &line, &ellipse}) EXPECT_EQ(img->size(), QSize(16, 16));
    // Index 0 has no picture; indices 1 to 4 are 16 x 16.
    EXPECT_TRUE(toolbarPicture(0).isNull());
    EXPECT_TRUE(ink(rect, 2, 3) && ink(rect, 13, 12) && ink(rect, 8, 3) && !ink(rect, 8, 8));
    EXPECT_TRUE(ink(cross, 5, 5) && ink(cross, 10, 5) && ink(cross, 5, 10) && !ink(cross, 1, 1));
    EXPECT_TRUE(ink(line, 1, 1) && ink(line, 8, 8) && ink(line, 14, 14) && !ink(line, 14, 1));
    // The ellipse is empty at its centre and inked near its left edge, at column 1 or 2.
    EXPECT_TRUE(!ink(ellipse, 7, 8) && !ink(ellipse, 1, 3) && (ink(ellipse, 1, 8) || ink(ellipse, 2, 8)));
}

TEST(ViewAbout, ShowsAFreshModalWindowEachTime) {
    Fresh f;
    f.view->show();
    for (int round = 0; round < 2; ++round) {
        QString title, ok;
        bool modal = false, fixed = false;
        int ruleRows = 0;
        // About blocks until the dialog closes, so this timer runs inside its modal loop; clicking
        // Ok ends that loop.
        QTimer::singleShot(0, [&] {
            QWidget* w = QApplication::activeModalWidget();
            ASSERT_NE(w, nullptr);
            title = w->windowTitle();
            modal = w->isModal();
            // The window's size is fixed when its minimum and maximum sizes are equal.
            fixed = w->minimumSize() == w->maximumSize();
            // The rule: rows of pure blue across most of the window.
            const QImage shot = w->grab().toImage();
            for (int y = 0; y < shot.height(); ++y) {
                int blue = 0;
                for (int x = 0; x < shot.width(); ++x) blue += shot.pixelColor(x, y) == QColor(0, 0, 255);
                // A row counts as rule when at least three quarters of it is pure blue; on a
                // 400-pixel-wide window that is 300 pixels.
                ruleRows += blue >= shot.width() * 3 / 4;
            }
            auto* button = w->findChild<QPushButton*>("cmdOk");
            ASSERT_NE(button, nullptr);
            ok = button->text();
            EXPECT_TRUE(button->isDefault());
            EXPECT_FALSE(w->windowFlags() & Qt::WindowMinMaxButtonsHint);
            button->click();
        });
        f.view->About();
        EXPECT_EQ(title.toStdString(), "About tyrImageView");
        EXPECT_EQ(ok.toStdString(), "Ok");
        EXPECT_TRUE(modal);
        EXPECT_TRUE(fixed);
        EXPECT_EQ(ruleRows, 2);
        // The closed dialog is not kept as a child, so each round opens a new one.
        EXPECT_EQ(f.view->findChildren<QDialog*>().size(), 0) << "dropped after closing";
    }
}

// The About window belongs to the view alone: a handler that deletes the view
// while the window is up takes the window with it, and About returns cleanly.
TEST(ViewAbout, SurvivesItsViewBeingDeletedWhileOpen) {
    // Owned by no Fresh, because the handler deletes it.
    auto* view = new tyrImageView;
    view->show();
    // The QPointer turns null once the view is deleted.
    QPointer<tyrImageView> guard = view;
    bool sawWindow = false;
    QTimer::singleShot(0, [&] {
        sawWindow = QApplication::activeModalWidget() != nullptr;
        // Deletes the view from inside About's modal loop.
        delete guard.data();
    });
    view->About();
    EXPECT_TRUE(sawWindow);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
