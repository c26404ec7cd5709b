#pragma once
// How a caller's buffer of pixel rows is read: the distance between row starts.
#include <cstddef>
#include <cstdint>

namespace tyrImaging {

/// The pitch of `height` rows of `used` bytes each in a buffer of `available`
/// bytes: `bytesPerRow` when the caller gives one, else the stored row length
/// `padded` or the packed `used`, whichever the buffer's size matches; -1 when
/// the rows do not fit the buffer at that pitch.
inline int64_t bufferRowPitch(std::size_t available, int64_t height, int64_t used, int64_t padded,
                              int32_t bytesPerRow) noexcept {
    const auto size = static_cast<int64_t>(available);
    int64_t pitch = bytesPerRow;
    if (pitch == 0) pitch = size == height * padded ? padded : (size == height * used ? used : -1);
    if (pitch < used || (height - 1) * pitch + used > size) return -1;
    return pitch;
}

} // namespace tyrImaging
