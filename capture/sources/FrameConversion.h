#pragma once
// Pixel helpers shared by the drivers: the grey colour table of 8-bit formats
// and the copy of a top-down BGR24 picture into DIB layout.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tyr/BitmapInfo.h>

namespace tyrCamControls::sources {

// 256 entries, entry i = (i, i, i, 0).
std::vector<tyr::RGBQUAD> greyPalette();

// Grey level of a blue-green-red pixel (ITU-R BT.601 weights, rounded).
inline uint8_t greyOf(uint8_t blue, uint8_t green, uint8_t red) noexcept {
    return static_cast<uint8_t>((299u * red + 587u * green + 114u * blue + 500u) / 1000u);
}

// Copies a top-down BGR24 picture (`srcStride` bytes per row) into `dst` in DIB
// layout: bottom row first, rows padded with zeros to a multiple of 4 bytes, at
// 24 bits (blue, green, red) or 8 bits (grey level). False, with nothing
// written, when the depth is not 8 or 24, the source is too short or the
// destination holds fewer than the DIB's bytes.
bool bgrToDib(const uint8_t* src, std::size_t srcBytes, std::size_t srcStride, int32_t width, int32_t height,
              int32_t bitsPerPixel, uint8_t* dst, std::size_t dstCapacity);

} // namespace tyrCamControls::sources
