// Renders an image view with one region of each type and the highlight pixel
// to a PNG file: view_screenshot <output.png>.
#include <QApplication>
#include <QPixmap>
#include <cmath>
#include <cstdio>
#include <vector>

#include <tyr/tyrImaging.h>

using namespace tyrImaging;

namespace {

// A 24-bit test picture: soft colour gradients with a few rings, rows bottom-up.
std::shared_ptr<ctyrImage> testPicture(int w, int h) {
    const int row = (w * 3 + 3) & ~3;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(row) * h, 0);
    for (int y = 0; y < h; ++y) {
        uint8_t* r = bytes.data() + static_cast<std::size_t>(h - 1 - y) * row;
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - w * 0.6, y - h * 0.45);
            const int ring = static_cast<int>(40 * (1 + std::cos(d / 6.0)));
            r[x * 3 + 0] = static_cast<uint8_t>(std::min(255, 60 + y * 150 / h + ring / 2)); // blue
            r[x * 3 + 1] = static_cast<uint8_t>(std::min(255, 50 + x * 120 / w + ring / 3)); // green
            r[x * 3 + 2] = static_cast<uint8_t>(std::min(255, 40 + ring));                   // red
        }
    }
    auto image = std::make_shared<ctyrImage>();
    image->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(bytes)), h, w, 24, tyr::Variant());
    return image;
}

void addRegion(tyrImageView& view, tyrImgROIType type, tyr::Color color, int x1, int y1, int x2, int y2) {
    auto r = view.Regions()->Add(view.Image());
    r->ROIType = type;
    r->Color = color;
    r->X1(x1);
    r->Y1(y1);
    r->X2(x2);
    r->Y2(y2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    tyrImageView view;
    view.InitProperties();
    view.setWindowTitle(QStringLiteral("tyrImageView"));
    view.resize(380, 300);
    view.DefaultROIType(tyrImgROITCircle);
    view.Image(testPicture(320, 240));

    // Public coordinates: X from 1 at the left, Y from 1 at the bottom.
    addRegion(view, tyrImgROITPoint, 0x0000FF, 40, 200, 0, 0);
    addRegion(view, tyrImgROITBox, 0x00FFFF, 70, 215, 170, 150);
    addRegion(view, tyrImgROITLine, 0xFF00FF, 30, 40, 150, 120);
    addRegion(view, tyrImgROITCircle, 0x00FF00, 190, 200, 290, 100);
    view.HighlightPixel(true);
    view.SetHightlightPixelXY(240, 60);

    view.show();
    for (int i = 0; i < 10; ++i) app.processEvents();
    view.Refresh();
    app.processEvents();
    const QPixmap shot = view.grab();
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
