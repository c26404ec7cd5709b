#include "capture/core/Source.h"

namespace tyrCamControls {

tyr::BITMAPINFOHEADER SourceFormat::header() const {
    tyr::BITMAPINFOHEADER h;
    h.biWidth = width;
    h.biHeight = height; // positive: bottom row first
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(bitsPerPixel);
    h.biCompression = 0; // BI_RGB
    h.biSizeImage = static_cast<uint32_t>(imageBytes());
    h.biClrUsed = bitsPerPixel <= 8 ? static_cast<uint32_t>(palette.size()) : 0;
    h.biClrImportant = 0;
    return h;
}

} // namespace tyrCamControls
