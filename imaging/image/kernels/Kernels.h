#pragma once
// Pixel kernels behind the image object's operations. Each has a portable
// path (the plain definition, written as directly as the rule reads) and,
// where the processor has AVX2, a vector path chosen at run time; both give
// the same bytes for every input. Library-internal: not part of the API.
#include <cstdint>

// Around AVX-512 code: GCC 12 reports its own AVX-512 intrinsics (which start
// from an undefined register on purpose) as reading an uninitialised value
// once they are inlined. Clang has no such report, nor the first warning's name.
#if defined(__clang__)
#define TYR_AVX512_INTRINSICS_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#else
#define TYR_AVX512_INTRINSICS_BEGIN                                                                                    \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")                         \
        _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#endif
#define TYR_AVX512_INTRINSICS_END _Pragma("GCC diagnostic pop")

namespace tyrImaging::kernels {

// Whether the fast paths (tables, banked counters, search bounds) may run:
// the portable paths were not forced.
bool useFast() noexcept;
// Whether the AVX2 paths may run: fast paths allowed and the processor has AVX2.
bool useAvx2() noexcept;
// Whether the AVX-512 paths may run: fast paths allowed, not held at AVX2, and
// the processor has AVX-512 F, BW, VL and VNNI (dot products of bytes).
bool useAvx512Vnni() noexcept;
// Whether the AVX-512 byte paths may run: fast paths allowed, not held at
// AVX2, and the processor has AVX-512 F, BW and VL.
bool useAvx512Bw() noexcept;
// Whether the AVX-512 byte-permute paths may run: fast paths allowed, not held
// at AVX2, and the processor has AVX-512 F, BW, VL and VBMI (vpermt2b).
bool useAvx512Vbmi() noexcept;
// Forces the portable paths (true) or lets the processor decide (false), so
// both can be compared; returns the previous setting.
bool forcePortable(bool on) noexcept;
// Holds the vector paths at AVX2 even where the processor has more (true), so
// the AVX2 paths can be checked on any machine; returns the previous setting.
bool holdAtAvx2(bool on) noexcept;

// Counts the first `width` bytes of each of `height` rows into counts[256]
// (added to what counts holds).
void histogram(const uint8_t* rows, int64_t stride, int32_t width, int32_t height, int32_t* counts);

// In place over the first `width` bytes of each row: p >= threshold becomes
// white, anything else 0.
void threshold(uint8_t* rows, int64_t stride, int32_t width, int32_t height, int32_t thresholdValue, uint8_t white);

// In place: p outside start..finish becomes 0; inside it becomes white when
// toWhite, else stays.
void segment(uint8_t* rows, int64_t stride, int32_t width, int32_t height, int32_t start, int32_t finish, bool toWhite,
             uint8_t white);

// The rows of an 8-bit image whose data holds all of them, for profiles.
struct ProfileImage {
    const uint8_t* rows;
    int32_t stride, width, height;
};

// Profiles of n (line) or 360 (circle) elements into out, with the positions,
// rounding and clamping of the one-position rule; false when this path cannot
// take the call (no AVX2, or a position beyond the 32-bit range, whose error
// the one-position rule raises), and then out is to be filled by that rule.
bool lineProfile(const ProfileImage& image, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t n, int32_t* out);
bool circleProfile(const ProfileImage& image, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t* out);

} // namespace tyrImaging::kernels
