/*
 * Implements the image view widget. It shows a ctyrImage on a drawing surface, draws the image's
 * regions over it and places the region-type toolbar along the bottom. The constructor routes the
 * surface and toolbar notifications through guarded, which reports exceptions as handlerError. It
 * also registers for the image's NewImageData so the view can repaint. On the surface, a left
 * press either takes a region by its handle to move it or adds a new one. Moves draw XOR rubber
 * frames, and the release stores the pixel coordinates and repaints. A right press on a handle
 * opens the Remove ROI menu. Properties report PropertyChanged and are persisted through
 * ReadProperties and WriteProperties against fixed defaults.
 */
#include <tyr/tyrImageView.h>

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>

#include "imaging/regions/cROIInternal.h"
#include "imaging/view/AboutDialog.h"
#include "imaging/view/QtDrawingSurface.h"
#include "imaging/view/ViewInternal.h"
#include "imaging/view/ViewToolbar.h"
#include <tyr/ControlRegistry.h>
#include <tyr/Error.h>
#include <tyr/Nearest.h>
#include <tyr/PropertyBag.h>
#include <tyr/RegionFile.h>
#include <tyr/ctyrImage.h>
#include <tyr/tyrImaging.h>

namespace tyrImaging {

namespace {

// Persisted defaults.
constexpr tyr::Color kDefaultBackColor = 0x8000000F;
constexpr tyr::Color kDefaultForeColor = 0x80000012;
constexpr int16_t kDefaultBorderStyle = 1;
constexpr tyr::Color kDefaultHighLightPixelColor = 0xFF00;

// Colors are stored in the bag as signed 32-bit values, and colorFrom reads them back through
// toLong.
tyr::Variant colorValue(tyr::Color c) { return tyr::Variant(static_cast<int32_t>(c)); }
tyr::Color colorFrom(const tyr::Variant& v) { return static_cast<tyr::Color>(v.toLong()); }

// A 32-bit result as the platform's integer arithmetic gives it: an overflow error
// instead of a wrapped value.
int32_t checked32(int64_t v) {
    // For example, INT32_MAX + 1 computed in 64 bits falls outside the range and throws rather
    // than wrapping to INT32_MIN.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) throw tyr::OverflowError();
    return static_cast<int32_t>(v);
}

// Keeps a drag coordinate representable: the arithmetic is done in double and
// stored in the single-precision drag fields.
float toSingle(double v) {
    // The negated form also rejects NaN, because every comparison with NaN is false.
    if (!(v >= -std::numeric_limits<float>::max() && v <= std::numeric_limits<float>::max()))
        throw tyr::OverflowError();
    return static_cast<float>(v);
}

} // namespace

// The surface, toolbar and menu have the view as parent, so Qt deletes them along with it.
tyrImageView::tyrImageView(QWidget* parent) : QWidget(parent), mInternal(std::make_unique<Internal>()) {
    mInternal->surface = new QtDrawingSurface(this);
    mInternal->surface->setObjectName(QStringLiteral("pctImage"));
    mInternal->toolbar = new ViewToolbar(this);
    mnuPopup = new QMenu(this);
    mnuPopup->setObjectName(QStringLiteral("mnuPopup"));
    mnuRemoveROI = mnuPopup->addAction(QStringLiteral("Remove ROI"));
    mnuRemoveROI->setObjectName(QStringLiteral("mnuRemoveROI"));
    // Every handler runs inside guarded, so an exception turns into handlerError instead of
    // leaving through Qt's event loop.
    connect(mnuRemoveROI, &QAction::triggered, this, [this] { guarded([this] { mnuRemoveROIClick(); }); });

    DrawingSurface& s = *mInternal->surface;
    mSurfaceConnections[0] = s.Paint.connect([this] { guarded([this] { paintRoutine(); }); });
    mSurfaceConnections[1] = s.Click.connect([this] { guarded([this] { Click.raise(); }); });
    mSurfaceConnections[2] = s.DblClick.connect([this] { guarded([this] { DblClick.raise(); }); });
    mSurfaceConnections[3] = s.KeyDown.connect(
        [this](int16_t& KeyCode, int16_t& Shift) { guarded([&] { KeyDown.raise(KeyCode, Shift); }); });
    mSurfaceConnections[4] =
        s.KeyPress.connect([this](int16_t& KeyAscii) { guarded([&] { KeyPress.raise(KeyAscii); }); });
    mSurfaceConnections[5] =
        s.KeyUp.connect([this](int16_t& KeyCode, int16_t& Shift) { guarded([&] { KeyUp.raise(KeyCode, Shift); }); });
    // Surface mouse values come by reference, and the surface handlers clamp X and Y in place
    // during drags.
    mSurfaceConnections[6] = s.MouseDown.connect([this](int16_t& Button, int16_t& Shift, float& X, float& Y) {
        guarded([&] { surfaceMouseDown(Button, Shift, X, Y); });
    });
    mSurfaceConnections[7] = s.MouseMove.connect([this](int16_t& Button, int16_t& Shift, float& X, float& Y) {
        guarded([&] { surfaceMouseMove(Button, Shift, X, Y); });
    });
    mSurfaceConnections[8] = s.MouseUp.connect([this](int16_t& Button, int16_t& Shift, float& X, float& Y) {
        guarded([&] { surfaceMouseUp(Button, Shift, X, Y); });
    });

    mToolbarConnections[0] = mInternal->toolbar->ButtonClick.connect(
        [this](std::string& key) { guarded([&] { toolbarButtonClick(key); }); });
    mToolbarConnections[1] = mInternal->toolbar->Click.connect([this] { guarded([this] { Click.raise(); }); });
    mToolbarConnections[2] = mInternal->toolbar->DblClick.connect([this] { guarded([this] { DblClick.raise(); }); });
    // Toolbar positions are relative to the toolbar; toolbarMouse shifts Y so the view's events
    // measure from the view's own corner.
    mToolbarConnections[3] =
        mInternal->toolbar->MouseDown.connect([this](int16_t& Button, int16_t& Shift, float& X, float& y) {
            guarded([&] { toolbarMouse(MouseDown, Button, Shift, X, y); });
        });
    mToolbarConnections[4] =
        mInternal->toolbar->MouseMove.connect([this](int16_t& Button, int16_t& Shift, float& X, float& y) {
            guarded([&] { toolbarMouse(MouseMove, Button, Shift, X, y); });
        });
    mToolbarConnections[5] =
        mInternal->toolbar->MouseUp.connect([this](int16_t& Button, int16_t& Shift, float& X, float& y) {
            guarded([&] { toolbarMouse(MouseUp, Button, Shift, X, y); });
        });

    // The view starts with its own empty image, already connected, so its NewImageData can trigger
    // a repaint.
    mImage = std::make_shared<ctyrImage>();
    connectImage();
    applyShowToolbar();
}

tyrImageView::~tyrImageView() {
    // Hosts that share the image see it emptied; its NewImageData still reaches
    // this view (and may repaint it) before the registration ends.
    try {
        if (mImage) mImage->ClearImageData();
    } catch (const std::exception&) {
        // A failing repaint during teardown has nobody left to report to.
    }
    mImageConnection.disconnect();
    mImage.reset();
    mRegions.reset();
    mCurrentROI.reset();
}

// A tyr::Error is reported with its code and any other std::exception with code 0. An exception
// thrown by a handlerError handler is swallowed. Exceptions not derived from std::exception are
// not caught here.
template <class F>
void tyrImageView::guarded(F&& handler) {
    try {
        handler();
    } catch (const tyr::Error& e) {
        int32_t code = static_cast<int32_t>(e.code());
        std::string message = e.what();
        try {
            handlerError.raise(code, message);
        } catch (...) {
        }
    } catch (const std::exception& e) {
        int32_t code = 0;
        std::string message = e.what();
        try {
            handlerError.raise(code, message);
        } catch (...) {
        }
    }
}

// The collection is created lazily, so this never returns a dangling reference, even after
// Regions(nullptr).
cROIs& tyrImageView::regions() {
    if (!mRegions) mRegions = cROIInternal::CreateCollection();
    return *mRegions;
}

// A null image leaves the view with no registration, so onNewImageData stops firing.
void tyrImageView::connectImage() {
    if (mImage)
        mImageConnection = mImage->NewImageData.connect([this] { onNewImageData(); });
    else
        mImageConnection.disconnect();
}

// ---- properties -----------------------------------------------------------

std::shared_ptr<cROIs> tyrImageView::Regions() {
    // Calling regions() first means the getter hands out a collection rather than null.
    regions();
    return mRegions;
}

void tyrImageView::Regions(std::shared_ptr<cROIs> value) { mRegions = std::move(value); }

void tyrImageView::AutoRedraw(bool value) {
    mAutoRedraw = value;
    PropertyChanged("AutoRedraw");
}

// Existing regions are kept and pointed at the new image; items are numbered from 1 to Count.
void tyrImageView::Image(std::shared_ptr<ctyrImage> value) {
    mImage = std::move(value);
    connectImage();
    cROIs& r = regions();
    const int32_t count = r.Count();
    for (int32_t i = 1; i <= count; ++i) r.Item(tyr::Variant(i))->ParentImage = mImage;
}

uintptr_t tyrImageView::hWnd() const { return (*mInternal->surface).hWnd(); }

int32_t tyrImageView::hDC() const { return (*mInternal->surface).hDC(); }

void tyrImageView::About() {
    // A fresh window each time, dropped when it closes. Qt owns it as the
    // view's child: a handler that deletes the view while the window is up
    // takes the window with it, and then there is nothing left to drop.
    QPointer<AboutDialog> about = new AboutDialog(this);
    about->exec();
    delete about.data();
}

tyr::Color tyrImageView::BackColor() const { return (*mInternal->surface).BackColor(); }

void tyrImageView::BackColor(tyr::Color value) {
    (*mInternal->surface).BackColor(value);
    PropertyChanged("BackColor");
}

void tyrImageView::Enabled(bool value) {
    mEnabled = value;
    PropertyChanged("Enabled");
}

tyrImgBorderStyle tyrImageView::BorderStyle() const {
    return static_cast<tyrImgBorderStyle>((*mInternal->surface).BorderStyle());
}

void tyrImageView::BorderStyle(tyrImgBorderStyle value) {
    (*mInternal->surface).BorderStyle(value);
    PropertyChanged("BorderStyle");
}

// Paints right away through paintRoutine rather than scheduling a Qt update.
void tyrImageView::Refresh() { paintRoutine(); }

// Records hold pixel coordinates. On failure RegionFile::write returns false and fills
// mROIFileError.
bool tyrImageView::SaveROIs(const std::string& FileName) {
    std::vector<RegionRecord> records;
    for (const std::shared_ptr<cROI>& roi : regions()) {
        RegionRecord r;
        r.type = roi->ROIType;
        r.x1 = cROIInternal::PixelX1(*roi);
        r.y1 = cROIInternal::PixelY1(*roi);
        r.x2 = cROIInternal::PixelX2(*roi);
        r.y2 = cROIInternal::PixelY2(*roi);
        r.name = roi->Name;
        r.color = roi->Color;
        r.visible = roi->Visible;
        records.push_back(std::move(r));
    }
    return RegionFile::write(FileName, records, mROIFileError);
}

bool tyrImageView::LoadROIs(const std::string& FileName) {
    std::vector<RegionRecord> records;
    // A failed read returns before anything changes, so the current regions stay as they were.
    if (!RegionFile::read(FileName, records, mROIFileError)) return false;
    // A drag in progress refers to a region that is about to go.
    mCurrentROI.reset();
    mMoving = false;
    cROIs& r = regions();
    while (r.Count() > 0) r.Remove(tyr::Variant(r.Count()));
    for (const RegionRecord& record : records) {
        const std::shared_ptr<cROI> roi = r.Add(mImage);
        roi->ROIType = record.type;
        roi->Name = record.name;
        roi->Color = record.color;
        roi->Visible = record.visible;
        cROIInternal::PixelX1(*roi, record.x1);
        cROIInternal::PixelY1(*roi, record.y1);
        cROIInternal::PixelX2(*roi, record.x2);
        cROIInternal::PixelY2(*roi, record.y2);
    }
    Refresh();
    return true;
}

tyr::Color tyrImageView::ForeColor() const { return (*mInternal->surface).ForeColor(); }

void tyrImageView::ForeColor(tyr::Color value) {
    (*mInternal->surface).ForeColor(value);
    PropertyChanged("ForeColor");
}

// The toolbar follows the new type; a value outside 0..3 leaves the buttons as they are.
void tyrImageView::DefaultROIType(tyrImgROIType value) {
    mDefaultROIType = value;
    SyncToolbarButtons();
    PropertyChanged("DefaultROIType");
}

// layoutView runs after the visibility change so the surface grows into the space the toolbar
// frees, or gives it back.
void tyrImageView::ShowToolbar(bool value) {
    mShowToolbar = value;
    mInternal->toolbar->setVisible(value);
    PropertyChanged("ShowToolbar");
    layoutView();
}

void tyrImageView::applyShowToolbar() {
    mInternal->toolbar->setVisible(mShowToolbar);
    layoutView();
}

void tyrImageView::HighLightPixelColor(tyr::Color value) {
    mHighLightPixelColor = value;
    PropertyChanged("HighLightPixelColor");
}

void tyrImageView::AllowCreateROI(bool value) {
    mAllowCreateROI = value;
    PropertyChanged("AllowCreateROI");
}

void tyrImageView::AllowROIMove(bool value) {
    mAllowROIMove = value;
    PropertyChanged("AllowROIMove");
}

void tyrImageView::AllowROIRemove(bool value) {
    mAllowROIRemove = value;
    PropertyChanged("AllowROIRemove");
}

void tyrImageView::HighlightPixel(bool value) {
    // Setting the same value again raises no PropertyChanged and does not repaint.
    if (value == mHighlightPixel) return;
    mHighlightPixel = value;
    PropertyChanged("HighlightPixel");
    Refresh();
}

// Converts 1-based coordinates counted from the bottom into 0-based rows from the top. With height
// 100, (1, 1) becomes (0, 99). Nothing happens while the image has no data.
void tyrImageView::SetHightlightPixelXY(int32_t lX, int32_t lY) {
    ctyrImage& image = tyr::deref(mImage);
    if (!image.HasImageData()) return;
    // The 64-bit subtraction cannot overflow, and checked32 throws when the result leaves the
    // 32-bit range, as it does for lX = INT32_MIN.
    mHighlightX = checked32(static_cast<int64_t>(lX) - 1);
    mHighlightY = checked32(static_cast<int64_t>(image.ImageHeight()) - lY);
    if (mAutoRedraw) Refresh();
}

// ---- persistence ----------------------------------------------------------

void tyrImageView::InitProperties() {
    // The back color, fore color and border style live on the surface and are not reset here.
    mEnabled = false;
    mDefaultROIType = tyrImgROITPoint;
    mShowToolbar = true;
    mHighLightPixelColor = kDefaultHighLightPixelColor;
    mAllowCreateROI = true;
    mAllowROIMove = true;
    mAllowROIRemove = true;
    mHighlightPixel = false;
    mAutoRedraw = true;
    // The toolbar follows the setting whichever way it changes, so it never
    // covers the picture of a view that says it has none, nor hides below it.
    applyShowToolbar();
}

void tyrImageView::ReadProperties(tyr::PropertyBag& bag) {
    // Each key on its own: one that cannot be read or converted keeps its
    // setting and the rest still load.
    auto step = [](auto&& read) {
        try {
            read();
        } catch (const std::exception&) {
        }
    };
    DrawingSurface& s = (*mInternal->surface);
    step([&] { s.BackColor(colorFrom(bag.ReadProperty("BackColor", colorValue(kDefaultBackColor)))); });
    step([&] { mEnabled = bag.ReadProperty("Enabled", tyr::Variant(false)).toBool(); });
    step([&] { s.BorderStyle(bag.ReadProperty("BorderStyle", tyr::Variant(kDefaultBorderStyle)).toInteger()); });
    step([&] { s.ForeColor(colorFrom(bag.ReadProperty("ForeColor", colorValue(kDefaultForeColor)))); });
    step([&] {
        mDefaultROIType =
            static_cast<tyrImgROIType>(bag.ReadProperty("DefaultROIType", tyr::Variant(int32_t{0})).toLong());
    });
    step([&] { mShowToolbar = bag.ReadProperty("ShowToolbar", tyr::Variant(true)).toBool(); });
    // This is its own step, so a failure in the toolbar update still lets the remaining keys load.
    step([&] {
        mInternal->toolbar->setVisible(mShowToolbar);
        SyncToolbarButtons();
    });
    step([&] {
        mHighLightPixelColor =
            colorFrom(bag.ReadProperty("HighLightPixelColor", colorValue(kDefaultHighLightPixelColor)));
    });
    step([&] { mAllowCreateROI = bag.ReadProperty("AllowCreateROI", tyr::Variant(true)).toBool(); });
    step([&] { mAllowROIMove = bag.ReadProperty("AllowROIMove", tyr::Variant(true)).toBool(); });
    step([&] { mAllowROIRemove = bag.ReadProperty("AllowROIRemove", tyr::Variant(true)).toBool(); });
    step([&] { mAutoRedraw = bag.ReadProperty("AutoRedraw", tyr::Variant(true)).toBool(); });
    step([&] { mHighlightPixel = bag.ReadProperty("HighlightPixel", tyr::Variant(false)).toBool(); });
    // Lays out again with the final ShowToolbar, whatever the earlier steps did.
    applyShowToolbar();
}

// Each property is passed along with the same default that ReadProperties uses for it.
void tyrImageView::WriteProperties(tyr::PropertyBag& bag) {
    const DrawingSurface& s = (*mInternal->surface);
    bag.WriteProperty("BackColor", colorValue(s.BackColor()), colorValue(kDefaultBackColor));
    bag.WriteProperty("Enabled", tyr::Variant(mEnabled), tyr::Variant(false));
    bag.WriteProperty("BorderStyle", tyr::Variant(static_cast<int16_t>(s.BorderStyle())),
                      tyr::Variant(kDefaultBorderStyle));
    bag.WriteProperty("ForeColor", colorValue(s.ForeColor()), colorValue(kDefaultForeColor));
    bag.WriteProperty("DefaultROIType", tyr::Variant(static_cast<int32_t>(mDefaultROIType)), tyr::Variant(int32_t{0}));
    bag.WriteProperty("ShowToolbar", tyr::Variant(mShowToolbar), tyr::Variant(true));
    bag.WriteProperty("HighLightPixelColor", colorValue(mHighLightPixelColor), colorValue(kDefaultHighLightPixelColor));
    bag.WriteProperty("AllowCreateROI", tyr::Variant(mAllowCreateROI), tyr::Variant(true));
    bag.WriteProperty("AllowROIMove", tyr::Variant(mAllowROIMove), tyr::Variant(true));
    bag.WriteProperty("AllowROIRemove", tyr::Variant(mAllowROIRemove), tyr::Variant(true));
    bag.WriteProperty("HighlightPixel", tyr::Variant(mHighlightPixel), tyr::Variant(false));
    bag.WriteProperty("AutoRedraw", tyr::Variant(mAutoRedraw), tyr::Variant(true));
}

// ---- layout ---------------------------------------------------------------

void tyrImageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A failure while laying out is reported as handlerError and does not escape the resize event.
    guarded([this] { layoutView(); });
}

void tyrImageView::layoutView() {
    // The toolbar always sits along the bottom at its preferred height, even while hidden.
    const int toolbarHeight = mInternal->toolbar->sizeHint().height();
    mInternal->toolbar->setGeometry(0, height() - toolbarHeight, width(), toolbarHeight);
    if (!mShowToolbar) {
        (*mInternal->surface).Move(0, 0, width(), height());
        return;
    }
    // For example, a 300 px view with a 30 px toolbar gives the surface 270 px. Below 2 px the
    // surface keeps its previous size.
    const int32_t h = tyr::nearest(static_cast<double>(height()) - toolbarHeight);
    if (h < 2) return;
    (*mInternal->surface).Move(0, 0, width(), h);
}

// ---- painting -------------------------------------------------------------

void tyrImageView::paintRoutine() {
    // Drawing order: the image, then every region that is set, then the highlight, then back-color
    // fills beyond the image's right and bottom edges. A region being dragged is unset and appears
    // only through the XOR frames.
    if (UserInterfaceDead()) return;
    if (!mImage) return;
    DrawingSurface& s = (*mInternal->surface);
    mImage->DisplayImage(s.hDC());
    const std::shared_ptr<cROIs> r = Regions();
    const int32_t count = r->Count();
    for (int32_t i = 1; i <= count; ++i) {
        const std::shared_ptr<cROI> region = r->Item(tyr::Variant(i));
        if (region->IsSet()) cROIInternal::DrawOn(*region, s);
    }
    if (mHighlightPixel) DrawHighlightPixel();
    const int32_t savedStyle = s.DrawStyle();
    s.DrawStyle(vbSolid);
    const int32_t w = mImage->ImageWidth();
    // For example, a scale width of 500 and an image 400 wide give d = 100, so a box from 400 to
    // 500, full height, is filled with the back color.
    const int32_t d = tyr::nearest(s.ScaleWidth() - w);
    if (d > 0) s.Line(w, 0, static_cast<double>(w) + d, s.ScaleHeight(), LineShape::BoxFill, s.BackColor());
    const int32_t h = mImage->ImageHeight();
    const int32_t e = tyr::nearest(s.ScaleHeight() - h);
    if (e > 0) s.Line(0, h, s.ScaleWidth(), static_cast<double>(h) + e, LineShape::BoxFill, s.BackColor());
    s.DrawStyle(savedStyle);
}

void tyrImageView::DrawHighlightPixel() {
    DrawingSurface& s = (*mInternal->surface);
    const int32_t savedStyle = s.DrawStyle();
    s.DrawStyle(vbSolid);
    const double x = mHighlightX;
    const double y = mHighlightY;
    // Draws a box from 3 below to 3 above the stored point on each axis, with the caller's draw
    // style restored afterwards.
    s.Line(x - 3, y - 3, x + 3, y + 3, LineShape::Box, mHighLightPixelColor);
    s.DrawStyle(savedStyle);
}

void tyrImageView::onNewImageData() {
    if (mAutoRedraw) Refresh();
}

// ---- toolbar, menu, forwarded notifications -------------------------------

void tyrImageView::SyncToolbarButtons() {
    // Each row is indexed by DefaultROIType. The row's first key is pressed and the other three
    // released, so exactly one button shows as pressed.
    static const char* const order[4][4] = {
        {"point", "circle", "line", "box"},
        {"box", "line", "circle", "point"},
        {"line", "box", "circle", "point"},
        {"circle", "line", "box", "point"},
    };
    if (mDefaultROIType < 0 || mDefaultROIType > 3) return;
    const auto& keys = order[mDefaultROIType];
    mInternal->toolbar->setPressed(keys[0], true);
    for (int i = 1; i < 4; ++i) mInternal->toolbar->setPressed(keys[i], false);
}

void tyrImageView::toolbarButtonClick(const std::string& key) {
    // Goes through DefaultROIType so the buttons resync and PropertyChanged fires. An unknown key
    // changes nothing.
    if (key == "box")
        DefaultROIType(tyrImgROITBox);
    else if (key == "line")
        DefaultROIType(tyrImgROITLine);
    else if (key == "circle")
        DefaultROIType(tyrImgROITCircle);
    else if (key == "point")
        DefaultROIType(tyrImgROITPoint);
}

void tyrImageView::toolbarMouse(tyr::Event<int16_t, int16_t, float, float>& event, int16_t& Button, int16_t& Shift,
                                float& X, float y) {
    // Adds the toolbar's top, converted to twips, to the toolbar-relative y. At 96 dpi a top of
    // 270 px adds 4050. X needs no shift because the toolbar starts at x = 0.
    float Y = toSingle(static_cast<double>(toTwipsY(static_cast<float>(mInternal->toolbar->geometry().top()))) + y);
    event.raise(Button, Shift, X, Y);
}

void tyrImageView::mnuRemoveROIClick() {
    bool Cancel = false;
    // The host may cancel the removal. The view repaints either way.
    ROIUserRemoveBegin.raise(Cancel, mRemoveIndex);
    if (!Cancel) regions().Remove(tyr::Variant(mRemoveIndex));
    paintRoutine();
}

// Pixels to twips using the view's horizontal dpi; toSingle throws if the result cannot be held in
// a float.
float tyrImageView::toTwipsX(float pixels) const {
    return toSingle(static_cast<double>(pixels) * 1440.0 / logicalDpiX());
}

float tyrImageView::toTwipsY(float pixels) const {
    return toSingle(static_cast<double>(pixels) * 1440.0 / logicalDpiY());
}

// ---- mouse interaction with regions ---------------------------------------

void tyrImageView::creationClamp(float& X, float& Y) const {
    // Keeps a new region's corner inside [0, size - 1]. With width 640, X = 700 becomes 639. For
    // an empty image the upper clamp gives -1 and the lower clamp then gives 0.
    const ctyrImage& image = tyr::deref(mImage);
    const double w = image.ImageWidth();
    const double h = image.ImageHeight();
    if (X > w - 1) X = toSingle(w - 1);
    if (X < 0) X = 0;
    if (Y > h - 1) Y = toSingle(h - 1);
    if (Y < 0) Y = 0;
}

// Keeps the whole moved region inside the image, given its extent from the first corner to the
// second. With width 100 and extent 20, X = 90 becomes 79. With extent -20, X must stay at 20 or
// more. A region type outside 0..3 is not clamped.
void tyrImageView::moveClamp(float& X, float& Y) const {
    const cROI& region = tyr::deref(mCurrentROI);
    if (region.ROIType < 0 || region.ROIType > 3) return;
    const ctyrImage& image = tyr::deref(mImage);
    auto clamp = [](float& v, double extent, double size) {
        if (extent <= 0) {
            if (v + extent < 0) v = toSingle(-extent);
            if (v > size - 1) v = toSingle(size - 1);
        } else {
            if (v + extent > size - 1) v = toSingle(size - 1 - extent);
            if (v < 0) v = 0;
        }
    };
    clamp(X, mMoveDX, image.ImageWidth());
    clamp(Y, mMoveDY, image.ImageHeight());
}

// MouseDown reaches the host in twips before any check, so it fires even with no image. Region
// work uses the pixel X and Y.
void tyrImageView::surfaceMouseDown(int16_t& Button, int16_t& Shift, float& X, float& Y) {
    float twipsX = toTwipsX(X);
    float twipsY = toTwipsY(Y);
    MouseDown.raise(Button, Shift, twipsX, twipsY);
    if (!mImage || !mImage->HasImageData()) return;

    if (Button & 1) {
        // A region still in hand lost its release (the pointer was taken away,
        // say by a pop-up); put it back in place so that it does not stay
        // invisible and out of reach.
        if (mCurrentROI) {
            cROIInternal::SetIsSet(*mCurrentROI, true);
            mCurrentROI.reset();
        }
        bool goToPaint = false;
        if (mAllowROIMove) {
            // Takes the first region, in collection order, whose handle lies under the pointer. A
            // host cancel returns at once, which skips the repaint and the right-button check.
            mMoving = false;
            // Held so that a host handler that replaces the collection cannot
            // pull it from under the loop.
            const std::shared_ptr<cROIs> r = Regions();
            const int32_t count = r->Count();
            for (int32_t i = 1; i <= count; ++i) {
                if (!cROIInternal::HitsHandle(*r->Item(tyr::Variant(i)), tyr::nearest(X), tyr::nearest(Y))) continue;
                bool Cancel = false;
                ROIUserMoveBegin.raise(Cancel, i);
                if (Cancel) return;
                mCurrentROI = r->Item(tyr::Variant(i));
                mMoving = true;
                // The extents are kept fixed for the whole drag so the region moves without
                // changing size.
                mMoveDX = checked32(static_cast<int64_t>(cROIInternal::PixelX2(*mCurrentROI)) -
                                    cROIInternal::PixelX1(*mCurrentROI));
                mMoveDY = checked32(static_cast<int64_t>(cROIInternal::PixelY2(*mCurrentROI)) -
                                    cROIInternal::PixelY1(*mCurrentROI));
                break;
            }
        }
        if (mAllowCreateROI) {
            // Adds a region only when no region was taken for moving. The host may cancel before
            // the region is added with the current default type.
            if (!mMoving) {
                bool Cancel = false;
                ROIUserAddBegin.raise(Cancel);
                if (Cancel) return;
                mCurrentROI = regions().Add(mImage);
                mCurrentROI->ROIType = mDefaultROIType;
                creationClamp(X, Y);
            }
        } else if (!mAllowROIMove) {
            goToPaint = true;
        }
        if (!goToPaint) {
            mStartX = mCurrentX = X;
            mStartY = mCurrentY = Y;
            // Unset regions are skipped by paintRoutine while they are being dragged.
            if (mCurrentROI) cROIInternal::SetIsSet(*mCurrentROI, false);
        }
        paintRoutine();
    }

    // Right button: the first region with a handle under the pointer is remembered for the menu,
    // and the menu pops up at the cursor.
    if ((Button & 2) && mAllowROIRemove) {
        cROIs& r = regions();
        const int32_t count = r.Count();
        for (int32_t i = 1; i <= count; ++i) {
            if (!cROIInternal::HitsHandle(*r.Item(tyr::Variant(i)), tyr::nearest(X), tyr::nearest(Y))) continue;
            mRemoveIndex = i;
            mnuPopup->popup(QCursor::pos());
            break;
        }
    }
}

void tyrImageView::surfaceMouseMove(int16_t& Button, int16_t& Shift, float& X, float& Y) {
    float twipsX = toTwipsX(X);
    float twipsY = toTwipsY(Y);
    MouseMove.raise(Button, Shift, twipsX, twipsY);
    // Only a left-button drag with a region in hand draws frames.
    if (!(Button & 1) || !mCurrentROI) return;
    if (!mMoving)
        creationClamp(X, Y);
    else
        moveClamp(X, Y);
    DrawingSurface& s = (*mInternal->surface);
    // In XOR mode, drawing the same frame twice restores the pixels. So the first frame call
    // erases the previous frame and the second draws the new one.
    s.DrawMode(vbXorPen);
    cROI& region = *mCurrentROI;
    auto frame = [&](int32_t x1, int32_t x2, int32_t y1, int32_t y2) {
        cROIInternal::PixelX1(region, x1);
        cROIInternal::PixelX2(region, x2);
        cROIInternal::PixelY1(region, y1);
        cROIInternal::PixelY2(region, y2);
        cROIInternal::DrawOn(region, s);
    };
    using tyr::nearest;
    if (!mMoving) {
        frame(nearest(mStartX), nearest(mCurrentX), nearest(mStartY), nearest(mCurrentY));
        frame(nearest(mStartX), nearest(X), nearest(mStartY), nearest(Y));
    } else {
        frame(nearest(mCurrentX), nearest(static_cast<double>(mCurrentX) + mMoveDX), nearest(mCurrentY),
              nearest(static_cast<double>(mCurrentY) + mMoveDY));
        frame(nearest(X), nearest(static_cast<double>(X) + mMoveDX), nearest(Y),
              nearest(static_cast<double>(Y) + mMoveDY));
    }
    // Stored so the next move can erase exactly this frame.
    mCurrentX = X;
    mCurrentY = Y;
    s.DrawMode(vbCopyPen);
}

void tyrImageView::surfaceMouseUp(int16_t& Button, int16_t& Shift, float& X, float& Y) {
    if (Button & 1) {
        if (!mCurrentROI) return;
        if (!mMoving)
            creationClamp(X, Y);
        else
            moveClamp(X, Y);
        (*mInternal->surface).DrawMode(vbCopyPen);
        // Held here so that a host handler that drops the region from the
        // collection, or starts another drag, does not take it from under us.
        const std::shared_ptr<cROI> region = mCurrentROI;
        using tyr::nearest;
        if (mMoving) {
            // ROIUserMoveEnd fires before the new coordinates are stored, so its handlers still
            // see the old ones.
            ROIUserMoveEnd.raise();
            const int32_t x1 = nearest(X), x2 = nearest(static_cast<double>(X) + mMoveDX);
            const int32_t y1 = nearest(Y), y2 = nearest(static_cast<double>(Y) + mMoveDY);
            cROIInternal::PixelX1(*region, x1);
            cROIInternal::PixelX2(*region, x2);
            cROIInternal::PixelY1(*region, y1);
            cROIInternal::PixelY2(*region, y2);
        } else {
            // The corners are stored as dragged, so X1 may exceed X2 after a drag up or left.
            const int32_t x1 = nearest(mStartX), x2 = nearest(X);
            const int32_t y1 = nearest(mStartY), y2 = nearest(Y);
            ROIUserAddEnd.raise();
            cROIInternal::PixelX1(*region, x1);
            cROIInternal::PixelX2(*region, x2);
            cROIInternal::PixelY1(*region, y1);
            cROIInternal::PixelY2(*region, y2);
        }
        // The region shows again through normal painting once the drag is over.
        cROIInternal::SetIsSet(*region, true);
        mCurrentROI.reset();
        paintRoutine();
    }
    // After a left-button drag the reported position is the clamped one, converted to twips.
    float twipsX = toTwipsX(X);
    float twipsY = toTwipsY(Y);
    MouseUp.raise(Button, Shift, twipsX, twipsY);
}

} // namespace tyrImaging

// call_once registers the factory a single time, even when several threads call this; later calls
// do nothing.
void tyrImagingRegisterControls() {
    static std::once_flag once;
    std::call_once(once, [] {
        tyr::ControlRegistry::add("tyrImaging.tyrImageView",
                                  [](QWidget* parent) -> QWidget* { return new tyrImaging::tyrImageView(parent); });
    });
}
