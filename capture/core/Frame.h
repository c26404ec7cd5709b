#pragma once
// One frame of a camera: its pixel bytes, shared and read-only, with the
// format they are laid out in, the time the device took it and its number in
// the stream.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <tyr/BitmapInfo.h>
#include <tyr/Export.h>

namespace tyrCamControls {

/// How a frame's bytes are laid out: bottom row first, each row padded to a
/// multiple of 4 bytes; 24-bit pixels blue, green, red; 8-bit pixels index
/// the colour table (4 bytes an entry: blue, green, red, reserved).
struct FrameFormat {
    /// Pixels per row.
    int32_t width = 0;
    /// Rows.
    int32_t height = 0;
    /// 8 or 24.
    int32_t bitsPerPixel = 0;
    /// The colour table of an 8-bit frame; empty above 8 bits.
    std::vector<uint8_t> palette;

    /// Bytes of a stored row, padding included.
    int64_t rowBytes() const { return tyr::dibRowBytes(width, bitsPerPixel); }
    /// Bytes of the whole frame.
    std::size_t imageBytes() const { return height > 0 ? std::size_t(rowBytes()) * std::size_t(height) : 0; }
};

/// A frame shared by every holder; nobody can change its bytes. Holding one
/// keeps it alive however far the camera has moved on.
class TYR_EXPORT Frame {
public:
    /// A frame of the given bytes; the camera makes them.
    Frame(FrameFormat format, std::shared_ptr<const std::vector<uint8_t>> bytes, int64_t sequence,
          std::chrono::microseconds timestamp)
        : mFormat(std::move(format)), mBytes(std::move(bytes)), mSequence(sequence), mTimestamp(timestamp) {}

    /// How the bytes are laid out.
    const FrameFormat& format() const { return mFormat; }
    /// The pixel bytes, rows bottom-up.
    std::span<const uint8_t> bytes() const {
        return mBytes ? std::span<const uint8_t>(mBytes->data(), mBytes->size()) : std::span<const uint8_t>();
    }
    /// The frame's slot in its stream, counted from 0 at the start; a gap is
    /// a frame the device could not deliver in time.
    int64_t sequence() const { return mSequence; }
    /// When the device took the frame, since the stream started.
    std::chrono::microseconds timestamp() const { return mTimestamp; }

private:
    FrameFormat mFormat;
    std::shared_ptr<const std::vector<uint8_t>> mBytes;
    int64_t mSequence;
    std::chrono::microseconds mTimestamp;
};

} // namespace tyrCamControls
