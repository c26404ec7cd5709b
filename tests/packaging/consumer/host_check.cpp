// An outside program built against an installed tyr: creates both controls by
// class name, takes a frame from device 0 into the view, lays a line across it
// and checks the line's profile against the image's own pixels.
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <exception>
#include <string>

#include <tyr/tyrCapLib.h>
#include <tyr/tyrImaging.h>

namespace {

// Count of failed checks; run() turns any count above zero into exit status 1.
int failures = 0;

// A failed check is printed and counted rather than ending the run, so one run reports every check
// that fails.
void expect(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
}

int run() {
    using namespace tyrImaging;
    QWidget window;

    // The umbrella headers register both libraries' controls as the program
    // starts (it is linked with --as-needed); both land in the one registry.
    auto* view = qobject_cast<tyrImageView*>(tyr::ControlRegistry::create("tyrImaging.tyrImageView", &window));
    auto* camera =
        qobject_cast<tyrCamControls::tyrCamora*>(tyr::ControlRegistry::create("tyrCamControls.tyrCamora", &window));
    expect(view != nullptr, "tyrImaging.tyrImageView creates an image view");
    expect(camera != nullptr, "tyrCamControls.tyrCamora creates a capture control");
    // The steps below use both controls, so the run stops here if either is missing.
    if (!view || !camera) return 1;
    tyr::MemoryPropertyBag bag;
    view->ReadProperties(bag);
    camera->ReadProperties(bag);
    view->resize(700, 520);
    window.show();

    int frames = 0, repaints = 0;
    // Each acquired frame is loaded into the view's image. `frames` counts only loads that
    // succeeded, so the wait below ends on a frame the image actually holds.
    tyr::Connection onFrame = camera->AcquiredVideo.connect(
        [&](tyr::Variant& data, int32_t& height, int32_t& width, int32_t& bits, tyr::Variant& palette) {
            if (view->Image()->IntializeFromRawData(data, height, width, bits, palette)) ++frames;
        });
    // Counted on its own to check that the image's new-data notice reaches a connected host.
    tyr::Connection onNewImage = view->Image()->NewImageData.connect([&] { ++repaints; });

    camera->DriverOpen(true);
    expect(camera->DriverOpen(), "device 0 opens");
    expect(camera->SnapShot(), "SnapShot succeeds");
    QElapsedTimer clock;
    clock.start();
    while (frames == 0 && clock.elapsed() < 5000) QApplication::processEvents();
    expect(frames == 1, "one frame reached the view's image");
    camera->DriverOpen(false);

    const auto image = view->Image();
    if (!image->HasImageData()) {
        expect(false, "the view's image holds the frame: " + image->LastErrorString);
        return 1;
    }
    expect(image->ImageWidth() == camera->CaptureStatus()->ImageWidth, "frame width");
    expect(image->ImageHeight() == camera->CaptureStatus()->ImageHeight, "frame height");
    expect(repaints >= 1, "NewImageData reached the host");
    // A 24-bit frame is reduced to grey luminance so that each pixel is a single value to compare
    // with a profile sample below.
    if (image->BitsPerPixel() == 24) expect(image->ConvertTo256Colors(tyrImgConvertGrayLuminance), "reduce to 8 bits");

    // A line across the middle row, left to right.
    const auto line = view->Regions()->Add(image, "probe");
    line->ROIType = tyrImgROITLine;
    // Integer halving: a 480-row image puts the line on row 240, and the line runs from X 1 to the
    // last column.
    const int32_t middle = image->ImageHeight() / 2;
    line->X1(1);
    line->Y1(middle);
    line->X2(image->ImageWidth());
    line->Y2(middle);
    const tyr::Variant profile = line->DataArray();
    const tyr::SafeArray* samples = profile.array();
    // The +1 lets the profile be one sample shorter than the row: a 640-pixel row passes with 639
    // samples or more.
    expect(samples && samples->size() + 1 >= static_cast<std::size_t>(image->ImageWidth()), "profile spans the row");
    if (!samples) return 1;

    double maximum = -1;
    int32_t maxIndex = 0, mismatches = 0;
    // The array runs from lbound to ubound inclusive, while GetDataXY counts samples from zero,
    // hence i - lbound.
    for (int32_t i = samples->lbound(); i <= samples->ubound(); ++i) {
        const double value = samples->get({i}).toDouble();
        int32_t x = 0, y = 0;
        line->GetDataXY(i - samples->lbound(), x, y);
        if (value != image->ImagePixel(x, y)) ++mismatches;
        // The strict comparison keeps the first sample at the maximum when several share it.
        if (value > maximum) {
            maximum = value;
            maxIndex = i;
        }
    }
    expect(mismatches == 0, "every profile sample is the pixel at its position");
    expect(maximum > 0, "the row has a lit pixel");
    int32_t x = 0, y = 0;
    line->GetDataXY(maxIndex - samples->lbound(), x, y);
    view->SetHightlightPixelXY(x, y);
    std::printf("frame %dx%d, profile of %zu samples, maximum %.0f at X=%d Y=%d\n", image->ImageWidth(),
                image->ImageHeight(), samples->size(), maximum, x, y);

    // A failure of the collection reaches the host as a tyr::Error.
    bool threw = false;
    try {
        // This key differs from "probe" only in case. The test expects it to be refused as a
        // duplicate and the refusal to arrive as a tyr::Error.
        view->Regions()->Add(image, "PROBE");
    } catch (const tyr::Error&) {
        threw = true;
    }
    expect(threw, "a duplicate key raises tyr::Error across the library boundary");
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Any other exception from the libraries becomes one failure line and status 1 instead of
    // escaping main.
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAILED: unexpected error: %s\n", e.what());
        return 1;
    }
}
