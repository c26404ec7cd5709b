// Per-pixel maps of 8-bit rows: the histogram, thresholding and band
// segmentation.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/image/kernels/Kernels.h"
#include "imaging/image/kernels/Parallel.h"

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

// Adds the pair table into the 256 counts and leaves it zeroed for the
// next call. Entry (hi << 8 | lo) holds pairs of bytes lo and hi, whichever
// of them came first in memory: it counts once for hi and once for lo.
void foldPairs(uint32_t* pairs, int32_t* counts) {
    uint32_t lo[256] = {};
    for (int32_t hi = 0; hi < 256; ++hi) {
        uint32_t* line = pairs + hi * 256;
        uint32_t sum = 0;
        for (int32_t l = 0; l < 256; ++l) {
            sum += line[l];
            lo[l] += line[l];
        }
        std::memset(line, 0, 256 * sizeof(uint32_t));
        counts[hi] += static_cast<int32_t>(sum);
    }
    for (int32_t i = 0; i < 256; ++i) counts[i] += static_cast<int32_t>(lo[i]);
}

#if TYR_KERNELS_X86
// The same with the 256 column sums held in sixteen registers: one pass over
// the table, sixteen counters a step. A quarter of the time of the plain
// fold, which at 640x480 was a fifth of the whole count.
TYR_AVX512_INTRINSICS_BEGIN
__attribute__((target("avx2,avx512f"))) void foldPairsAvx512(uint32_t* pairs, int32_t* counts) {
    __m512i lo[16];
    for (__m512i& v : lo) v = _mm512_setzero_si512();
    const __m512i zero = _mm512_setzero_si512();
    for (int32_t hi = 0; hi < 256; ++hi) {
        uint32_t* line = pairs + hi * 256;
        __m512i sum = zero;
#pragma GCC unroll 16
        for (int32_t k = 0; k < 16; ++k) {
            const __m512i v = _mm512_loadu_si512(line + 16 * k);
            lo[k] = _mm512_add_epi32(lo[k], v);
            sum = _mm512_add_epi32(sum, v);
            _mm512_storeu_si512(line + 16 * k, zero);
        }
        counts[hi] += _mm512_reduce_add_epi32(sum);
    }
#pragma GCC unroll 16
    for (int32_t k = 0; k < 16; ++k) {
        int32_t* at = counts + 16 * k;
        _mm512_storeu_si512(at, _mm512_add_epi32(_mm512_loadu_si512(at), lo[k]));
    }
}
TYR_AVX512_INTRINSICS_END
#endif

// Counts pairs of neighbouring bytes, one increment for two pixels, into a
// table of 65536 counters, and folds the table into the 256 counts at the
// end (each pair counts its first byte and its second). A count is a load, an
// add and a store, and pixels of a scene are alike enough that the table's
// hot part stays in the first-level cache, so half the increments is close
// to half the time. A run of 32 equal bytes is counted at once: in a flat
// part of a picture every pair would otherwise wait on the increment of the
// one before it. Rows y0 .. y1 - 1 are counted, added to counts.
void histogramPairs(const uint8_t* rows, int64_t stride, int32_t width, int32_t y0, int32_t y1, int32_t* counts) {
    // Per thread and kept: 256 KB is too much for the stack of a worker
    // thread, and allocating it at each call costs page faults. The fold
    // leaves it zeroed for the next call.
    static thread_local std::unique_ptr<uint32_t[]> held;
    if (!held) held = std::make_unique<uint32_t[]>(65536);
    uint32_t* const pairs = held.get();
    uint32_t single[256] = {};
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* p = rows + y * stride;
        int32_t x = 0;
        for (; x + 32 <= width; x += 32) {
            uint64_t a, b, c, d;
            std::memcpy(&a, p + x, 8);
            std::memcpy(&b, p + x + 8, 8);
            std::memcpy(&c, p + x + 16, 8);
            std::memcpy(&d, p + x + 24, 8);
            if (((a ^ b) | (a ^ c) | (a ^ d) | (a ^ std::rotr(a, 8))) == 0) {
                single[p[x]] += 32;
                continue;
            }
            for (int32_t k = 0; k < 32; k += 8) {
                uint16_t e, f, g, h;
                std::memcpy(&e, p + x + k, 2);
                std::memcpy(&f, p + x + k + 2, 2);
                std::memcpy(&g, p + x + k + 4, 2);
                std::memcpy(&h, p + x + k + 6, 2);
                ++pairs[e];
                ++pairs[f];
                ++pairs[g];
                ++pairs[h];
            }
        }
        for (; x < width; ++x) ++single[p[x]];
    }
#if TYR_KERNELS_X86
    if (useAvx512Bw())
        foldPairsAvx512(pairs, counts);
    else
#endif
        foldPairs(pairs, counts);
    for (int32_t i = 0; i < 256; ++i) counts[i] += static_cast<int32_t>(single[i]);
}

#if TYR_KERNELS_X86
// Keeps a byte where it lies in lo..hi, as `white` or as itself, and zeroes
// it elsewhere; the bytes past the last whole vector go through the map.
__attribute__((target("avx2"))) void bandSpanAvx2(uint8_t* p, int64_t n, uint8_t lo, uint8_t hi, bool toWhite,
                                                  uint8_t white, const uint8_t (&map)[256]) {
    const __m256i vlo = _mm256_set1_epi8(static_cast<char>(lo));
    const __m256i vhi = _mm256_set1_epi8(static_cast<char>(hi));
    const __m256i vwhite = _mm256_set1_epi8(static_cast<char>(white));
    int64_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x));
        const __m256i in = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(v, vlo), v),
                                            _mm256_cmpeq_epi8(_mm256_min_epu8(v, vhi), v));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + x), _mm256_and_si256(in, toWhite ? vwhite : v));
    }
    for (; x < n; ++x) p[x] = map[p[x]];
}

// The same, 64 bytes a step, the tail under a mask.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void bandSpanAvx512(uint8_t* p, int64_t n, uint8_t lo,
                                                                              uint8_t hi, bool toWhite, uint8_t white) {
    const __m512i vlo = _mm512_set1_epi8(static_cast<char>(lo));
    const __m512i vhi = _mm512_set1_epi8(static_cast<char>(hi));
    const __m512i vwhite = _mm512_set1_epi8(static_cast<char>(white));
    int64_t x = 0;
    for (; x + 64 <= n; x += 64) {
        const __m512i v = _mm512_loadu_si512(p + x);
        const __mmask64 in = _mm512_cmpge_epu8_mask(v, vlo) & _mm512_cmple_epu8_mask(v, vhi);
        _mm512_storeu_si512(p + x, _mm512_maskz_mov_epi8(in, toWhite ? vwhite : v));
    }
    if (x < n) {
        const __mmask64 tail = (uint64_t(1) << (n - x)) - 1; // n - x is 1 .. 63
        const __m512i v = _mm512_maskz_loadu_epi8(tail, p + x);
        const __mmask64 in = _mm512_cmpge_epu8_mask(v, vlo) & _mm512_cmple_epu8_mask(v, vhi);
        _mm512_mask_storeu_epi8(p + x, tail, _mm512_maskz_mov_epi8(in, toWhite ? vwhite : v));
    }
}

// Rows y0 .. y1 - 1 through the band; rows without filler bytes are one span.
void bandRows(uint8_t* rows, int64_t stride, int32_t width, int32_t y0, int32_t y1, uint8_t lo, uint8_t hi,
              bool toWhite, uint8_t white, const uint8_t (&map)[256]) {
    const bool wide = useAvx512Bw();
    const bool oneSpan = stride == width;
    const int64_t n = oneSpan ? int64_t(width) * (y1 - y0) : width;
    for (int32_t y = y0; y < (oneSpan ? y0 + 1 : y1); ++y) {
        uint8_t* row = rows + y * stride;
        if (wide)
            bandSpanAvx512(row, n, lo, hi, toWhite, white);
        else
            bandSpanAvx2(row, n, lo, hi, toWhite, white, map);
    }
}

void band(uint8_t* rows, int64_t stride, int32_t width, int32_t height, uint8_t lo, uint8_t hi, bool toWhite,
          uint8_t white, const uint8_t (&map)[256]) {
    const int32_t parts = partsFor(int64_t(width) * height, height);
    runParts(parts, [&](int32_t part) {
        bandRows(rows, stride, width, partStart(part, parts, height), partStart(part + 1, parts, height), lo, hi,
                 toWhite, white, map);
    });
}
#endif

} // namespace

void histogram(const uint8_t* rows, int64_t stride, int32_t width, int32_t height, int32_t* counts) {
    if (!useFast()) return histogramPortable(rows, stride, width, height, counts);
    // Large images count bands of rows on the threads, each into counts of
    // its own, added in band order. Every band folds a table of its own, so
    // the bands are fewer than for the other operations: two per thread.
    const int32_t parts = partsFor(int64_t(width) * height, height, 1, kSplitFrom, 2);
    if (parts == 1) return histogramPairs(rows, stride, width, 0, height, counts);
    std::vector<std::array<int32_t, 256>> partial{std::size_t(parts)};
    runParts(parts, [&](int32_t part) {
        std::array<int32_t, 256>& mine = partial[std::size_t(part)];
        mine.fill(0);
        histogramPairs(rows, stride, width, partStart(part, parts, height), partStart(part + 1, parts, height),
                       mine.data());
    });
    for (const std::array<int32_t, 256>& band : partial)
        for (int32_t i = 0; i < 256; ++i) counts[i] += band[i];
}

void threshold(uint8_t* rows, int64_t stride, int32_t width, int32_t height, int32_t thresholdValue, uint8_t white) {
    uint8_t map[256];
    for (int32_t p = 0; p < 256; ++p) map[p] = p >= thresholdValue ? white : 0;
#if TYR_KERNELS_X86
    if (useAvx2()) {
        // p >= t for t <= 0 keeps every byte; past 255 none.
        if (thresholdValue > 255) {
            const uint8_t none = 1, all = 0;
            return band(rows, stride, width, height, none, all, true, white, map);
        }
        return band(rows, stride, width, height, static_cast<uint8_t>(std::max(thresholdValue, 0)), 255, true, white,
                    map);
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
        if (lo > hi || lo > 255 || hi < 0) return band(rows, stride, width, height, 1, 0, toWhite, white, map);
        return band(rows, stride, width, height, static_cast<uint8_t>(lo), static_cast<uint8_t>(hi), toWhite, white,
                    map);
    }
#endif
    mapPortable(rows, stride, width, height, map);
}

} // namespace tyrImaging::kernels
