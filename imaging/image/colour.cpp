#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/Nearest.h"
#include "imaging/image/ctyrImage.h"
#include "imaging/image/kernels/Kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TYR_KERNELS_X86 1
#endif

namespace tyrImaging {

namespace {

// The hue scale's full turn, deliberately not 2*pi: the published grey values
// of every hue depend on it.
constexpr double kHueTurn = 6.283;

uint8_t luminance(int32_t r, int32_t g, int32_t b) {
    const double v = 0.587 * g + 0.299 * r;
    return static_cast<uint8_t>(tyr::nearest(v + 0.114 * b));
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

// Hue depends on R, G and B only through a = R - B and c = G - B (2R - G - B
// is 2a - c, d is c*a + (a - c)^2, G > B is c > 0), so one table of the
// 511 x 511 differences, each entry computed by the very same formula, gives
// every colour's byte. Saturation depends only on the largest channel and the
// channel sum. Both tables are built once, on first use.
const std::vector<uint8_t>& hueTable() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(511 * 511);
        const double quarterTurn = 2.0 * std::atan(1.0);
        for (int32_t a = -255; a <= 255; ++a)
            for (int32_t c = -255; c <= 255; ++c) t[std::size_t((a + 255) * 511 + (c + 255))] = hue(a, c, 0, quarterTurn);
        return t;
    }();
    return table;
}

const std::vector<uint8_t>& saturationTable() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(256 * 766);
        for (int32_t m = 0; m <= 255; ++m)
            for (int32_t sum = 0; sum <= 765; ++sum) t[std::size_t(m * 766 + sum)] = saturationOf(m, sum);
        return t;
    }();
    return table;
}

#if TYR_KERNELS_X86
// Luminance of one row, sixteen pixels a step. The exact value is v / 1000
// with v = 587 G + 299 R + 114 B, an integer; unless v ends in 500 the double
// formula lands within 1e-13 of v / 1000, far from any rounding boundary, so
// its byte is floor(w / 1000) with w = v + 500. That quotient is taken in
// 16-bit lanes as floor(floor(w / 8) / 125), the second step as
// (y * 33555) >> 22, exact for every y below 59074 (ours stay below 31938).
// Pixels whose v ends in 500 (w divisible by 1000) are half-way cases whose
// double result depends on its own rounding errors: they are recomputed with
// the formula itself. `out` may lie at or before `in` (same buffer): each
// group is read whole before its bytes are stored.
struct LuminanceAvx2 {
    __m256i pickGR, pickB, weightsGR, weightB, half, seven, reciprocal, fiveCubed;

    __attribute__((target("avx2"))) LuminanceAvx2() {
        pickGR = _mm256_setr_epi8(1, -1, 2, -1, 4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1, //
                                  1, -1, 2, -1, 4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1);
        pickB = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, //
                                 0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
        weightsGR = _mm256_set1_epi32(587 | (299 << 16));
        weightB = _mm256_set1_epi32(114);
        half = _mm256_set1_epi32(500);
        seven = _mm256_set1_epi32(7);
        reciprocal = _mm256_set1_epi16(static_cast<int16_t>(33555));
        fiveCubed = _mm256_set1_epi16(125);
    }

    // w = v + 500 of eight pixels from p, in 32-bit lanes.
    __attribute__((target("avx2"))) __m256i eight(const uint8_t* p) const {
        const __m256i bgr = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        const __m256i v = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(bgr, pickGR), weightsGR),
                                           _mm256_madd_epi16(_mm256_shuffle_epi8(bgr, pickB), weightB));
        return _mm256_add_epi32(v, half);
    }

    // Sixteen pixels from p: their bytes in order, and a bit per tie (bit 2j
    // for pixel j).
    __attribute__((target("avx2"))) __m128i sixteen(const uint8_t* p, int& ties) const {
        const __m256i wa = eight(p), wb = eight(p + 24);
        // Lanes come out as a0-3 b0-3 | a4-7 b4-7; the permute restores a0-7 b0-7.
        const __m256i y = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(_mm256_srli_epi32(wa, 3), _mm256_srli_epi32(wb, 3)), 0xD8);
        const __m256i eighths = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(_mm256_cmpeq_epi32(_mm256_and_si256(wa, seven), _mm256_setzero_si256()),
                               _mm256_cmpeq_epi32(_mm256_and_si256(wb, seven), _mm256_setzero_si256())),
            0xD8);
        const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(y, reciprocal), 6);
        const __m256i exact = _mm256_cmpeq_epi16(_mm256_mullo_epi16(q, fiveCubed), y);
        ties = _mm256_movemask_epi8(_mm256_and_si256(exact, eighths));
        return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(q, q), 0x08));
    }
};

__attribute__((target("avx2"))) void luminanceRowAvx2(const LuminanceAvx2& k, const uint8_t* in, uint8_t* out,
                                                      int32_t width) {
    int32_t x = 0;
    // The last load reads 16 bytes from pixel x + 12: stay inside the row.
    for (; x + 18 <= width; x += 16) {
        const uint8_t* p = in + 3 * x;
        int ties = 0;
        const __m128i bytes = k.sixteen(p, ties);
        // The next group's bytes start past these sixteen, even in row 0.
        if (!ties) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
            continue;
        }
        alignas(16) uint8_t group[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(group), bytes);
        for (int j = 0; j < 16; ++j)
            if (ties & (1 << (2 * j))) group[j] = luminance(p[3 * j + 2], p[3 * j + 1], p[3 * j]);
        std::memcpy(out + x, group, 16);
    }
    // The last pixels go through a copy, so the group's loads stay inside it.
    while (x < width) {
        const int32_t n = std::min(width - x, 16);
        alignas(32) uint8_t copy[64] = {};
        std::memcpy(copy, in + 3 * x, std::size_t(3 * n));
        int ties = 0;
        alignas(16) uint8_t group[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(group), k.sixteen(copy, ties));
        for (int j = 0; j < n; ++j)
            if (ties & (1 << (2 * j))) group[j] = luminance(copy[3 * j + 2], copy[3 * j + 1], copy[3 * j]);
        std::memcpy(out + x, group, std::size_t(n));
        x += n;
    }
}
#endif

// The rules that have a faster exact form; false leaves the others to the
// plain loop. Rows are walked in the same order, so the in-place argument holds.
bool convertRowsFast(uint8_t* data, int64_t oldStride, int64_t newStride, int32_t width, int32_t height,
                     tyrImgConvertColor plane) {
    switch (plane) {
    case tyrImgConvertGrayLuminance:
#if TYR_KERNELS_X86
        if (!kernels::useAvx2()) return false;
        {
            const LuminanceAvx2 k;
            for (int32_t y = 0; y < height; ++y) luminanceRowAvx2(k, data + y * oldStride, data + y * newStride, width);
        }
        return true;
#else
        return false;
#endif
    case tyrImgConvertHue: {
        const uint8_t* table = hueTable().data();
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* in = data + y * oldStride;
            uint8_t* out = data + y * newStride;
            for (int32_t x = 0; x < width; ++x, in += 3) {
                const int32_t b = in[0];
                out[x] = table[(in[2] - b + 255) * 511 + (in[1] - b + 255)];
            }
        }
        return true;
    }
    case tyrImgConvertSaturation: {
        const uint8_t* table = saturationTable().data();
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* in = data + y * oldStride;
            uint8_t* out = data + y * newStride;
            for (int32_t x = 0; x < width; ++x, in += 3) {
                const int32_t b = in[0], g = in[1], r = in[2];
                out[x] = table[std::max({r, g, b}) * 766 + (r + g + b)];
            }
        }
        return true;
    }
    default: return false;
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
    const double quarterTurn = 2.0 * std::atan(1.0);
    uint8_t* data = pixels();
    const bool done =
        kernels::useFast() && convertRowsFast(data, oldStride, newStride, mImageWidth, mImageHeight, lColorPlane);
    // Every write lands at or before the bytes still to be read (the new row is
    // shorter and each pixel shrinks from three bytes to one), so one buffer serves.
    for (int32_t y = 0; !done && y < mImageHeight; ++y) {
        const uint8_t* in = data + y * oldStride;
        uint8_t* out = data + y * newStride;
        for (int32_t x = 0; x < mImageWidth; ++x, in += 3) {
            const int32_t b = in[0], g = in[1], r = in[2];
            uint8_t v;
            switch (lColorPlane) {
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

    mBitsPerPixel = 8;
    mRowLength = static_cast<int32_t>(newStride);
    const int64_t size = ImageDataSize();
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
    mImageData.shrink(static_cast<std::size_t>(size));

    raiseNewImageData();
    return true;
}

} // namespace tyrImaging
