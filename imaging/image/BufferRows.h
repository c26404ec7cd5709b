#pragma once
// How a caller's buffer of pixel rows is read (the distance between row
// starts), and whether storage an image holds can take `size` bytes of rows.
#include <cstddef>
#include <cstdint>

#include <tyr/SafeArray.h>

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

/// Whether `a` is a byte vector indexed 1 .. size, as an image's pixel storage
/// of `size` bytes is, so that new rows of that size can go into it.
inline bool isPixelStorageOf(const tyr::SafeArray& a, int64_t size) {
    return a.dimensions() == 1 && a.elementType() == tyr::VarType::Byte &&
           a.bounds()[0] == tyr::Bound{1, static_cast<int32_t>(size)};
}

} // namespace tyrImaging
