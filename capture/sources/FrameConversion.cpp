/*
 * Builds the grey colour table of 8-bit pictures and copies top-down BGR24 rows into bottom-up,
 * zero-padded DIB rows, either as BGR at 24 bits or as grey levels at 8. Every size check happens
 * before the first byte is written.
 */
#include "capture/sources/FrameConversion.h"

#include <cstring>

#include "capture/sources/DriverSlots.h"

namespace tyrCamControls::sources {

std::vector<tyr::RGBQUAD> greyPalette() {
    std::vector<tyr::RGBQUAD> palette(256);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        // Blue, green and red are equal, so entry i is grey level i.
        palette[std::size_t(i)] = tyr::RGBQUAD{v, v, v, 0};
    }
    return palette;
}

bool bgrToDib(const uint8_t* src, std::size_t srcBytes, std::size_t srcStride, int32_t width, int32_t height,
              int32_t bitsPerPixel, uint8_t* dst, std::size_t dstCapacity) {
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0) return false;
    if (bitsPerPixel != 8 && bitsPerPixel != 24) return false;
    const std::size_t w = std::size_t(width);
    const std::size_t h = std::size_t(height);
    // Each source row must hold at least its width of three-byte pixels.
    if (srcStride < w * 3) return false;
    // The last row need not carry its stride padding.
    if (srcBytes < srcStride * (h - 1) + w * 3) return false;
    SourceFormat f;
    f.width = width;
    f.height = height;
    f.bitsPerPixel = bitsPerPixel;
    // Row size and total size come from SourceFormat for this width and depth.
    const std::size_t rowBytes = std::size_t(f.rowBytes());
    if (dstCapacity < f.imageBytes()) return false;

    for (std::size_t y = 0; y < h; ++y) {
        // Destination row 0 takes the last source row, which gives the bottom-up order of a DIB.
        const uint8_t* s = src + (h - 1 - y) * srcStride;
        uint8_t* d = dst + y * rowBytes;
        std::size_t used;
        if (bitsPerPixel == 24) {
            used = w * 3;
            std::memcpy(d, s, used);
        } else {
            used = w;
            // Each source pixel's three bytes become one grey byte.
            for (std::size_t x = 0; x < w; ++x, s += 3) d[x] = greyOf(s[0], s[1], s[2]);
        }
        // Padding bytes are zeroed on every row.
        std::memset(d + used, 0, rowBytes - used);
    }
    return true;
}

} // namespace tyrCamControls::sources
