#pragma once
// Device-independent bitmap structures, laid out byte for byte as in bitmap
// files and in-memory DIBs (little-endian).
#include <cstdint>

#include <tyr/Export.h>

namespace tyr {

#pragma pack(push, 1)
/// The 14-byte header at the start of a bitmap file.
struct TYR_EXPORT BITMAPFILEHEADER {
    uint16_t bfType = 0x4D42; ///< File signature "BM".
    uint32_t bfSize = 0;      ///< Size of the file in bytes.
    uint16_t bfReserved1 = 0; ///< Reserved, 0.
    uint16_t bfReserved2 = 0; ///< Reserved, 0.
    uint32_t bfOffBits = 0;   ///< Offset of the pixel rows from the start of the file.
};
#pragma pack(pop)

/// The 40-byte header that describes a device-independent bitmap.
struct TYR_EXPORT BITMAPINFOHEADER {
    uint32_t biSize = 40;        ///< Size of this header in bytes.
    int32_t biWidth = 0;         ///< Width in pixels.
    int32_t biHeight = 0;        ///< Height in pixels; positive for bottom-up rows.
    uint16_t biPlanes = 1;       ///< Colour planes, always 1.
    uint16_t biBitCount = 0;     ///< Bits per pixel: 1, 4, 8, 16, 24 or 32.
    uint32_t biCompression = 0;  ///< 0 for uncompressed rows; 1 and 2 for run-length encoded 8- and 4-bit rows.
    uint32_t biSizeImage = 0;    ///< Size of the pixel rows in bytes (may be 0 when uncompressed).
    int32_t biXPelsPerMeter = 0; ///< Horizontal resolution.
    int32_t biYPelsPerMeter = 0; ///< Vertical resolution.
    uint32_t biClrUsed = 0;      ///< Colour-table entries used; 0 means all 2^biBitCount.
    uint32_t biClrImportant = 0; ///< Colour-table entries that matter; 0 means all.
};

/// One colour-table entry.
struct TYR_EXPORT RGBQUAD {
    uint8_t rgbBlue = 0;     ///< Blue intensity.
    uint8_t rgbGreen = 0;    ///< Green intensity.
    uint8_t rgbRed = 0;      ///< Red intensity.
    uint8_t rgbReserved = 0; ///< Reserved, 0.
};

/// Bytes of one stored row of a device-independent bitmap: width pixels of
/// bitsPerPixel bits, rounded up to whole 32-bit words. Computed in 64 bits, so
/// it is exact for every 32-bit width and depth; 0 for a width or depth below 1.
constexpr int64_t dibRowBytes(int32_t width, int32_t bitsPerPixel) noexcept {
    if (width <= 0 || bitsPerPixel <= 0) return 0;
    return (int64_t(width) * bitsPerPixel + 31) / 32 * 4;
}

static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(RGBQUAD) == 4);

} // namespace tyr
