// Per-pixel maps of 8-bit rows: the histogram, thresholding and band
// segmentation.
#include <algorithm>
#include <cstring>

#include "imaging/image/kernels/Kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TYR_KERNELS_X86 1
#endif

namespace tyrImaging::kernels {

namespace {

void histogramPortable(const uint8_t* rows, int64_t stride, int32_t width, int32_t height, int32_t* counts) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rows + y * stride;
        for (int32_t x = 0; x < width; ++x) ++counts[row[x]];
    }
}

void mapPortable(uint8_t* rows, int64_t stride, int32_t width, int32_t height, const uint8_t (&map)[256]) {
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rows + y * stride;
        for (int32_t x = 0; x < width; ++x) row[x] = map[row[x]];
    }
}

// Eight banks of counters: consecutive equal bytes would otherwise wait on
// each other's increment.
void histogramBanked(const uint8_t* rows, int64_t stride, int32_t width, int32_t height, int32_t* counts) {
    // On the stack: a thread-local table in a shared library costs a lookup
    // of its address at every turn of the loop.
    alignas(64) uint32_t bank[8][256];
    std::memset(bank, 0, sizeof bank);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rows + y * stride;
        int32_t x = 0;
        for (; x + 16 <= width; x += 16) {
            uint64_t v, w;
            std::memcpy(&v, row + x, 8);
            std::memcpy(&w, row + x + 8, 8);
            for (int k = 0; k < 8; ++k) ++bank[k][(v >> (8 * k)) & 0xFF];
            for (int k = 0; k < 8; ++k) ++bank[k][(w >> (8 * k)) & 0xFF];
        }
        for (; x < width; ++x) ++bank[0][row[x]];
    }
    for (int i = 0; i < 256; ++i) {
        uint32_t sum = 0;
        for (int k = 0; k < 8; ++k) sum += bank[k][i];
        counts[i] += static_cast<int32_t>(sum);
    }
}

#if TYR_KERNELS_X86
// Keeps a byte where inBand holds, as `white` or as itself, and zeroes it elsewhere.
__attribute__((target("avx2"))) void bandAvx2(uint8_t* rows, int64_t stride, int32_t width, int32_t height, uint8_t lo,
                                              uint8_t hi, bool toWhite, uint8_t white, const uint8_t (&map)[256]) {
    const __m256i vlo = _mm256_set1_epi8(static_cast<char>(lo));
    const __m256i vhi = _mm256_set1_epi8(static_cast<char>(hi));
    const __m256i vwhite = _mm256_set1_epi8(static_cast<char>(white));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rows + y * stride;
        int32_t x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
            const __m256i in = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(p, vlo), p),
                                                _mm256_cmpeq_epi8(_mm256_min_epu8(p, vhi), p));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm256_and_si256(in, toWhite ? vwhite : p));
        }
        for (; x < width; ++x) row[x] = map[row[x]];
    }
}
#endif

} // namespace

void histogram(const uint8_t* rows, int64_t stride, int32_t width, int32_t height, int32_t* counts) {
    if (useFast()) return histogramBanked(rows, stride, width, height, counts);
    histogramPortable(rows, stride, width, height, counts);
}

void threshold(uint8_t* rows, int64_t stride, int32_t width, int32_t height, int32_t thresholdValue, uint8_t white) {
    uint8_t map[256];
    for (int32_t p = 0; p < 256; ++p) map[p] = p >= thresholdValue ? white : 0;
#if TYR_KERNELS_X86
    if (useAvx2()) {
        // p >= t for t <= 0 keeps every byte; past 255 none.
        if (thresholdValue > 255) {
            const uint8_t none = 1, all = 0;
            return bandAvx2(rows, stride, width, height, none, all, true, white, map);
        }
        return bandAvx2(rows, stride, width, height, static_cast<uint8_t>(std::max(thresholdValue, 0)), 255, true,
                        white, map);
    }
#endif
    mapPortable(rows, stride, width, height, map);
}

void segment(uint8_t* rows, int64_t stride, int32_t width, int32_t height, int32_t start, int32_t finish, bool toWhite,
             uint8_t white) {
    uint8_t map[256];
    for (int32_t p = 0; p < 256; ++p) {
        if (p > finish || p < start)
            map[p] = 0;
        else
            map[p] = toWhite ? white : static_cast<uint8_t>(p);
    }
#if TYR_KERNELS_X86
    if (useAvx2()) {
        const int32_t lo = std::max(start, 0), hi = std::min(finish, 255);
        // An empty band (lo > hi) keeps nothing: 1..0 is such a band.
        if (lo > hi || lo > 255 || hi < 0) return bandAvx2(rows, stride, width, height, 1, 0, toWhite, white, map);
        return bandAvx2(rows, stride, width, height, static_cast<uint8_t>(lo), static_cast<uint8_t>(hi), toWhite, white,
                        map);
    }
#endif
    mapPortable(rows, stride, width, height, map);
}

} // namespace tyrImaging::kernels
