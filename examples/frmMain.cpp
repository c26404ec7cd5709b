/*
 * Builds the bench window: a toolbar of camera and tool buttons above a view that receives each
 * frame from the hidden camera control. The Process and Histogram buttons create their tool window
 * on first use, point it at this view and bring it forward. Because they are held in QPointer
 * members, a tool window that gets deleted reads as null, and the next click builds a fresh one.
 * The destructor disconnects frames, deletes both tool windows and then closes the driver.
 */
#include "examples/frmMain.h"

#include <QResizeEvent>

#include "examples/frmHistogram.h"
#include "examples/frmProcess.h"

namespace tyrSwitchBoard {

namespace {
constexpr int kStripHeight = 27;
}

frmMain::frmMain(QWidget* parent) : ExampleWindow(parent) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Image Processing Test"));

    pctToolbar = new QWidget(this);
    pctToolbar->setObjectName(QStringLiteral("pctToolbar"));
    pctToolbar->setGeometry(0, 0, 514, kStripHeight);
    // Places a named toolbar button at the given left edge and width, 1 pixel from the top and 25
    // pixels high.
    auto button = [this](const char* name, const char* text, int left, int width) {
        auto* b = new QPushButton(QString::fromLatin1(text), pctToolbar);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(left, 1, width, 25);
        return b;
    };
    cmdSnapShot = button("cmdSnapShot", "Snap Shot", 2, 76);
    cmdSize = button("cmdSize", "size...", 80, 60);
    cmdAdjust = button("cmdAdjust", "adjust...", 142, 60);
    cmdProcess = button("cmdProcess", "Process...", 204, 76);
    cmdHistogram = button("cmdHistogram", "Histogram...", 282, 84);

    tyrCamora1 = CreateCamora(pctToolbar, QStringLiteral("tyrCamora1"));
    tyrCamora1->hide();

    ViewSettings bench;
    bench.backColor = tyr::rgb(128, 128, 128);
    bench.foreColor = tyr::colors::Red;
    bench.showToolbar = false;
    bench.allowCreateROI = false;
    tyrImageView1 = CreateImageView(this, QStringLiteral("tyrImageView1"), bench);
    // The view fills the form below the strip: 385 - 27 = 358 pixels tall.
    tyrImageView1->setGeometry(0, kStripHeight, 514, 385 - kStripHeight);

    mAcquiredVideo = tyrCamora1->AcquiredVideo.connect(
        [this](tyr::Variant& data, int32_t& height, int32_t& width, int32_t& bits, tyr::Variant& palette) {
            tyrCamora1_AcquiredVideo(data, height, width, bits, palette);
        });
    connect(cmdSnapShot, &QPushButton::clicked, this, [this] { cmdSnapShot_Click(); });
    connect(cmdSize, &QPushButton::clicked, this, [this] { cmdSize_Click(); });
    connect(cmdAdjust, &QPushButton::clicked, this, [this] { cmdAdjust_Click(); });
    connect(cmdProcess, &QPushButton::clicked, this, [this] { cmdProcess_Click(); });
    connect(cmdHistogram, &QPushButton::clicked, this, [this] { cmdHistogram_Click(); });

    centreOnScreen(QSize(514, 385));
    tyrCamora1->DriverOpen(true);
}

frmMain::~frmMain() {
    mAcquiredVideo.disconnect();
    // The tool windows act on this window's view; they go first.
    delete mProcess.data();
    delete mHistogram.data();
    tyrCamora1->DriverOpen(false);
}

void frmMain::resizeEvent(QResizeEvent* event) {
    ExampleWindow::resizeEvent(event);
    const QSize inner = event->size();
    // Skips the layout while the view is not yet built or the window is no taller than the
    // toolbar.
    if (!tyrImageView1 || inner.height() <= pctToolbar->height()) return;
    pctToolbar->resize(inner.width(), pctToolbar->height());
    tyrImageView1->setGeometry(0, pctToolbar->height(), inner.width(), inner.height() - pctToolbar->height());
}

void frmMain::tyrCamora1_AcquiredVideo(tyr::Variant& vVideoData, int32_t& lImageHeight, int32_t& lImageWidth,
                                       int32_t& lBitsPerPixel, tyr::Variant& vPaletteArray) {
    // Frames are dropped while the view has no image object.
    if (const auto image = tyrImageView1->Image())
        image->IntializeFromRawData(vVideoData, lImageHeight, lImageWidth, lBitsPerPixel, vPaletteArray);
}

void frmMain::cmdSnapShot_Click() {
    guarded([this] { tyrCamora1->SnapShot(); });
}

void frmMain::cmdSize_Click() {
    guarded([this] { tyrCamora1->ShowSizeAndQualityDialog(); });
}

void frmMain::cmdAdjust_Click() {
    guarded([this] { tyrCamora1->ShowAdjustmentsDialog(); });
}

void frmMain::cmdProcess_Click() {
    guarded([this] {
        // An existing window is reused, so repeated clicks keep one window and its chosen
        // settings.
        if (!mProcess) mProcess = new frmProcess(this);
        // Reassigned on every click, so the tool always acts on this window's view.
        mProcess->tyrImg = tyrImageView1;
        mProcess->show();
        mProcess->raise();
    });
}

void frmMain::cmdHistogram_Click() {
    guarded([this] {
        if (!mHistogram) mHistogram = new frmHistogram(this);
        mHistogram->tyrImg = tyrImageView1;
        mHistogram->show();
        mHistogram->raise();
    });
}

frmProcess* frmMain::processWindow() const { return mProcess.data(); }
frmHistogram* frmMain::histogramWindow() const { return mHistogram.data(); }

} // namespace tyrSwitchBoard
