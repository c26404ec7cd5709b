#pragma once
// Shared set-up of the example window tests: the test-pattern camera on
// device 0 with a chosen scene and format, frames of the pattern at chosen
// times, dismissing message boxes, and dragging regions on a view.
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/sources/DriverSlots.h"
#include "capture/sources/FormatMemory.h"
#include "capture/sources/TestPatternSource.h"
#include "examples/ExampleSupport.h"
#include "imaging/view/QtDrawingSurface.h"
#include "imaging/view/ViewInternal.h"

namespace extest {

using tyrCamControls::SourceFormat;
using tyrCamControls::sources::FormatMemory;
using tyrCamControls::sources::TestPatternLayout;
using tyrCamControls::sources::TestPatternSettings;
using tyrCamControls::sources::TestPatternSource;

inline TestPatternSettings Scene(bool noise, bool movingObject, bool counter, int needleSpeed) {
    TestPatternSettings s;
    s.noise = noise;
    s.movingObject = movingObject;
    s.counter = counter;
    s.needleDegreesPerSecond = needleSpeed;
    return s;
}

inline SourceFormat PatternFormat(int width, int height, int bits) {
    for (const SourceFormat& f : TestPatternSource().supportedFormats())
        if (f.width == width && f.height == height && f.bitsPerPixel == bits) return f;
    return {};
}

// Whether device 0 is the test pattern (a machine with a camera puts it later).
inline bool PatternIsDeviceZero() {
    const auto filled = tyrCamControls::sources::DriverSlots::list();
    return !filled.empty() && filled.front().index == 0 && filled.front().name == TestPatternSource::kName;
}

// Device 0 opens at `format` and shows `scene`.
inline void UsePattern(const TestPatternSettings& scene, const SourceFormat& format) {
    TestPatternSource slot0(0);
    slot0.setSettings(scene);
    FormatMemory::remember(0, TestPatternSource::kName, format);
}

// One frame of the pattern as the capture control hands it to its host.
struct Frame {
    tyr::Variant data;
    int32_t height = 0, width = 0, bits = 0;
    tyr::Variant palette;
};

inline Frame PatternFrame(const TestPatternSettings& scene, const SourceFormat& format, std::chrono::microseconds t) {
    std::vector<uint8_t> bytes(format.imageBytes());
    TestPatternSource::renderFrame(format, scene, t, bytes.data(), bytes.size());
    Frame f;
    f.data = tyr::Variant(tyr::SafeArray::fromBytes(bytes));
    f.height = format.height;
    f.width = format.width;
    f.bits = format.bitsPerPixel;
    if (format.bitsPerPixel == 8) {
        std::vector<uint8_t> table;
        for (const auto& q : format.palette)
            table.insert(table.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, q.rgbReserved});
        f.palette = tyr::Variant(tyr::SafeArray::fromBytes(table));
    }
    return f;
}

// Hands `frame` to a window's AcquiredVideo handler.
template <class Window>
void Deliver(Window& window, Frame frame) {
    window.tyrCamora1_AcquiredVideo(frame.data, frame.height, frame.width, frame.bits, frame.palette);
}

// Runs `action`, which opens a modal window; `inspect` sees that window once
// it is up, then it is closed. Returns whether a modal window came up.
inline bool WithNextModal(const std::function<void()>& action, const std::function<void(QWidget*)>& inspect) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || seen) return;
        seen = true;
        inspect(modal);
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            box->done(QMessageBox::Ok);
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Rejected);
        else
            modal->close();
    });
    poll.start();
    action();
    poll.stop();
    return seen;
}

// Drags with the left button on a view's picture surface from one surface
// pixel to another.
inline void Drag(tyrImaging::tyrImageView& view, QPoint from, QPoint to) {
    QWidget* surface = surfaceOf(view);
    QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(surface, QPoint((from.x() + to.x()) / 2, (from.y() + to.y()) / 2));
    QTest::mouseMove(surface, to);
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, to);
}

// Colour of a surface pixel of a view as last painted.
inline QColor SurfacePixel(tyrImaging::tyrImageView& view, int x, int y) {
    return surfaceOf(view)->image().pixelColor(x, y);
}

} // namespace extest
