#pragma once
// Shared set-up of the view tests: a shown view, images and pixel helpers.
// The program's QApplication comes from tests/support.
#include <QApplication>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/regions/cROIInternal.h"
#include "imaging/view/QtDrawingSurface.h"
#include "imaging/view/ViewInternal.h"
#include <tyr/Colors.h>
#include <tyr/ControlHost.h>
#include <tyr/SafeArray.h>
#include <tyr/Variant.h>
#include <tyr/ctyrImage.h>
#include <tyr/tyrImageView.h>

namespace viewtest {

using namespace tyrImaging;

// A 24-bit image whose pixel at surface (sx, sy) is colourAt(sx, sy), 0x00BBGGRR.
inline std::shared_ptr<ctyrImage> makeImage(int w, int h, const std::function<tyr::Color(int, int)>& colourAt) {
    const int row = (w * 3 + 3) & ~3;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(row) * h, 0);
    for (int sy = 0; sy < h; ++sy) {
        uint8_t* r = bytes.data() + static_cast<std::size_t>(h - 1 - sy) * row; // rows bottom-up
        for (int sx = 0; sx < w; ++sx) {
            const tyr::Color c = colourAt(sx, sy);
            r[sx * 3 + 0] = static_cast<uint8_t>(tyr::blueOf(c));
            r[sx * 3 + 1] = static_cast<uint8_t>(tyr::greenOf(c));
            r[sx * 3 + 2] = static_cast<uint8_t>(tyr::redOf(c));
        }
    }
    auto image = std::make_shared<ctyrImage>();
    if (!image->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(bytes)), h, w, 24, tyr::Variant()))
        throw std::runtime_error(image->LastErrorString);
    return image;
}

// A darkish image pattern that none of the stroke colours in the tests equals.
inline tyr::Color pattern(int sx, int sy) { return tyr::rgb(40 + sx % 50, 60 + sy % 40, 90); }

// Loads `w` x `h` pattern pixels into the object the view already shows.
inline void loadPattern(ctyrImage& image, int w, int h) {
    auto src = makeImage(w, h, pattern);
    tyr::Variant data = src->ImageData();
    if (!image.IntializeFromRawData(data, h, w, 24, tyr::Variant())) throw std::runtime_error(image.LastErrorString);
}

// The colour shown at surface pixel (sx, sy), as 0x00BBGGRR.
inline tyr::Color shownAt(const tyrImageView& view, int sx, int sy) {
    const QRgb p = surfaceOf(view)->image().pixel(sx, sy);
    return tyr::rgb(qRed(p), qGreen(p), qBlue(p));
}

// Records property-changed notices.
struct RecordingHost : tyr::ControlHost {
    std::vector<std::string> notices;
    bool dead = false;
    void PropertyChanged(const std::string& name) override { notices.push_back(name); }
    bool UserInterfaceDead() const override { return dead; }
};

// A shown view of `w` x `h` view pixels on a new-instance footing, without
// the toolbar so that the surface is the whole view.
struct ShownView {
    std::unique_ptr<tyrImageView> view;
    RecordingHost host;

    explicit ShownView(int w = 200, int h = 150, bool newInstance = true) {
        view = std::make_unique<tyrImageView>();
        view->SetControlHost(&host);
        if (newInstance) {
            view->InitProperties();
            view->ShowToolbar(false);
            view->BorderStyle(tyrImgBorderNone);
        }
        view->resize(w, h);
        view->show();
        (void)QTest::qWaitForWindowExposed(view.get());
        host.notices.clear();
    }
    ~ShownView() {
        if (view) view->SetControlHost(nullptr);
    }
    QtDrawingSurface* surface() const { return surfaceOf(*view); }
    // Widget point of surface pixel (sx, sy).
    QPoint at(int sx, int sy) const { return surface()->contentsRect().topLeft() + QPoint(sx, sy); }
};

inline int32_t px1(const cROI& r) { return cROIInternal::PixelX1(r); }
inline int32_t py1(const cROI& r) { return cROIInternal::PixelY1(r); }
inline int32_t px2(const cROI& r) { return cROIInternal::PixelX2(r); }
inline int32_t py2(const cROI& r) { return cROIInternal::PixelY2(r); }
inline void place(cROI& r, int x1, int y1, int x2, int y2) {
    cROIInternal::PixelX1(r, x1);
    cROIInternal::PixelY1(r, y1);
    cROIInternal::PixelX2(r, x2);
    cROIInternal::PixelY2(r, y2);
}

} // namespace viewtest
