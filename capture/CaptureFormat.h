#pragma once
// The video format a capture device delivers, as tyrCamora reads and chooses
// it from code.
#include <cstdint>

#include <tyr/Export.h>

namespace tyrCamControls {

/// One video format of a capture device: picture size, colour depth and frame
/// interval, as the device's format dialog offers them.
struct TYR_EXPORT CaptureFormat {
    /// Pixels per row.
    int32_t width = 0;
    /// Rows.
    int32_t height = 0;
    /// Bits per pixel as frames reach the host: 8 (grey palette) or 24.
    int32_t bitsPerPixel = 0;
    /// Microseconds between frames; 0 for a source without a rate of its own.
    uint32_t microSecPerFrame = 0;

    /// Whether both describe the same format.
    friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

} // namespace tyrCamControls
