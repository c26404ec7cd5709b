/*
 * Checks that dibRowBytes pads a row to whole 32-bit words, returns the byte count as 64 bits, and
 * gives zero for non-positive width or depth.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include <tyr/BitmapInfo.h>

TEST(BitmapInfo, RowsAreWholeThirtyTwoBitWordsCountedInSixtyFourBits) {
    struct Case {
        int32_t width, bits;
        int64_t bytes;
    } cases[] = {
        {1, 1, 4},
        {32, 1, 4},
        {33, 1, 8},
        {3, 4, 4},
        {9, 4, 8},
        {5, 8, 8},
        {3, 16, 8},
        {5, 24, 16},
        {2, 32, 8},
        {0, 24, 0},
        {-5, 24, 0},
        {5, 0, 0},
        {5, -8, 0},
        // Counted in 32 bits, these rows would wrap: 178956971 x 24 bits is
        // 2^32 + 8 bits, and the widest rows pass 2^32 bytes.
        {178956971, 24, 536870916},
        {2147483647, 1, 268435456},
        {2147483647, 24, 6442450944},
        {2147483647, 32, 8589934588},
    };
    // E.g. 5 px at 24 bits is 120 bits, padded to 128, so 16 bytes.
    for (const Case& c : cases)
        EXPECT_EQ(tyr::dibRowBytes(c.width, c.bits), c.bytes) << c.width << " px at " << c.bits << " bits";
    static_assert(tyr::dibRowBytes(7, 24) == 24);
}
