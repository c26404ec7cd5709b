#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "imaging/image/BufferRows.h"
#include "imaging/image/kernels/Kernels.h"
#include "imaging/image/kernels/Parallel.h"
#include <tyr/Nearest.h>
#include <tyr/ctyrImage.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define TYR_KERNELS_X86 1
#endif

namespace tyrImaging {

namespace {

// The hue scale's full turn, deliberately not 2*pi: the published grey values
// of every hue depend on it.
constexpr double kHueTurn = 6.283;

// The luminance rule's value before rounding.
double luminanceValue(int32_t r, int32_t g, int32_t b) {
    const double v = 0.587 * g + 0.299 * r;
    return v + 0.114 * b;
}

uint8_t luminance(int32_t r, int32_t g, int32_t b) {
    return static_cast<uint8_t>(tyr::nearest(luminanceValue(r, g, b)));
}

uint8_t saturationOf(int32_t m, int32_t s) {
    if (s == 0) return 0;
    return static_cast<uint8_t>(tyr::nearest((1.0 - static_cast<double>(m) / s) * 255.0));
}

uint8_t saturation(int32_t r, int32_t g, int32_t b) { return saturationOf(std::max({r, g, b}), r + g + b); }

uint8_t hue(int32_t r, int32_t g, int32_t b, double quarterTurn) {
    if (r == g && g == b) return 0;
    const int32_t n = tyr::nearest((2 * r - g - b) * 0.5);
    // Never 0 here: it is half the sum of the squared pairwise differences.
    const int32_t d = (g - b) * (r - b) + (r - g) * (r - g);
    const double t = n / std::sqrt(static_cast<double>(d));
    // arccos(t), by the arctangent identity; |t| >= 1 counts as angle 0.
    const double rest = 1.0 - t * t;
    const double theta = rest <= 0.0 ? 0.0 : std::atan(-t / std::sqrt(rest)) + quarterTurn;
    const double h = g > b ? theta : kHueTurn - theta;
    return static_cast<uint8_t>(tyr::nearest(h / kHueTurn * 255.0));
}

// Bytes past the end of each table, so that a vector path may read a table
// entry as the low byte of a 32-bit word.
constexpr std::size_t kTablePadding = 3;

// Hue depends on R, G and B only through a = R - B and c = G - B (2R - G - B
// is 2a - c, d is c*a + (a - c)^2, G > B is c > 0), so one table of the
// 511 x 511 differences, each entry computed by the very same formula, gives
// every colour's byte. Saturation depends only on the largest channel and the
// channel sum. Both tables are built once, on first use.
const std::vector<uint8_t>& hueTable() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(511 * 511 + kTablePadding);
        const double quarterTurn = 2.0 * std::atan(1.0);
        for (int32_t a = -255; a <= 255; ++a)
            for (int32_t c = -255; c <= 255; ++c)
                t[std::size_t((a + 255) * 511 + (c + 255))] = hue(a, c, 0, quarterTurn);
        return t;
    }();
    return table;
}

const std::vector<uint8_t>& saturationTable() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(256 * 766 + kTablePadding);
        for (int32_t m = 0; m <= 255; ++m)
            for (int32_t sum = 0; sum <= 765; ++sum) t[std::size_t(m * 766 + sum)] = saturationOf(m, sum);
        return t;
    }();
    return table;
}

#if TYR_KERNELS_X86
// Luminance by fixed point. The exact value is v / 1000 with v = 587 G +
// 299 R + 114 B, an integer; unless v ends in 500 the double formula lands
// within 1e-13 of v / 1000, far from any rounding boundary, so its byte is
// floor(w / 1000) with w = v + 500. In 16-bit lanes: w = 8 hi + lo with
// hi = 73 G + 37 R + 14 B and lo = 3 G + 3 R + 2 B + 500 (both from byte
// products, vpmaddubsw), y = floor(w / 8) = hi + (lo >> 3) stays below 31938,
// and floor(y / 125) is t >> 7 with t = (2y * 33555) >> 16; the low seven bits
// of t are 0 exactly when 125 divides y. A pixel with w divisible by 1000 (lo
// divisible by 8 and those bits 0) is half-way: its byte is settled by the
// rule's own double value (halfWayLuminance). Each group is read whole before
// its bytes are stored, so `out` may lie at or before `in` (same buffer).

// A half-way pixel: the exact value is q - 1/2, q = w / 1000. The rule's
// double lands within 1e-13 of it; below rounds down, above rounds up, and on
// it goes to the even neighbour, as tyr::nearest rounds.
uint8_t halfWayLuminance(const uint8_t* bgr) {
    const int32_t b = bgr[0], g = bgr[1], r = bgr[2];
    const int32_t q = (587 * g + 299 * r + 114 * b + 500) / 1000;
    const double value = luminanceValue(r, g, b), half = q - 0.5;
    return static_cast<uint8_t>(value > half ? q : (value < half ? q - 1 : q - (q & 1)));
}

// Bytes of `count` pixels with their half-way pixels (bit j * spacing of
// `ties` for pixel j) settled, then copied to out: read before written.
void settleHalfWays(const uint8_t* in, uint64_t ties, int spacing, uint8_t* group, uint8_t* out, int32_t count) {
    for (uint64_t t = ties; t; t &= t - 1) {
        const int j = __builtin_ctzll(t) / spacing;
        group[j] = halfWayLuminance(in + 3 * j);
    }
    std::memcpy(out, group, std::size_t(count));
}

struct LuminanceAvx2 {
    __m256i pickGR[2], pickB[2], hiGR, hiB, loGR, loB, half, seven, reciprocal, low7;

    __attribute__((target("avx2"))) LuminanceAvx2() {
        // Sixteen pixels (48 bytes) come in as a = bytes 0-15 | 24-39 and
        // b = bytes 8-23 | 32-47: each lane's pixels 0-4 from a, 5-7 from b.
        // pickGR makes the words (G, R) of each pixel, pickB the words (B, 0).
        alignas(32) int8_t gr[2][32], bl[2][32];
        for (int lane = 0; lane < 2; ++lane)
            for (int k = 0; k < 8; ++k) {
                const int o = 16 * lane + 2 * k, fromA = k <= 4 ? 3 * k : -1, fromB = k <= 4 ? -1 : 3 * k - 8;
                gr[0][o] = static_cast<int8_t>(fromA < 0 ? -1 : fromA + 1);
                gr[0][o + 1] = static_cast<int8_t>(fromA < 0 ? -1 : fromA + 2);
                gr[1][o] = static_cast<int8_t>(fromB < 0 ? -1 : fromB + 1);
                gr[1][o + 1] = static_cast<int8_t>(fromB < 0 ? -1 : fromB + 2);
                bl[0][o] = static_cast<int8_t>(fromA);
                bl[1][o] = static_cast<int8_t>(fromB);
                bl[0][o + 1] = bl[1][o + 1] = -1;
            }
        for (int s = 0; s < 2; ++s) {
            pickGR[s] = _mm256_load_si256(reinterpret_cast<const __m256i*>(gr[s]));
            pickB[s] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bl[s]));
        }
        hiGR = _mm256_set1_epi16(73 | (37 << 8));
        hiB = _mm256_set1_epi16(14);
        loGR = _mm256_set1_epi16(3 | (3 << 8));
        loB = _mm256_set1_epi16(2);
        half = _mm256_set1_epi16(500);
        seven = _mm256_set1_epi16(7);
        reciprocal = _mm256_set1_epi16(static_cast<int16_t>(33555));
        low7 = _mm256_set1_epi16(127);
    }

    // Sixteen pixels from p: their bytes as words, and a bit per half-way
    // pixel (bit 2j for pixel j).
    __attribute__((target("avx2"))) __m256i sixteen(const uint8_t* p, uint32_t& ties) const {
        const __m256i a =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)), 1);
        const __m256i b =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 1);
        const __m256i gr = _mm256_or_si256(_mm256_shuffle_epi8(a, pickGR[0]), _mm256_shuffle_epi8(b, pickGR[1]));
        const __m256i bl = _mm256_or_si256(_mm256_shuffle_epi8(a, pickB[0]), _mm256_shuffle_epi8(b, pickB[1]));
        const __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(gr, hiGR), _mm256_maddubs_epi16(bl, hiB));
        const __m256i lo =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(gr, loGR), _mm256_maddubs_epi16(bl, loB)), half);
        const __m256i y = _mm256_add_epi16(hi, _mm256_srli_epi16(lo, 3));
        const __m256i t = _mm256_mulhi_epu16(_mm256_add_epi16(y, y), reciprocal);
        const __m256i tie = _mm256_cmpeq_epi16(_mm256_or_si256(_mm256_and_si256(lo, seven), _mm256_and_si256(t, low7)),
                                               _mm256_setzero_si256());
        ties = static_cast<uint32_t>(_mm256_movemask_epi8(tie));
        return _mm256_srli_epi16(t, 7);
    }
};

__attribute__((target("avx2"))) void luminanceRowAvx2(const LuminanceAvx2& k, const uint8_t* in, uint8_t* out,
                                                      int32_t width) {
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t* p = in + 3 * x;
        uint32_t ties0 = 0, ties1 = 0;
        const __m256i q0 = k.sixteen(p, ties0), q1 = k.sixteen(p + 48, ties1);
        // The pack interleaves the lanes; the permute restores pixel order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(q0, q1), 0xD8);
        if (!(ties0 | ties1)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
            continue;
        }
        alignas(32) uint8_t group[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(group), bytes);
        settleHalfWays(p, ties0 | (uint64_t(ties1) << 32), 2, group, out + x, 32);
    }
    // The last pixels go through a copy, so the group's loads stay inside it.
    while (x < width) {
        const int32_t n = std::min(width - x, 16);
        alignas(16) uint8_t copy[48] = {};
        std::memcpy(copy, in + 3 * x, std::size_t(3 * n));
        uint32_t ties = 0;
        const __m256i q = k.sixteen(copy, ties);
        alignas(16) uint8_t group[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(group),
                        _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(q, q), 0x08)));
        settleHalfWays(copy, ties & ((uint64_t(1) << (2 * n)) - 1), 2, group, out + x, n);
        x += n;
    }
}

#define TYR_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))

// The same arithmetic on 32 pixels a vector: one two-table byte permute
// (vpermt2b) gathers the (G, R) words of 32 pixels from 96 bytes, another the
// (B, 1) words, whose constant byte carries the 500 into hi and lo:
// hi = 73 G + 37 R + 14 B + 62, lo = 3 G + 3 R + 2 B + 4, 8 hi + lo = w.
struct LuminanceAvx512 {
    __m512i pickGR, pickB, hiGR, hiB, loGR, loB, reciprocal, seven, low7;

    TYR_TARGET_AVX512 LuminanceAvx512() {
        // The tables are bytes 0-63 (indices 0-63) and bytes 32-95 (64-127).
        alignas(64) int8_t gr[64], bl[64];
        auto at = [](int offset) { return static_cast<int8_t>(offset < 64 ? offset : offset + 32); };
        for (int k = 0; k < 32; ++k) {
            gr[2 * k] = at(3 * k + 1);
            gr[2 * k + 1] = at(3 * k + 2);
            bl[2 * k] = at(3 * k);
            bl[2 * k + 1] = 1; // not permuted: the index itself is the byte
        }
        pickGR = _mm512_load_si512(gr);
        pickB = _mm512_load_si512(bl);
        hiGR = _mm512_set1_epi16(73 | (37 << 8));
        hiB = _mm512_set1_epi16(14 | (62 << 8));
        loGR = _mm512_set1_epi16(3 | (3 << 8));
        loB = _mm512_set1_epi16(2 | (4 << 8));
        reciprocal = _mm512_set1_epi16(static_cast<int16_t>(33555));
        seven = _mm512_set1_epi16(7);
        low7 = _mm512_set1_epi16(127);
    }

    // Thirty-two pixels from the bytes 0-63 and 32-95 of a group: their bytes
    // as words, and a bit per half-way pixel.
    TYR_TARGET_AVX512 __m512i thirtyTwo(__m512i first, __m512i second, __mmask32& ties) const {
        const __m512i gr = _mm512_permutex2var_epi8(first, pickGR, second);
        const __m512i bl = _mm512_mask2_permutex2var_epi8(first, pickB, 0x5555555555555555ull, second);
        const __m512i hi = _mm512_add_epi16(_mm512_maddubs_epi16(gr, hiGR), _mm512_maddubs_epi16(bl, hiB));
        const __m512i lo = _mm512_add_epi16(_mm512_maddubs_epi16(gr, loGR), _mm512_maddubs_epi16(bl, loB));
        const __m512i y = _mm512_add_epi16(hi, _mm512_srli_epi16(lo, 3));
        const __m512i t = _mm512_mulhi_epu16(_mm512_add_epi16(y, y), reciprocal);
        ties = _mm512_mask_testn_epi16_mask(_mm512_testn_epi16_mask(lo, seven), t, low7);
        return _mm512_srli_epi16(t, 7);
    }
};

TYR_TARGET_AVX512 void luminanceRowAvx512(const LuminanceAvx512& k, const uint8_t* in, uint8_t* out, int32_t width) {
    int32_t x = 0;
    for (; x + 64 <= width; x += 64) {
        const uint8_t* p = in + 3 * x;
        __mmask32 ties0, ties1;
        const __m512i q0 = k.thirtyTwo(_mm512_loadu_si512(p), _mm512_loadu_si512(p + 32), ties0);
        const __m512i q1 = k.thirtyTwo(_mm512_loadu_si512(p + 96), _mm512_loadu_si512(p + 128), ties1);
        // The pack interleaves 128-bit lanes; the permute restores pixel order.
        // (The zero-masked forms: GCC 12 warns about the others' undefined source.)
        const __m512i bytes = _mm512_maskz_permutexvar_epi64(0xFF, _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
                                                             _mm512_packus_epi16(q0, q1));
        const uint64_t ties = ties0 | (uint64_t(ties1) << 32);
        if (!ties) {
            _mm512_storeu_si512(out + x, bytes);
            continue;
        }
        alignas(64) uint8_t group[64];
        _mm512_store_si512(group, bytes);
        settleHalfWays(p, ties, 1, group, out + x, 64);
    }
    // The rest, up to 32 pixels at a time, with masked loads and stores that
    // touch only the row's own bytes.
    for (; x < width; x += 32) {
        const uint8_t* p = in + 3 * x;
        const int32_t n = std::min(width - x, 32), bytesIn = 3 * n;
        auto lowBits = [](int32_t count) { return count >= 64 ? ~__mmask64(0) : (__mmask64(1) << count) - 1; };
        const __mmask32 keep = static_cast<__mmask32>(lowBits(n));
        __mmask32 ties;
        const __m512i words =
            k.thirtyTwo(_mm512_maskz_loadu_epi8(lowBits(bytesIn), p),
                        _mm512_maskz_loadu_epi8(bytesIn > 32 ? lowBits(bytesIn - 32) : 0, p + 32), ties);
        const __m256i bytes = _mm512_maskz_cvtepi16_epi8(~__mmask32(0), words);
        ties &= keep;
        if (!ties) {
            _mm256_mask_storeu_epi8(out + x, keep, bytes);
            continue;
        }
        alignas(32) uint8_t group[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(group), bytes);
        settleHalfWays(p, ties, 1, group, out + x, n);
    }
}
#endif

#if TYR_KERNELS_X86
// The table index of each pixel of a row, sixteen pixels a step: the bytes
// of blue, green and red gathered from 48 bytes by vpermb, the index computed
// in 32-bit lanes, and the sixteen table bytes fetched by one gather (four
// bytes from each index; the tables carry kTablePadding bytes past their end
// for it) and narrowed to bytes. The group's 48 bytes are read before its 16
// are written, and the written bytes lie before every pixel not yet read, so
// converting a row over its own bytes stays right.
TYR_AVX512_INTRINSICS_BEGIN
template <bool Hue>
TYR_TARGET_AVX512 inline __m128i tableSixteen(const uint8_t* table, __m512i bytes, __m512i gather, __m512i k255,
                                              __m512i rowLength) {
    const __m512i planes = _mm512_permutexvar_epi8(gather, bytes);
    const __m512i b = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(planes));
    const __m512i g = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(planes, 1));
    const __m512i r = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(planes, 2));
    __m512i at;
    if constexpr (Hue) // (R - B + 255) * 511 + (G - B + 255)
        at = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_add_epi32(_mm512_sub_epi32(r, b), k255), rowLength),
                              _mm512_add_epi32(_mm512_sub_epi32(g, b), k255));
    else // max(R, G, B) * 766 + (R + G + B)
        at = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_max_epi32(_mm512_max_epi32(r, g), b), rowLength),
                              _mm512_add_epi32(_mm512_add_epi32(r, g), b));
    const __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ~__mmask16(0), at, table, 1);
    return _mm512_cvtepi32_epi8(words); // the low byte of each is the entry
}

template <bool Hue>
TYR_TARGET_AVX512 void tableRowAvx512(const uint8_t* table, const uint8_t* in, uint8_t* out, int32_t width) {
    alignas(64) uint8_t order[64];
    for (int k = 0; k < 16; ++k) {
        order[k] = uint8_t(3 * k);          // blue
        order[16 + k] = uint8_t(3 * k + 1); // green
        order[32 + k] = uint8_t(3 * k + 2); // red
        order[48 + k] = 0;
    }
    const __m512i gather = _mm512_load_si512(order);
    const __m512i k255 = _mm512_set1_epi32(255);
    const __m512i rowLength = _mm512_set1_epi32(Hue ? 511 : 766);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m512i bytes = _mm512_maskz_loadu_epi8(__mmask64(0xFFFFFFFFFFFFull), in + 3 * x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), tableSixteen<Hue>(table, bytes, gather, k255, rowLength));
    }
    if (x < width) {
        // The last pixels under a mask: only the row's own bytes are read and written.
        const int32_t n = width - x;
        const __m512i bytes = _mm512_maskz_loadu_epi8((__mmask64(1) << (3 * n)) - 1, in + 3 * x);
        const __m128i values = tableSixteen<Hue>(table, bytes, gather, k255, rowLength);
        _mm_mask_storeu_epi8(out + x, static_cast<__mmask16>((1u << n) - 1), values);
    }
}
TYR_AVX512_INTRINSICS_END
#endif

// Whether a rule has a faster exact form on this processor; the others take
// the plain loop.
bool hasFastForm(tyrImgConvertColor plane) {
    switch (plane) {
#if TYR_KERNELS_X86
    case tyrImgConvertGrayLuminance: return kernels::useAvx2();
#endif
    case tyrImgConvertHue:
    case tyrImgConvertSaturation: return true;
    default: return false;
    }
}

// Rows y0 .. y1 - 1 by a rule's faster form, read from `from` and written to
// `to` (which may be `from`: rows are walked in the same order as the plain
// loop's, so its in-place argument holds).
void convertRowsFast(const uint8_t* from, int64_t oldStride, uint8_t* to, int64_t newStride, int32_t width, int32_t y0,
                     int32_t y1, tyrImgConvertColor plane) {
    switch (plane) {
    case tyrImgConvertGrayLuminance:
#if TYR_KERNELS_X86
        if (kernels::useAvx512Vbmi()) {
            const LuminanceAvx512 k;
            for (int32_t y = y0; y < y1; ++y) luminanceRowAvx512(k, from + y * oldStride, to + y * newStride, width);
        } else {
            const LuminanceAvx2 k;
            for (int32_t y = y0; y < y1; ++y) luminanceRowAvx2(k, from + y * oldStride, to + y * newStride, width);
        }
#endif
        return;
    case tyrImgConvertHue: {
        const uint8_t* table = hueTable().data();
#if TYR_KERNELS_X86
        if (kernels::useAvx512Vbmi()) {
            for (int32_t y = y0; y < y1; ++y)
                tableRowAvx512<true>(table, from + y * oldStride, to + y * newStride, width);
            return;
        }
#endif
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* in = from + y * oldStride;
            uint8_t* out = to + y * newStride;
            for (int32_t x = 0; x < width; ++x, in += 3) {
                const int32_t b = in[0];
                out[x] = table[(in[2] - b + 255) * 511 + (in[1] - b + 255)];
            }
        }
        return;
    }
    case tyrImgConvertSaturation: {
        const uint8_t* table = saturationTable().data();
#if TYR_KERNELS_X86
        if (kernels::useAvx512Vbmi()) {
            for (int32_t y = y0; y < y1; ++y)
                tableRowAvx512<false>(table, from + y * oldStride, to + y * newStride, width);
            return;
        }
#endif
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* in = from + y * oldStride;
            uint8_t* out = to + y * newStride;
            for (int32_t x = 0; x < width; ++x, in += 3) {
                const int32_t b = in[0], g = in[1], r = in[2];
                out[x] = table[std::max({r, g, b}) * 766 + (r + g + b)];
            }
        }
        return;
    }
    default: return;
    }
}

// Rows by a rule's faster form, over the processors for large images when
// in and out are separate buffers. In place, the rows are walked in order
// by one thread: a later part's results would land on pixels of earlier
// rows that another part may not have read yet.
bool convertFast(const uint8_t* in, int64_t inStride, uint8_t* out, int64_t outStride, int32_t width, int32_t height,
                 tyrImgConvertColor plane) {
    if (!hasFastForm(plane)) return false;
    const int32_t parts = in == out ? 1 : kernels::partsFor(int64_t(width) * height, height, 8);
    if (parts <= 1) {
        convertRowsFast(in, inStride, out, outStride, width, 0, height, plane);
        return true;
    }
    if (plane == tyrImgConvertHue) hueTable();
    if (plane == tyrImgConvertSaturation) saturationTable();
    kernels::runParts(parts, [&](int32_t part) {
        convertRowsFast(in, inStride, out, outStride, width, kernels::partStart(part, parts, height),
                        kernels::partStart(part + 1, parts, height), plane);
    });
    return true;
}

// Reduces height rows of width 24-bit pixels to a byte each. In and out may be
// one buffer as long as every output row starts at or before its input row:
// each write then lands at or before the bytes still to be read (a pixel
// shrinks from three bytes to one), so the rows are walked in order.
void reduceRows(const uint8_t* inRows, int64_t inStride, uint8_t* outRows, int64_t outStride, int32_t width,
                int32_t height, tyrImgConvertColor plane) {
    if (kernels::useFast() && convertFast(inRows, inStride, outRows, outStride, width, height, plane)) return;
    const double quarterTurn = 2.0 * std::atan(1.0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = inRows + y * inStride;
        uint8_t* out = outRows + y * outStride;
        for (int32_t x = 0; x < width; ++x, in += 3) {
            const int32_t b = in[0], g = in[1], r = in[2];
            uint8_t v;
            switch (plane) {
            case tyrImgConvertGrayLuminance: v = luminance(r, g, b); break;
            case tyrImgConvertGreen: v = static_cast<uint8_t>(g); break;
            case tyrImgConvertBlue: v = static_cast<uint8_t>(b); break;
            case tyrImgConvertHue: v = hue(r, g, b, quarterTurn); break;
            case tyrImgConvertSaturation: v = saturation(r, g, b); break;
            case tyrImgConvertIntensity: v = static_cast<uint8_t>((r + g + b) / 3); break;
            default: v = static_cast<uint8_t>(r); break;
            }
            out[x] = v;
        }
    }
}

} // namespace

bool ctyrImage::ConvertTo256Colors(tyrImgConvertColor lColorPlane) {
    // Only 24-bit pixels have the blue, green and red bytes the rules read; an
    // empty image or an unknown depth has nothing to convert either.
    if (mBitsPerPixel != 24) {
        LastErrorString = "ConvertTo256Colors only works with 24 bit color images only.";
        return false;
    }
    // Only a half-failed load leaves a 24-bit image whose rows the data does not
    // hold; the validity check's message says what is wrong.
    if (!HasImageData()) return false;

    const int64_t oldStride = RowBytes(mImageWidth, 24);
    const int64_t newStride = RowBytes(mImageWidth, 8);
    const int64_t size = newStride * mImageHeight;
    uint8_t* data = pixels();
    if (kernels::useFast() && hasFastForm(lColorPlane) &&
        kernels::partsFor(int64_t(mImageWidth) * mImageHeight, mImageHeight, 8) > 1) {
        // A large image is reduced on the threads into storage of its own
        // (the grey storage the last conversion set aside, when it fits),
        // and the colour rows are set aside for the next frame. The filler
        // bytes after each row are those that reducing in place leaves: the
        // colour rows' bytes at the same places.
        if (!isPixelStorageOf(mSpareData, size)) mSpareData = tyr::SafeArray::bytes(size);
        uint8_t* grey = mSpareData.byteData();
        reduceRows(data, oldStride, grey, newStride, mImageWidth, mImageHeight, lColorPlane);
        if (newStride > mImageWidth)
            for (int64_t y = 0; y < mImageHeight; ++y)
                std::memcpy(grey + y * newStride + mImageWidth, data + y * newStride + mImageWidth,
                            std::size_t(newStride - mImageWidth));
        std::swap(mImageData, mSpareData);
    } else {
        reduceRows(data, oldStride, data, newStride, mImageWidth, mImageHeight, lColorPlane);
        mImageData.shrink(static_cast<std::size_t>(size));
    }

    mBitsPerPixel = 8;
    mRowLength = static_cast<int32_t>(newStride);
    tyr::BITMAPINFOHEADER& h = mInfo256.bmiHeader;
    h.biSize = 40;
    h.biWidth = mImageWidth;
    h.biHeight = mImageHeight;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biCompression = 0;
    h.biSizeImage = static_cast<uint32_t>(size);
    for (int i = 0; i < 256; ++i) {
        tyr::RGBQUAD& q = mInfo256.bmiColors[i];
        q.rgbBlue = q.rgbGreen = q.rgbRed = static_cast<uint8_t>(i);
    }

    raiseNewImageData();
    return true;
}

bool ctyrImage::LoadFromBufferTo256Colors(std::span<const uint8_t> rows, int32_t lImageHeight, int32_t lImageWidth,
                                          tyrImgConvertColor lColorPlane, int32_t bytesPerRow, RowOrder order) {
    if (lImageHeight <= 0 || lImageWidth <= 0) {
        LastErrorString = "The ImageHeight is less than or equal to 0.";
        return false;
    }
    const int64_t used = 3 * int64_t(lImageWidth);
    const int64_t padded = RowBytes(lImageWidth, 24);
    const int64_t height = lImageHeight;
    const int64_t pitch = bufferRowPitch(rows.size(), height, used, padded, bytesPerRow);
    if (pitch < 0) {
        LastErrorString = "The buffer does not hold ImageHeight rows of this width and depth.";
        return false;
    }
    const int64_t stride = RowBytes(lImageWidth, 8);
    const int64_t size = stride * height;
    if (size > std::numeric_limits<int32_t>::max()) {
        LastErrorString = "The image is too large.";
        return false;
    }

    // A frame of the same size as the last one is reduced straight into the
    // storage that one left behind.
    if (!isPixelStorageOf(mImageData, size)) mImageData = tyr::SafeArray::bytes(size);
    uint8_t* data = mImageData.byteData();
    const uint8_t* first = order == RowOrder::BottomUp ? rows.data() : rows.data() + (height - 1) * pitch;
    const int64_t step = order == RowOrder::BottomUp ? pitch : -pitch;
    reduceRows(first, step, data, stride, lImageWidth, lImageHeight, lColorPlane);
    // The padding holds nothing of the caller's: zero.
    if (stride > lImageWidth)
        for (int64_t y = 0; y < height; ++y)
            std::memset(data + y * stride + lImageWidth, 0, size_t(stride - lImageWidth));

    mBitsPerPixel = 8;
    mImageHeight = lImageHeight;
    mImageWidth = lImageWidth;
    mRowLength = static_cast<int32_t>(stride);
    uint8_t grey[1024] = {};
    for (int i = 0; i < 256; ++i) grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = static_cast<uint8_t>(i);
    storeLoadedHeader(grey);
    raiseNewImageData();
    return true;
}

} // namespace tyrImaging
