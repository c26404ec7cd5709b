// A window with an image view that shows a camera's frames live, every one as
// it arrives, without a snapshot timer and without waiting for the device on
// the window's thread. Drag a line over the view and the program prints where
// the brightest pixel along the line is, and marks it.
//
//   tyrHost [SOURCE]   SOURCE: a slot number (default 0), "testpattern", or any
//                      source the camera opens (a device path, a file, a URL)
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>

#include <tyr/tyrCapLib.h>
#include <tyr/tyrImaging.h>

using namespace tyrImaging;
using tyrCamControls::Camera;
using tyrCamControls::CaptureEnd;
using tyrCamControls::Frame;
using tyrCamControls::FrameFormat;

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
    const std::string source = argc > 1 ? argv[1] : "0";
    QWidget window;
    window.setWindowTitle(QStringLiteral("tyr host"));
    auto* layout = new QVBoxLayout(&window);

    // The view is an ordinary QWidget. A new instance starts from its defaults
    // (InitProperties); a host that saves settings would use ReadProperties
    // with its own tyr::PropertyBag instead.
    auto* view = new tyrImageView(&window);
    view->InitProperties(); // AutoRedraw on: every new image repaints the view
    view->DefaultROIType(tyrImgROITLine);
    view->HighlightPixel(true);
    view->setMinimumSize(330, 280);
    auto* status = new QLabel(QStringLiteral("opening ") + QString::fromStdString(source), &window);
    layout->addWidget(view, 1);
    layout->addWidget(status);

    // The camera needs no window: it opens and reads the device on threads of
    // its own and raises its events here, on the window's thread.
    Camera camera(source);

    // Live frames. FrameArrived hands over each new frame as a shared,
    // read-only object; the handler may keep it as long as it likes. A handler
    // slower than the camera is given the newest frame rather than a backlog:
    // the frames it missed show as gaps in the sequence numbers.
    int64_t shown = 0, missed = 0, last = -1;
    tyr::Connection frames = camera.FrameArrived.connect([&](std::shared_ptr<const Frame>& frame) {
        const FrameFormat& f = frame->format();
        if (!view->Image()->LoadFromBuffer(frame->bytes(), f.height, f.width, f.bitsPerPixel, f.palette)) return;
        if (shown++ == 0) {
            std::printf("frames: %d x %d, %d bits per pixel\n", f.width, f.height, f.bitsPerPixel);
            std::fflush(stdout);
        }
        if (last >= 0) missed += frame->sequence() - last - 1;
        last = frame->sequence();
        status->setText(QStringLiteral("frame %1 at %2 s, %3 missed")
                            .arg(frame->sequence())
                            .arg(double(frame->timestamp().count()) / 1e6, 0, 'f', 2)
                            .arg(missed));
        ShowProfileMaximum(*view, false); // the brightest pixel moves with the picture
    });

    // Opening is reported later, by Opened; the stream starts then, without a
    // file (a file name in the options would record it as a raw AVI too).
    tyr::Connection opened = camera.Opened.connect([&](bool& ok) {
        if (!ok) {
            std::fprintf(stderr, "cannot open %s: %s\n", source.c_str(), camera.errorText().c_str());
            status->setText(QStringLiteral("cannot open ") + QString::fromStdString(source));
            return;
        }
        if (!camera.start(Camera::StreamOptions{}))
            std::fprintf(stderr, "cannot start %s: %s\n", source.c_str(), camera.errorText().c_str());
    });
    // Once per stream: how it ended (a lost device, the end of a file, ...).
    tyr::Connection ended = camera.Ended.connect([&](CaptureEnd& end) {
        if (!end.succeeded()) std::fprintf(stderr, "the stream ended: %s\n", end.errorText.c_str());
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

    camera.open();
    window.show();
    const int result = app.exec();
    camera.close(); // ends the stream and closes the device before the window goes
    return result;
}
