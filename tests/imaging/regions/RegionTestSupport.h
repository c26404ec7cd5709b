/*
 * Builds a test image whose every pixel value can be recomputed from its coordinates, so region
 * tests can check what was read. patternImage fills an 8-bit buffer with (x + 10 * y) mod 256
 * using 1-based coordinates and a grey palette, and patternValue gives the expected value for any
 * pixel.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <tyr/SafeArray.h>
#include <tyr/Variant.h>
#include <tyr/ctyrImage.h>

// An 8-bit image whose pixel (X, Y) holds (X + 10 * Y) mod 256, grey palette.
inline std::shared_ptr<tyrImaging::ctyrImage> patternImage(int32_t width, int32_t height) {
    // Each row is padded to a multiple of 4 bytes, e.g. width 5 gives stride 8; the padding stays
    // 0.
    const int32_t stride = (width + 3) & ~3;
    std::vector<uint8_t> rows(size_t(stride) * size_t(height), 0);
    for (int32_t y = 1; y <= height; ++y)
        for (int32_t x = 1; x <= width; ++x) rows[size_t((y - 1) * stride + x - 1)] = uint8_t((x + 10 * y) & 0xFF);
    // 256 palette entries of 4 bytes each; the first three bytes of entry i are set to i and the
    // fourth stays 0, so each index maps to an equal-channel grey.
    std::vector<uint8_t> palette(1024, 0);
    for (int i = 0; i < 256; ++i)
        palette[size_t(i * 4)] = palette[size_t(i * 4 + 1)] = palette[size_t(i * 4 + 2)] = uint8_t(i);
    auto img = std::make_shared<tyrImaging::ctyrImage>();
    // The buffer is passed as height, then width, at 8 bits per pixel.
    img->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(rows)), height, width, 8,
                              tyr::Variant(tyr::SafeArray::fromBytes(palette)));
    return img;
}

inline int32_t patternValue(int32_t x, int32_t y) { return (x + 10 * y) & 0xFF; }
