/*
 * Checks that ctyrImage and QImage convert into each other without losing pixels or colour tables.
 * Two helpers fill small 8-bit and 24-bit images through LoadFromBuffer. The tests turn these into
 * QImages with ToQImage and check format, size and pixel values. They then load the result back
 * with LoadFromQImage and compare the stored rows byte for byte. The first buffer row is Y = 1 and
 * shows up as the bottom QImage row, so image row Y is QImage row height - Y.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <QImage>

#include <tyr/ctyrImage.h>

using tyrImaging::ctyrImage;

namespace {

// An 8-bit 5 x 3 image whose pixel (X, Y) is 10 * Y + X, with a colour table
// that is not grey: entry i is blue i, green 255 - i, red i / 2.
ctyrImage& eightBit(ctyrImage& img) {
    // Each row takes 8 bytes, the 5 pixels rounded up to a multiple of 4. The table holds 256
    // four-byte entries: blue, green, red, then 0.
    std::vector<uint8_t> rows(8 * 3, 0), table(1024, 0);
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 5; ++x) rows[std::size_t((y - 1) * 8 + x - 1)] = uint8_t(10 * y + x);
    for (int i = 0; i < 256; ++i) {
        table[4 * i] = uint8_t(i);
        table[4 * i + 1] = uint8_t(255 - i);
        table[4 * i + 2] = uint8_t(i / 2);
    }
    // Height 3 comes before width 5 in the arguments.
    EXPECT_TRUE(img.LoadFromBuffer(rows, 3, 5, 8, table)) << img.LastErrorString;
    return img;
}

// A 24-bit 3 x 2 image whose pixel (X, Y) has blue X, green Y, red 100 + X + Y.
ctyrImage& twentyFourBit(ctyrImage& img) {
    std::vector<uint8_t> rows(12 * 2, 0);
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 3; ++x) {
            uint8_t* p = &rows[std::size_t((y - 1) * 12 + (x - 1) * 3)];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(100 + x + y);
        }
    EXPECT_TRUE(img.LoadFromBuffer(rows, 2, 3, 24)) << img.LastErrorString;
    return img;
}

} // namespace

TEST(ImageQImage, EightBitKeepsIndicesAndColourTableWithRowsTurned) {
    ctyrImage img;
    const QImage q = eightBit(img).ToQImage();
    ASSERT_EQ(q.format(), QImage::Format_Indexed8);
    ASSERT_EQ(q.size(), QSize(5, 3));
    ASSERT_EQ(q.colorCount(), 256);
    // Entry 200 holds blue 200, green 55, red 100; qRgb lists red first, so the order reverses.
    EXPECT_EQ(q.color(200), qRgb(100, 55, 200));
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 5; ++x) EXPECT_EQ(q.pixelIndex(x - 1, 3 - y), 10 * y + x);

    ctyrImage back;
    ASSERT_TRUE(back.LoadFromQImage(q)) << back.LastErrorString;
    EXPECT_EQ(back.BitsPerPixel(), 8);
    EXPECT_TRUE(std::ranges::equal(back.ImageRows(), img.ImageRows()));
    EXPECT_TRUE(std::ranges::equal(back.PaletteBytes(), img.PaletteBytes()));
}

TEST(ImageQImage, TwentyFourBitIsBgr888BothWays) {
    ctyrImage img;
    const QImage q = twentyFourBit(img).ToQImage();
    ASSERT_EQ(q.format(), QImage::Format_BGR888);
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 3; ++x) EXPECT_EQ(q.pixel(x - 1, 2 - y), qRgb(100 + x + y, y, x)) << x << "," << y;

    ctyrImage back;
    ASSERT_TRUE(back.LoadFromQImage(q));
    EXPECT_EQ(back.BitsPerPixel(), 24);
    EXPECT_TRUE(std::ranges::equal(back.ImageRows(), img.ImageRows()));

    // Any other format arrives as 24 bits, alpha dropped.
    for (QImage::Format f : {QImage::Format_RGB888, QImage::Format_ARGB32, QImage::Format_RGB32}) {
        ctyrImage other;
        ASSERT_TRUE(other.LoadFromQImage(q.convertToFormat(f))) << f;
        EXPECT_EQ(other.BitsPerPixel(), 24);
        EXPECT_TRUE(std::ranges::equal(other.ImageRows(), img.ImageRows())) << f;
    }
}

TEST(ImageQImage, GreyAndNullQImages) {
    QImage grey(3, 2, QImage::Format_Grayscale8);
    grey.fill(0);
    grey.setPixel(0, 0, qRgb(9, 9, 9)); // top left
    ctyrImage img;
    ASSERT_TRUE(img.LoadFromQImage(grey));
    EXPECT_EQ(img.BitsPerPixel(), 8);
    // The QImage's top-left pixel is X 1, Y 2, since Y counts upward from the bottom row of this
    // 2-high image.
    EXPECT_EQ(img.ImagePixel(1, 2), 9);
    EXPECT_EQ(img.PaletteBytes()[4 * 9 + 2], 9); // a grey table

    EXPECT_FALSE(img.LoadFromQImage(QImage()));
    EXPECT_EQ(img.LastErrorString, "The QImage holds no picture.");
    EXPECT_EQ(img.ImagePixel(1, 2), 9); // unchanged

    ctyrImage empty;
    EXPECT_TRUE(empty.ToQImage().isNull());
}

TEST(ImageQImage, OtherDepthsShowTheSameColours) {
    // 1 bit 9 wide: a row 0b10100000 0b10000000; 4 bits 3 wide: 0x1F 0x20.
    struct Case {
        int32_t bits, width;
        std::vector<uint8_t> row;
        std::vector<int> indices;
    };
    // In 1-bit rows the highest bit is the leftmost pixel: 0xA0 gives 1 0 1 0 0 0 0 0, and 0x80
    // gives 1 for pixel 9. In 4-bit rows the high nibble comes first, so 0x1F 0x20 gives 1, 15, 2.
    const Case cases[] = {{1, 9, {0xA0, 0x80, 0, 0}, {1, 0, 1, 0, 0, 0, 0, 0, 1}},
                          {4, 3, {0x1F, 0x20, 0, 0}, {1, 15, 2}}};
    for (const Case& c : cases) {
        ctyrImage img;
        ASSERT_TRUE(img.LoadFromBuffer(c.row, 1, c.width, c.bits));
        const QImage q = img.ToQImage();
        ASSERT_FALSE(q.isNull());
        for (int x = 0; x < c.width; ++x) {
            const int i = c.indices[std::size_t(x)];
            // Default grey tables rise evenly to 255: steps of 255 for two entries and of 17 for
            // sixteen.
            const int v = c.bits == 1 ? 255 * i : 17 * i;
            EXPECT_EQ(q.pixel(x, 0), qRgb(v, v, v)) << c.bits << " bits, x " << x;
        }
    }
    // 32 bits: the fourth byte is not alpha to us.
    ctyrImage img;
    ASSERT_TRUE(img.LoadFromBuffer(std::vector<uint8_t>{1, 2, 3, 0}, 1, 1, 32));
    // Blue 1, green 2, red 3 come out as qRgb(3, 2, 1), fully opaque even though the fourth byte
    // is 0.
    EXPECT_EQ(img.ToQImage().pixel(0, 0), qRgb(3, 2, 1));
}
