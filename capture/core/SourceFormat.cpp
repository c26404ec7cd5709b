/*
 * Turns a source format into the descriptions others need: header() builds a bottom-up,
 * uncompressed BITMAPINFOHEADER and frameFormat() builds the Frame layout. Both take the size,
 * depth and palette straight from the SourceFormat fields.
 */
#include "capture/core/Source.h"

#include <tyr/Frame.h>

namespace tyrCamControls {

tyr::BITMAPINFOHEADER SourceFormat::header() const {
    tyr::BITMAPINFOHEADER h;
    h.biWidth = width;
    h.biHeight = height; // positive: bottom row first
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(bitsPerPixel);
    h.biCompression = 0; // BI_RGB
    h.biSizeImage = static_cast<uint32_t>(imageBytes());
    // Only formats of 8 bits or fewer report a colour count, and it is the palette's actual
    // length. A 24-bit format reports 0 even if a palette is set.
    h.biClrUsed = bitsPerPixel <= 8 ? static_cast<uint32_t>(palette.size()) : 0;
    h.biClrImportant = 0;
    return h;
}

FrameFormat SourceFormat::frameFormat() const {
    FrameFormat format;
    format.width = width;
    format.height = height;
    format.bitsPerPixel = bitsPerPixel;
    // Each RGBQUAD becomes four bytes in the order blue, green, red, 0. A 256-entry palette
    // therefore gives 1024 bytes.
    for (const tyr::RGBQUAD& q : palette)
        format.palette.insert(format.palette.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
    return format;
}

} // namespace tyrCamControls
