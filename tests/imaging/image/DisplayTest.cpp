/*
 * Checks how ctyrImage draws onto a DeviceContext handle and copies itself into a StdPicture. The
 * shared fixture is a 3 x 2 image at every depth, stored bottom row first with 4-byte row padding,
 * together with the colours each pixel must show top row first. table, ramp16, grey256 and rgb555
 * build the colour tables and 16-bit pixels those cases use. Drawing goes to a QImage pre-filled
 * with a marker colour, so both the drawn pixels and the untouched remainder can be checked.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

#include <tyr/DeviceContext.h>
#include <tyr/SafeArray.h>
#include <tyr/StdPicture.h>
#include <tyr/Variant.h>
#include <tyr/ctyrImage.h>

using tyr::SafeArray;
using tyr::Variant;
using tyrImaging::ctyrImage;
using tyrImaging::StdPicture;

namespace {

// No depth case shows this colour, so any canvas pixel still holding it was not drawn.
constexpr QRgb kUntouched = 0xFF123456;

// A 3 x 2 image of each depth: what is stored, and the colour every pixel
// must show, listed top row first as it appears on screen.
struct DepthCase {
    const char* name;
    int32_t bits;
    std::vector<uint8_t> rows; // bottom row first, each padded to 4 bytes
    std::vector<uint8_t> palette;
    std::vector<QRgb> shown; // 6 colours: top row left to right, then bottom row
};

// Entries are 4 bytes in blue, green, red, zero order, and entries not listed stay black. The
// entries argument sets the length, which must be 4 << bits bytes for a load to accept it.
std::vector<uint8_t> table(std::initializer_list<QRgb> colors, size_t entries) {
    std::vector<uint8_t> t(entries * 4, 0);
    size_t i = 0;
    for (QRgb c : colors) {
        t[i * 4 + 0] = uint8_t(qBlue(c));
        t[i * 4 + 1] = uint8_t(qGreen(c));
        t[i * 4 + 2] = uint8_t(qRed(c));
        ++i;
    }
    return t;
}

// Each index differs in all three channels, so reading the wrong nibble shows as a wrong colour;
// index 3, for example, is red 48, green 207, blue 3.
std::vector<uint8_t> ramp16() {
    std::vector<uint8_t> t(64, 0);
    for (int i = 0; i < 16; ++i) {
        t[i * 4 + 0] = uint8_t(i);            // blue
        t[i * 4 + 1] = uint8_t(255 - i * 16); // green
        t[i * 4 + 2] = uint8_t(i * 16);       // red
    }
    return t;
}
QRgb ramp16Color(int i) { return qRgb(i * 16, 255 - i * 16, i); }

// Index i shows as grey level i, so an 8-bit pixel's stored byte can be read straight off the
// screen.
std::vector<uint8_t> grey256() {
    std::vector<uint8_t> t(1024, 0);
    for (int i = 0; i < 256; ++i) t[i * 4] = t[i * 4 + 1] = t[i * 4 + 2] = uint8_t(i);
    return t;
}

// Red occupies bits 10 to 14, green 5 to 9 and blue 0 to 4, with bit 15 left clear.
uint16_t rgb555(int r, int g, int b) { return uint16_t((r << 10) | (g << 5) | b); }

std::vector<DepthCase> depthCases() {
    const QRgb c0 = qRgb(10, 20, 30), c1 = qRgb(200, 100, 50);
    std::vector<DepthCase> cases;
    // Bottom row 1 0 1, top row 0 1 1; the leftmost pixel is the top bit.
    cases.push_back(
        {"1 bit", 1, {0b10100000, 0, 0, 0, 0b01100000, 0, 0, 0}, table({c0, c1}, 2), {c0, c1, c1, c1, c0, c1}});
    // Bottom row 1 2 3, top row 15 0 7; the left pixel is the high nibble.
    cases.push_back(
        {"4 bits",
         4,
         {0x12, 0x30, 0, 0, 0xF0, 0x70, 0, 0},
         ramp16(),
         {ramp16Color(15), ramp16Color(0), ramp16Color(7), ramp16Color(1), ramp16Color(2), ramp16Color(3)}});
    cases.push_back({"8 bits",
                     8,
                     {0, 128, 255, 0, 10, 20, 30, 0},
                     grey256(),
                     {qRgb(10, 10, 10), qRgb(20, 20, 20), qRgb(30, 30, 30), qRgb(0, 0, 0), qRgb(128, 128, 128),
                      qRgb(255, 255, 255)}});
    {
        const uint16_t px[6] = {rgb555(31, 0, 0),   rgb555(0, 31, 0), rgb555(0, 0, 31),   // bottom
                                rgb555(31, 31, 31), rgb555(0, 0, 0),  rgb555(31, 31, 0)}; // top
        std::vector<uint8_t> rows(16, 0);
        for (int i = 0; i < 6; ++i) {
            // at is row x 8 + column x 2, because 3 px of 2 bytes pad from 6 to 8 bytes per row;
            // the low byte is stored first.
            const int at = (i / 3) * 8 + (i % 3) * 2;
            rows[at] = uint8_t(px[i] & 0xFF);
            rows[at + 1] = uint8_t(px[i] >> 8);
        }
        // A full 5-bit channel of 31 must show as 255.
        cases.push_back({"16 bits",
                         16,
                         rows,
                         {},
                         {qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(255, 255, 0), qRgb(255, 0, 0), qRgb(0, 255, 0),
                          qRgb(0, 0, 255)}});
    }
    // Pixels are stored blue, green, red, so bytes 1, 2, 3 show as qRgb(3, 2, 1). 9 bytes per row
    // pad to 12.
    cases.push_back(
        {"24 bits",
         24,
         {/*bottom*/ 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, /*top*/ 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0},
         {},
         {qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(255, 0, 0), qRgb(3, 2, 1), qRgb(6, 5, 4), qRgb(9, 8, 7)}});
    // Each pixel is blue, green, red and an unused fourth byte; 12 bytes per row need no padding.
    cases.push_back(
        {"32 bits",
         32,
         {/*bottom*/ 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, /*top*/ 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0},
         {},
         {qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(255, 0, 0), qRgb(3, 2, 1), qRgb(6, 5, 4), qRgb(9, 8, 7)}});
    return cases;
}

// Every case is 2 rows of 3 px; deep cases pass an empty byte array as the palette.
bool load(ctyrImage& img, const DepthCase& c) {
    return img.IntializeFromRawData(Variant(SafeArray::fromBytes(c.rows)), 2, 3, c.bits,
                                    Variant(SafeArray::fromBytes(c.palette)));
}

QImage canvas(int w, int h) {
    QImage target(w, h, QImage::Format_RGB32);
    target.fill(kUntouched);
    return target;
}

} // namespace

TEST(DisplayImage, EachDepthShowsItsColoursUnscaledAtTheOriginBottomRowAtTheBottom) {
    for (const DepthCase& c : depthCases()) {
        SCOPED_TRACE(c.name);
        ctyrImage img;
        ASSERT_TRUE(load(img, c)) << img.LastErrorString;
        QImage target = canvas(5, 4);
        int drawnCalls = 0;
        QRect drawnArea;
        // The callback records each area the DeviceContext reports as drawn. One report of the 3 x
        // 2 block at the origin shows the image was drawn once, unscaled.
        tyr::DeviceContext dc(&target, [&](int x, int y, int w, int h) {
            ++drawnCalls;
            drawnArea = QRect(x, y, w, h);
        });
        EXPECT_TRUE(img.DisplayImage(dc.hDC()));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                // The alpha byte is masked off on both sides, so only the colour is compared.
                const QRgb want = (x < 3 && y < 2) ? c.shown[size_t(y * 3 + x)] : kUntouched;
                EXPECT_EQ(target.pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF) << "at " << x << "," << y;
            }
        EXPECT_EQ(drawnCalls, 1);
        EXPECT_EQ(drawnArea, QRect(0, 0, 3, 2));
    }
}

// The same indices must change colour with the table, which shows the palette is used rather than
// the index as a grey level.
TEST(DisplayImage, TheColourTableDecidesTheColoursOfTheSameIndices) {
    const std::vector<uint8_t> rows = {0, 1, 2, 0};
    std::vector<uint8_t> other = grey256();
    other[1 * 4 + 2] = 255, other[1 * 4 + 1] = 0, other[1 * 4 + 0] = 0; // index 1 red
    other[2 * 4 + 2] = 0, other[2 * 4 + 1] = 0, other[2 * 4 + 0] = 255; // index 2 blue
    const std::pair<std::vector<uint8_t>, std::vector<QRgb>> tables[] = {
        {grey256(), {qRgb(0, 0, 0), qRgb(1, 1, 1), qRgb(2, 2, 2)}},
        {other, {qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 0, 255)}},
    };
    for (const auto& [palette, want] : tables) {
        ctyrImage img;
        ASSERT_TRUE(img.IntializeFromRawData(Variant(SafeArray::fromBytes(rows)), 1, 3, 8,
                                             Variant(SafeArray::fromBytes(palette))));
        QImage target = canvas(3, 1);
        tyr::DeviceContext dc(&target);
        ASSERT_TRUE(img.DisplayImage(dc.hDC()));
        for (int x = 0; x < 3; ++x) EXPECT_EQ(target.pixel(x, 0) & 0xFFFFFF, want[size_t(x)] & 0xFFFFFF) << x;
    }
}

// With stored values y x 40 + x, the largest is 4 x 40 + 36 = 196, so every byte is distinct and
// fits. Screen row sy must show stored row h - 1 - sy.
TEST(DisplayImage, WideOddSizedImagesKeepEveryRowInPlace) {
    // 37 x 5 at 8 bits: rows of 40 bytes, each row's pixels equal to its index from the bottom.
    const int w = 37, h = 5, stride = 40;
    std::vector<uint8_t> rows(size_t(stride * h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rows[size_t(y * stride + x)] = uint8_t(y * 40 + x);
    ctyrImage img;
    ASSERT_TRUE(img.IntializeFromRawData(Variant(SafeArray::fromBytes(rows)), h, w, 8,
                                         Variant(SafeArray::fromBytes(grey256()))));
    QImage target = canvas(w, h);
    tyr::DeviceContext dc(&target);
    ASSERT_TRUE(img.DisplayImage(dc.hDC()));
    for (int sy = 0; sy < h; ++sy)
        for (int x = 0; x < w; ++x) {
            const int grey = (h - 1 - sy) * 40 + x;
            ASSERT_EQ(target.pixel(x, sy) & 0xFFFFFF, qRgb(grey, grey, grey) & 0xFFFFFF) << x << "," << sy;
        }
}

// The validity check both fails the call and sets the message before any drawing happens.
TEST(DisplayImage, EmptyImageFailsWithItsValidityMessageAndDrawsNothing) {
    ctyrImage img;
    QImage target = canvas(4, 4);
    tyr::DeviceContext dc(&target);
    EXPECT_FALSE(img.DisplayImage(dc.hDC()));
    EXPECT_EQ(img.LastErrorString, "The image does not have the first dimension. Data is not initialized propery.");
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(target.pixel(x, y), kUntouched);
}

// The handle outlives its DeviceContext, so find no longer knows it. DisplayImage still reports
// success, as it does for 0, so its result reflects the image and not the target.
TEST(DisplayImage, AHandleThatNamesNothingIsNotAFailureOfTheImage) {
    ctyrImage img;
    ASSERT_TRUE(load(img, depthCases()[2]));
    int32_t stale = 0;
    {
        QImage target = canvas(2, 2);
        tyr::DeviceContext dc(&target);
        stale = dc.hDC();
    }
    EXPECT_FALSE(tyr::DeviceContext::find(stale).has_value());
    EXPECT_TRUE(img.DisplayImage(stale));
    EXPECT_TRUE(img.DisplayImage(0));
}

// Picture holds each depth top row first, like the screen, and each call gets its own pixel
// buffer. The palette holds 2^bits colours for 8 bits or fewer and none for deeper images.
TEST(Picture, HoldsTheImageUprightWithItsPaletteAndIsNewOnEveryRead) {
    for (const DepthCase& c : depthCases()) {
        SCOPED_TRACE(c.name);
        ctyrImage img;
        ASSERT_TRUE(load(img, c));
        StdPicture a = img.Picture(0);
        StdPicture b = img.Picture(0);
        ASSERT_EQ(a.type(), StdPicture::PICTYPE_BITMAP);
        ASSERT_EQ(a.width(), 3);
        ASSERT_EQ(a.height(), 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(a.image().pixel(x, y) & 0xFFFFFF, c.shown[size_t(y * 3 + x)] & 0xFFFFFF);
        EXPECT_NE(a.image().constBits(), b.image().constBits());
        EXPECT_EQ(a.palette().size(), c.bits <= 8 ? size_t(1) << c.bits : 0u);
    }
}

// The 24-bit case's bottom-left pixel was stored as 1, 2, 3. It must still read qRgb(3, 2, 1)
// after the image is cleared and destroyed.
TEST(Picture, OwnsItsPixelsBeyondTheImageItCameFrom) {
    auto img = std::make_unique<ctyrImage>();
    ASSERT_TRUE(load(*img, depthCases()[4]));
    StdPicture picture = img->Picture(0);
    img->ImagePixel(1, 1, 0); // no effect at 24 bits, then the image goes away altogether
    img->ClearImageData();
    img.reset();
    EXPECT_EQ(picture.image().pixel(0, 1) & 0xFFFFFF, qRgb(3, 2, 1) & 0xFFFFFF);
}

// Unlike DisplayImage, Picture on an empty image does not write LastErrorString; it returns a null
// picture of type PICTYPE_NONE.
TEST(Picture, OfAnImageWithoutDataIsEmptyAndLeavesTheMessageAlone) {
    ctyrImage img;
    img.LastErrorString = "earlier";
    StdPicture picture = img.Picture(0);
    EXPECT_TRUE(picture.isNull());
    EXPECT_EQ(picture.type(), StdPicture::PICTYPE_NONE);
    EXPECT_EQ(img.LastErrorString, "earlier");
}
