#pragma once
// Shared set-up of the capture control tests: a still test-pattern scene on
// device 0 at a chosen format, so every grabbed frame is known byte for byte.
#include <QApplication>
#include <QPushButton>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/service/CaptureWindow.h"
#include "capture/sources/FormatMemory.h"
#include "capture/sources/TestPatternSource.h"
#include <tyr/ControlHost.h>
#include <tyr/tyrCapLib.h>

namespace captest {

using namespace tyrCamControls;
using sources::TestPatternSource;
using tyrCamControls::SourceFormat;

inline sources::TestPatternSettings StillScene() {
    sources::TestPatternSettings s;
    s.noise = false;
    s.movingObject = false;
    s.counter = false;
    s.needleDegreesPerSecond = 0;
    return s;
}

inline SourceFormat PatternFormat(int width, int height, int bits) {
    for (const SourceFormat& f : TestPatternSource().supportedFormats())
        if (f.width == width && f.height == height && f.bitsPerPixel == bits) return f;
    return {};
}

// Device 0 opens at `format` and shows a picture that does not change with time.
inline void UseStillPattern(const SourceFormat& format) {
    TestPatternSource slot0(0);
    slot0.setSettings(StillScene());
    sources::FormatMemory::remember(0, TestPatternSource::kName, format);
}

inline std::vector<uint8_t> ExpectedFrame(const SourceFormat& format) {
    std::vector<uint8_t> bytes(format.imageBytes());
    TestPatternSource::renderFrame(format, StillScene(), std::chrono::microseconds(0), bytes.data(), bytes.size());
    return bytes;
}

inline service::CaptureWindow* CaptureWindowOf(tyrCamora& cam) { return cam.findChild<service::CaptureWindow*>(); }

// What an AcquiredVideo handler saw, copied while it ran.
struct Payload {
    bool byRef = false;
    bool isByteArray = false;
    int32_t lbound = 0, ubound = 0;
    std::vector<uint8_t> data;
    int32_t height = 0, width = 0, bits = 0;
    bool paletteEmpty = true;
    int32_t paletteLbound = 0, paletteUbound = 0;
    std::vector<uint8_t> palette;
};

inline Payload Copy(tyr::Variant& v, int32_t h, int32_t w, int32_t bpp, tyr::Variant& pal) {
    Payload p;
    p.byRef = v.isByRef();
    const tyr::SafeArray* a = v.array();
    p.isByteArray = a && a->elementType() == tyr::VarType::Byte && a->dimensions() == 1;
    if (p.isByteArray) {
        p.lbound = a->lbound();
        p.ubound = a->ubound();
        p.data.assign(a->byteData(), a->byteData() + a->size());
    }
    p.height = h;
    p.width = w;
    p.bits = bpp;
    const tyr::SafeArray* pa = pal.array();
    p.paletteEmpty = !pa || pa->empty();
    if (pa && !pa->empty()) {
        p.paletteLbound = pa->lbound();
        p.paletteUbound = pa->ubound();
        p.palette.assign(pa->byteData(), pa->byteData() + pa->size());
    }
    return p;
}

// Records the property-changed notices a control sends.
struct RecordingHost : tyr::ControlHost {
    std::vector<std::string> changed;
    void PropertyChanged(const std::string& name) override { changed.push_back(name); }
};

} // namespace captest
