// Pixel profiles of 8-bit images along lines and circles, four positions a
// step. Positions are computed by the same double expressions as the
// one-position rule (no contraction: this library is built without it) and
// rounded with the instruction's round-to-nearest-even, which is that rule's
// rounding exactly and ignores the host's rounding mode.
#include <algorithm>
#include <cmath>

#include "imaging/image/kernels/Kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TYR_KERNELS_X86 1
#endif

namespace tyrImaging::kernels {

namespace {

// The angle unit of circle profiles: this value of pi, not a more precise one.
constexpr double kPi = 3.141592654;
constexpr int32_t kCircleSamples = 360;

#if TYR_KERNELS_X86
// The sines and cosines of every circle angle a profile can ask for (index
// plus an offset of -90, 0 or +90), computed by the same expression as for a
// single position.
struct CircleTable {
    static constexpr int32_t kFirst = -90;
    double sine[kCircleSamples + 180];
    double cosine[kCircleSamples + 180];
    CircleTable() {
        for (int32_t k = 0; k < kCircleSamples + 180; ++k) {
            const double index = kFirst + k;
            const double theta = (index / 180) * kPi;
            sine[k] = std::sin(theta);
            cosine[k] = std::cos(theta);
        }
    }
};

const CircleTable& circleTable() {
    static const CircleTable table;
    return table;
}

// Whether every position rounds into the 32-bit range, judged from bounds of
// all of them: otherwise the one-position rule raises its error.
bool fitsInt32(double lo, double hi) { return lo >= -2147483648.0 && hi <= 2147483647.0; }

// Rounds four positions (to nearest, halves to even), clamps them to the
// image and reads their pixels into out[0..3]. Clamping and addressing stay
// in double lanes, where every value involved is an exact integer.
__attribute__((target("avx2"))) inline void readFour(const ProfileImage& t, __m256d xs, __m256d ys, int32_t* out) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d x =
        _mm256_min_pd(_mm256_max_pd(_mm256_round_pd(xs, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC), one),
                      _mm256_set1_pd(t.width));
    const __m256d y =
        _mm256_min_pd(_mm256_max_pd(_mm256_round_pd(ys, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC), one),
                      _mm256_set1_pd(t.height));
    const __m256d at =
        _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(y, one), _mm256_set1_pd(t.stride)), _mm256_sub_pd(x, one));
    alignas(16) int32_t offsets[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(offsets), _mm256_cvttpd_epi32(at));
    out[0] = t.rows[offsets[0]];
    out[1] = t.rows[offsets[1]];
    out[2] = t.rows[offsets[2]];
    out[3] = t.rows[offsets[3]];
}

// Four positions a step with no clamping, for lines that lie wholly in the
// image: the offset (y - 1) stride + (x - 1) is y stride + x - (stride + 1),
// exact in double lanes.
__attribute__((target("avx2"))) void lineInside(const ProfileImage& t, double x1, double stepX, double y1, double stepY,
                                                int32_t n, int32_t* out) {
    const __m256d vx1 = _mm256_set1_pd(x1), vy1 = _mm256_set1_pd(y1);
    const __m256d vsx = _mm256_set1_pd(stepX), vsy = _mm256_set1_pd(stepY);
    const __m256d stride = _mm256_set1_pd(t.stride), first = _mm256_set1_pd(double(t.stride) + 1);
    const __m256d four = _mm256_set1_pd(4.0);
    const uint8_t* rows = t.rows;
    __m256d index = _mm256_setr_pd(0, 1, 2, 3);
    for (int32_t i = 0; i + 4 <= n; i += 4, index = _mm256_add_pd(index, four)) {
        const __m256d x = _mm256_round_pd(_mm256_add_pd(vx1, _mm256_mul_pd(index, vsx)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256d y = _mm256_round_pd(_mm256_add_pd(vy1, _mm256_mul_pd(index, vsy)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at),
                        _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(y, stride), x), first)));
        out[i] = rows[at[0]];
        out[i + 1] = rows[at[1]];
        out[i + 2] = rows[at[2]];
        out[i + 3] = rows[at[3]];
    }
}

__attribute__((target("avx2"))) bool lineProfileAvx2(const ProfileImage& t, double x1, double stepX, double y1,
                                                     double stepY, int32_t n, int32_t* out) {
    if (n < 1) return true;
    // Positions move monotonically along the line: its ends bound them all.
    const double last = n - 1;
    const double xEnd = x1 + last * stepX, yEnd = y1 + last * stepY;
    if (!fitsInt32(std::min(x1, xEnd) - 1, std::max(x1, xEnd) + 1) ||
        !fitsInt32(std::min(y1, yEnd) - 1, std::max(y1, yEnd) + 1))
        return false;
    const __m256d vx1 = _mm256_set1_pd(x1), vy1 = _mm256_set1_pd(y1);
    const __m256d vsx = _mm256_set1_pd(stepX), vsy = _mm256_set1_pd(stepY);
    const __m256d four = _mm256_set1_pd(4.0);
    int32_t i = 0;
    // Rounding keeps the order of the positions, so when both ends round into
    // the image every position does, and none needs clamping.
    const __m256d ends = _mm256_round_pd(
        _mm256_add_pd(_mm256_setr_pd(x1, x1, y1, y1),
                      _mm256_mul_pd(_mm256_setr_pd(0, last, 0, last), _mm256_setr_pd(stepX, stepX, stepY, stepY))),
        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    alignas(32) double end[4];
    _mm256_store_pd(end, ends);
    if (std::min(end[0], end[1]) >= 1 && std::max(end[0], end[1]) <= t.width && std::min(end[2], end[3]) >= 1 &&
        std::max(end[2], end[3]) <= t.height) {
        lineInside(t, x1, stepX, y1, stepY, n, out);
        i = n & ~3;
    } else {
        __m256d index = _mm256_setr_pd(0, 1, 2, 3);
        for (; i + 4 <= n; i += 4, index = _mm256_add_pd(index, four))
            readFour(t, _mm256_add_pd(vx1, _mm256_mul_pd(index, vsx)), _mm256_add_pd(vy1, _mm256_mul_pd(index, vsy)),
                     out + i);
    }
    if (i < n) {
        // The spare lanes repeat the last position.
        alignas(32) double xs[4], ys[4];
        int32_t rest[4];
        for (int k = 0; k < 4; ++k) {
            const double at = i + k < n ? i + k : n - 1;
            xs[k] = x1 + at * stepX;
            ys[k] = y1 + at * stepY;
        }
        readFour(t, _mm256_load_pd(xs), _mm256_load_pd(ys), rest);
        for (int k = 0; i + k < n; ++k) out[i + k] = rest[k];
    }
    return true;
}

__attribute__((target("avx2"))) bool circleProfileAvx2(const ProfileImage& t, double cx, double cy, double r,
                                                       int32_t offset, int32_t* out) {
    // Every position lies within the radius of the centre.
    const double reach = std::fabs(r) + 1;
    if (!fitsInt32(cx - reach, cx + reach) || !fitsInt32(cy - reach, cy + reach)) return false;
    const CircleTable& table = circleTable();
    const double* sine = table.sine + (offset - CircleTable::kFirst);
    const double* cosine = table.cosine + (offset - CircleTable::kFirst);
    const __m256d vcx = _mm256_set1_pd(cx), vcy = _mm256_set1_pd(cy), vr = _mm256_set1_pd(r);
    for (int32_t i = 0; i < kCircleSamples; i += 4) {
        const __m256d xs = _mm256_add_pd(vcx, _mm256_mul_pd(vr, _mm256_loadu_pd(sine + i)));
        const __m256d ys = _mm256_sub_pd(vcy, _mm256_mul_pd(vr, _mm256_loadu_pd(cosine + i)));
        readFour(t, xs, ys, out + i);
    }
    return true;
}
#endif

} // namespace

#if TYR_KERNELS_X86
namespace {
// Whether every byte of the image has a 32-bit offset, as the vector paths address them.
bool offsetsFitInt32(const ProfileImage& image) { return int64_t(image.stride) * image.height <= 2147483647; }
} // namespace
#endif

bool lineProfile(const ProfileImage& image, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t n, int32_t* out) {
#if TYR_KERNELS_X86
    if (!useAvx2() || !offsetsFitInt32(image)) return false;
    const double dx = double(X2) - double(X1);
    const double dy = double(Y2) - double(Y1);
    const double L = std::sqrt(dy * dy + dx * dx);
    return lineProfileAvx2(image, X1, dx / L, Y1, dy / L, n, out);
#else
    (void)image, (void)X1, (void)Y1, (void)X2, (void)Y2, (void)n, (void)out;
    return false;
#endif
}

bool circleProfile(const ProfileImage& image, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t* out) {
#if TYR_KERNELS_X86
    if (!useAvx2() || !offsetsFitInt32(image)) return false;
    const double cx = (double(X1) + double(X2)) / 2;
    const double cy = (double(Y1) + double(Y2)) / 2;
    const double rx = (double(X2) - double(X1)) / 2;
    const double ry = (double(Y2) - double(Y1)) / 2;
    // The shorter half-side is the radius; its angle offset applies only to
    // boxes drawn down-right or up-left.
    const bool useRy = std::fabs(ry) < std::fabs(rx);
    const bool shifted = (X1 < X2 && Y1 > Y2) || (X1 >= X2 && Y2 > Y1);
    return circleProfileAvx2(image, cx, cy, useRy ? ry : rx, shifted ? (useRy ? 90 : -90) : 0, out);
#else
    (void)image, (void)X1, (void)Y1, (void)X2, (void)Y2, (void)out;
    return false;
#endif
}

} // namespace tyrImaging::kernels
