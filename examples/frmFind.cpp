/*
 * Builds the find window: a toolbar of camera buttons, a left panel with Find, Learn and the
 * learned-image view, and a working view filling the rest. Frames from the hidden camera control
 * go to a BoxTemplate built around the working view. That template also decides through
 * LimitRegions whether the user may add another box region. Learn has the template copy a
 * sub-image into the small view, and Find asks it for the best position of that sub-image in the
 * current frame. The found position is then highlighted and its MSE reported.
 */
#include "examples/frmFind.h"

#include <QLabel>
#include <QResizeEvent>

namespace tyrSwitchBoard {

using namespace tyrImaging;

namespace {
// Shared by the constructor and resizeEvent, so the initial and resized layouts put the strip,
// panel and working view in the same places.
constexpr int kStripHeight = 27;
constexpr int kPanelWidth = 127;
} // namespace

frmFind::frmFind(QWidget* parent) : ExampleWindow(parent) {
    setObjectName(QStringLiteral("frmFind"));
    setWindowTitle(QStringLiteral("Find a image form (256 color only)"));

    pctToolbar = new QWidget(this);
    pctToolbar->setObjectName(QStringLiteral("pctToolbar"));
    pctToolbar->setGeometry(0, 0, 467, kStripHeight);
    // Creates a named button at a fixed rectangle in the given parent. It is used for both the
    // toolbar and the panel.
    auto button = [](QWidget* parent, const char* name, const char* text, QRect where) {
        auto* b = new QPushButton(QString::fromLatin1(text), parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(where);
        return b;
    };
    cmdSnapShot = button(pctToolbar, "cmdSnapShot", "Snap Shot", {2, 1, 76, 25});
    cmdSize = button(pctToolbar, "cmdSize", "size...", {80, 1, 60, 25});
    cmdAdjust = button(pctToolbar, "cmdAdjust", "adjust...", {142, 1, 60, 25});
    tyrCamora1 = CreateCamora(pctToolbar, QStringLiteral("tyrCamora1"));
    tyrCamora1->hide();

    pctLeft = new QWidget(this);
    pctLeft->setObjectName(QStringLiteral("pctLeft"));
    pctLeft->setGeometry(0, kStripHeight, kPanelWidth, 339 - kStripHeight);
    cmdFind = button(pctLeft, "cmdFind", "Find", {4, 4, 119, 25});
    lblReport = new QLabel(pctLeft);
    lblReport->setObjectName(QStringLiteral("lblReport"));
    lblReport->setGeometry(4, 32, 119, 20);
    cmdLearn = button(pctLeft, "cmdLearn", "Learn", {4, 56, 119, 25});
    Label1 = new QLabel(QStringLiteral("Learned Image"), pctLeft);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(4, 86, 119, 16);

    ViewSettings small;
    small.backColor = tyr::rgb(128, 128, 128);
    small.foreColor = tyr::colors::Red;
    small.showToolbar = false;
    small.allowCreateROI = false;
    tyrImageView2 = CreateImageView(pctLeft, QStringLiteral("tyrImageView2"), small);
    tyrImageView2->setGeometry(4, 104, 119, 119);

    ViewSettings working;
    working.backColor = tyr::rgb(128, 128, 128);
    working.foreColor = tyr::colors::Red;
    working.defaultROIType = tyrImgROITBox;
    working.showToolbar = false;
    working.highlightPixel = true;
    tyrImageView1 = CreateImageView(this, QStringLiteral("tyrImageView1"), working);
    tyrImageView1->setGeometry(kPanelWidth, kStripHeight, 467 - kPanelWidth, 339 - kStripHeight);
    // Built only here, once the working view exists, because the view is handed to the template.
    // The optional leaves it empty until then.
    mBoxes.emplace(*tyrImageView1, 1); // one region at most

    mAcquiredVideo = tyrCamora1->AcquiredVideo.connect(
        [this](tyr::Variant& data, int32_t& height, int32_t& width, int32_t& bits, tyr::Variant& palette) {
            tyrCamora1_AcquiredVideo(data, height, width, bits, palette);
        });
    // Every attempt to draw a new region goes through LimitRegions, which may set Cancel to refuse
    // it.
    mAddBegin = tyrImageView1->ROIUserAddBegin.connect([this](bool& Cancel) { tyrImageView1_ROIUserAddBegin(Cancel); });
    connect(cmdSnapShot, &QPushButton::clicked, this, [this] { cmdSnapShot_Click(); });
    connect(cmdSize, &QPushButton::clicked, this, [this] { cmdSize_Click(); });
    connect(cmdAdjust, &QPushButton::clicked, this, [this] { cmdAdjust_Click(); });
    connect(cmdLearn, &QPushButton::clicked, this, [this] { cmdLearn_Click(); });
    connect(cmdFind, &QPushButton::clicked, this, [this] { cmdFind_Click(); });

    centreOnScreen(QSize(467, 339));
    tyrCamora1->DriverOpen(true);
}

frmFind::~frmFind() {
    mAcquiredVideo.disconnect();
    tyrCamora1->DriverOpen(false);
}

void frmFind::resizeEvent(QResizeEvent* event) {
    ExampleWindow::resizeEvent(event);
    const QSize inner = event->size();
    // Skips layout while the views are not built, or when the window cannot hold the strip and
    // panel. For example, a height of 27 or less would give the working view no height.
    if (!tyrImageView1 || inner.height() <= kStripHeight || inner.width() <= kPanelWidth) return;
    pctToolbar->resize(inner.width(), kStripHeight);
    pctLeft->resize(kPanelWidth, inner.height() - kStripHeight);
    tyrImageView1->setGeometry(kPanelWidth, kStripHeight, inner.width() - kPanelWidth, inner.height() - kStripHeight);
}

void frmFind::tyrCamora1_AcquiredVideo(tyr::Variant& vVideoData, int32_t& lImageHeight, int32_t& lImageWidth,
                                       int32_t& lBitsPerPixel, tyr::Variant& vPaletteArray) {
    mBoxes->TakeFrame(vVideoData, lImageHeight, lImageWidth, lBitsPerPixel, vPaletteArray);
}

void frmFind::tyrImageView1_ROIUserAddBegin(bool& Cancel) { mBoxes->LimitRegions(Cancel); }

void frmFind::cmdLearn_Click() {
    guarded([this] { mBoxes->Learn(this, *tyrImageView2); });
}

void frmFind::cmdFind_Click() {
    guarded([this] {
        // The highlight is moved to 0,0 and redrawn before searching. If Find fails, it stays
        // there and the report keeps its previous text.
        tyrImageView1->SetHightlightPixelXY(0, 0);
        tyrImageView1->Refresh();
        int32_t minMSE = 0, x = 0, y = 0;
        // minMSE, x and y are only read when Find returns true.
        if (!mBoxes->Find(*tyrImageView2, minMSE, x, y)) return;
        tyrImageView1->SetHightlightPixelXY(x, y);
        lblReport->setText(QStringLiteral("MSE: ") + QString::number(minMSE));
    });
}

void frmFind::cmdSnapShot_Click() {
    guarded([this] { tyrCamora1->SnapShot(); });
}

void frmFind::cmdSize_Click() {
    guarded([this] { tyrCamora1->ShowSizeAndQualityDialog(); });
}

void frmFind::cmdAdjust_Click() {
    guarded([this] { tyrCamora1->ShowAdjustmentsDialog(); });
}

} // namespace tyrSwitchBoard
