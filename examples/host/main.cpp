// A window with a camera and an image view. The camera's frames appear in the
// view as they arrive; drag a line over the view and the program prints where
// the brightest pixel along the line is, and marks it.
#include <QApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include <tyr/tyrCapLib.h>
#include <tyr/tyrImaging.h>

using namespace tyrImaging;
using tyrCamControls::tyrCamora;

// Highlights the brightest sample along the first region, when it is a line,
// and prints where it is when asked.
static void ShowProfileMaximum(tyrImageView& view, bool print) {
    const auto regions = view.Regions();
    if (regions->Count() < 1) return;
    const auto line = regions->Item(tyr::Variant(int32_t{1}));
    if (line->ROIType != tyrImgROITLine) return;

    const tyr::Variant profile = line->DataArray(); // one value per pixel, indices from 1
    const tyr::SafeArray* samples = profile.array();
    if (!samples || samples->empty()) return;
    int32_t maxIndex = samples->lbound();
    double maxValue = samples->get({maxIndex}).toDouble();
    for (int32_t i = maxIndex + 1; i <= samples->ubound(); ++i) {
        const double value = samples->get({i}).toDouble();
        if (value > maxValue) {
            maxValue = value;
            maxIndex = i;
        }
    }
    int32_t x = 0, y = 0;
    line->GetDataXY(maxIndex - samples->lbound(), x, y); // positions count from 0
    view.SetHightlightPixelXY(x, y);
    if (!print) return;
    std::printf("line (%d,%d)-(%d,%d): maximum %.0f at pixel %d of %zu, image X=%d Y=%d\n", line->X1(), line->Y1(),
                line->X2(), line->Y2(), maxValue, maxIndex, samples->size(), x, y);
    std::fflush(stdout);
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("tyr host"));
    auto* layout = new QHBoxLayout(&window);

    // Controls are plain widgets. A new instance starts from its defaults
    // (InitProperties); a host that saves settings would use ReadProperties
    // with its own tyr::PropertyBag instead.
    auto* camera = new tyrCamora(&window);
    camera->InitProperties();
    auto* view = new tyrImageView(&window);
    view->InitProperties(); // AutoRedraw on: every new image repaints the view
    view->DefaultROIType(tyrImgROITLine);
    view->HighlightPixel(true);
    view->setMinimumSize(330, 280);
    layout->addWidget(camera, 0, Qt::AlignTop);
    layout->addWidget(view, 1);

    // The frame buffer behind vVideoData is lent for the handler only; the
    // image object copies it and tells the view, which repaints.
    bool firstFrame = true;
    tyr::Connection frames = camera->AcquiredVideo.connect([&](tyr::Variant& vVideoData, int32_t& lImageHeight,
                                                               int32_t& lImageWidth, int32_t& lBitsPerPixel,
                                                               tyr::Variant& vPaletteArray) {
        if (!view->Image()->IntializeFromRawData(vVideoData, lImageHeight, lImageWidth, lBitsPerPixel, vPaletteArray))
            return;
        if (firstFrame) {
            std::printf("frames: %d x %d, %d bits per pixel\n", lImageWidth, lImageHeight, lBitsPerPixel);
            std::fflush(stdout);
            firstFrame = false;
        }
        ShowProfileMaximum(*view, false); // the brightest pixel moves with the picture
    });

    // One region at a time. The view stores the final end point after
    // ROIUserAddEnd and ROIUserMoveEnd return, so the report runs just after.
    // Setting Cancel would veto the new region; this host replaces the old one instead.
    tyr::Connection addBegin = view->ROIUserAddBegin.connect([&](bool& /*Cancel*/) {
        if (view->Regions()->Count() > 0) view->Regions()->Remove(tyr::Variant(int32_t{1}));
    });
    auto reportLater = [&] { QTimer::singleShot(0, view, [view] { ShowProfileMaximum(*view, true); }); };
    tyr::Connection addEnd = view->ROIUserAddEnd.connect(reportLater);
    tyr::Connection moveEnd = view->ROIUserMoveEnd.connect(reportLater);

    // Device 0 is the first camera, or the built-in test pattern when there is none.
    camera->DriverOpen(true);
    if (!camera->DriverOpen()) std::fprintf(stderr, "no capture device could be opened\n");

    // Live video: one snapshot every 100 ms, each delivered through AcquiredVideo.
    QTimer grab;
    QObject::connect(&grab, &QTimer::timeout, camera, [camera] { camera->SnapShot(); });
    grab.start(100);

    window.show();
    const int result = app.exec();
    camera->DriverOpen(false);
    return result;
}
