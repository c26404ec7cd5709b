#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "capture/sources/DriverSlots.h"
#include "capture/sources/FrameConversion.h"

using namespace tyrCamControls;
using namespace tyrCamControls::sources;

TEST(FrameConversion, WidthWhoseRowPassesThirtyTwoBitsIsMeasuredInFull) {
    // 178956971 pixels of 24 bits are 2^32 + 8 bits: a row length counted in
    // 32 bits takes them for 4 bytes, and the copy would then run far past a
    // destination sized for that.
    constexpr int32_t width = 178956971;
    SourceFormat f;
    f.width = width;
    f.height = 1;
    f.bitsPerPixel = 24;
    EXPECT_EQ(f.rowBytes(), 536870916);
    EXPECT_EQ(f.imageBytes(), 536870916u);

    // A whole source row of address space that is never touched.
    const std::size_t srcBytes = std::size_t(width) * 3;
    void* src = ::mmap(nullptr, srcBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(src, MAP_FAILED);
    std::vector<uint8_t> dst(64, 0xAB);
    EXPECT_FALSE(bgrToDib(static_cast<const uint8_t*>(src), srcBytes, srcBytes, width, 1, 24, dst.data(), dst.size()));
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xAB));
    ::munmap(src, srcBytes);
}

TEST(FrameConversion, RowsArePaddedToFourBytesBottomRowFirst) {
    // 3 x 2 pixels, top row first; rows of 9 (24 bits) or 3 (8 bits) bytes.
    const std::vector<uint8_t> bgr = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        int32_t bits;
        std::vector<uint8_t> dib;
    } cases[] = {
        {24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0}},
        {8,
         {greyOf(1, 2, 3), greyOf(4, 5, 6), greyOf(7, 8, 9), 0, greyOf(10, 20, 30), greyOf(40, 50, 60),
          greyOf(70, 80, 90), 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        std::vector<uint8_t> dst(c.dib.size() + 4, 0xEE);
        ASSERT_TRUE(bgrToDib(bgr.data(), bgr.size(), 9, 3, 2, c.bits, dst.data(), c.dib.size()));
        EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + std::ptrdiff_t(c.dib.size())), c.dib);
        EXPECT_EQ(std::vector<uint8_t>(dst.end() - 4, dst.end()), std::vector<uint8_t>(4, 0xEE));
        EXPECT_FALSE(bgrToDib(bgr.data(), bgr.size(), 9, 3, 2, c.bits, dst.data(), c.dib.size() - 1));
    }
}
