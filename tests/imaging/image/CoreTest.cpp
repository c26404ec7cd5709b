/*
 * Exercises ctyrImage's raw-data model with GoogleTest. It covers loading a 1-based byte array
 * with a height, width, bit depth and palette, and the 4-byte row padding that BytesPerRow
 * computes. It also covers the order in which a load validates its inputs, and what a rejected
 * load does to the previous image and to NewImageData. Reading and writing single pixels is tested
 * at every depth. Small helpers build byte arrays with counting contents, flatten arrays back to
 * vectors and count NewImageData emissions; each test builds its own images, so no state is shared
 * between tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <tyr/SafeArray.h>
#include <tyr/Variant.h>
#include <tyr/ctyrImage.h>

using tyr::Bound;
using tyr::SafeArray;
using tyr::Variant;
using tyr::VarType;
using tyrImaging::ctyrImage;

namespace {

// The tests compare these texts character for character, so each must stay identical to what
// ctyrImage writes to LastErrorString.
const char* const kNotByteArray = "The array passed to IntializeFromRawData for the image is not a byte array.";
const char* const kPaletteNotByteArray =
    "The array passed to IntializeFromRawData for the Palette is not a byte array as required.";
const char* const kHeightMessage = "The ImageHeight is less than or equal to 0.";
const char* const kDataUpperBound = "The upperbound for the image data is incorrect for this height and width.";
const char* const kPaletteUpperBound = "The upperbound for the image palette is incorrect for the BitsPerPixel spec.";
const char* const kNoFirstDimension = "The image does not have the first dimension. Data is not initialized propery.";

// The uint8_t counter wraps, so bytes(1024) repeats 0..255 four times, and bytes(36, 7) holds
// 7..42. The result is a one-dimensional byte array.
Variant bytes(std::size_t n, uint8_t start = 0) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return Variant(SafeArray::fromBytes(v));
}

Variant bytesOf(const std::vector<uint8_t>& v) { return Variant(SafeArray::fromBytes(v)); }

// A variant holding no array and one holding an empty array both flatten to an empty vector, so
// the tests cannot tell those two apart through this helper.
std::vector<uint8_t> toVector(const Variant& v) {
    const SafeArray* a = v.array();
    if (!a || a->size() == 0) return {};
    return {a->byteData(), a->byteData() + a->size()};
}

// Counts NewImageData for the lifetime of the object.
struct Announcements {
    // The lambda captures this, and conn is kept as a member so the subscription lasts as long as
    // count does. Tests create this after their setup load, so that load is not counted.
    explicit Announcements(ctyrImage& img) : conn(img.NewImageData.connect([this] { ++count; })) {}
    int count = 0;
    tyr::Connection conn;
};

// A loaded 8-bit 10 x 3 image whose bytes are 0..35 and whose palette is 0..255,0..255,...
void load8Bit10x3(ctyrImage& img) {
    // 10 pixels at 8 bits pad from 10 to 12 bytes per row, so 3 rows need 36 bytes; the 8-bit
    // palette is 256 entries of 4 bytes.
    ASSERT_TRUE(img.IntializeFromRawData(bytes(36), 3, 10, 8, bytes(1024))) << img.LastErrorString;
}

} // namespace

TEST(ImageCore, NewObjectIsEmptyWithDefaults) {
    ctyrImage img;
    EXPECT_EQ(img.ImageHeight(), 0);
    EXPECT_EQ(img.ImageWidth(), 0);
    EXPECT_EQ(img.BitsPerPixel(), 0);
    EXPECT_EQ(img.MaxColor(), 255);
    EXPECT_EQ(img.ThresholdValue(), 127);
    EXPECT_EQ(img.ConvolutionMaskType(), tyrImaging::tyrIMGCTEdgeDection3x3Mask);
    EXPECT_EQ(img.CustomConvolutionMultipler(), 1.0);
    EXPECT_TRUE(img.CustomConvolutionMask().isEmpty());
    EXPECT_EQ(img.LastErrorString, "");

    // HasImageData is a query, yet on an empty image it writes kNoFirstDimension into
    // LastErrorString.
    EXPECT_FALSE(img.HasImageData());
    EXPECT_EQ(img.LastErrorString, kNoFirstDimension);

    // An empty image still hands back a byte array, just with no elements, whereas PaletteData
    // below returns an empty variant.
    const Variant data = img.ImageData();
    ASSERT_TRUE(data.isArray());
    EXPECT_EQ(data.array()->elementType(), VarType::Byte);
    EXPECT_EQ(data.array()->size(), 0u);

    // Setting a sentinel first shows that PaletteData runs the validity check itself and
    // overwrites whatever message was there.
    img.LastErrorString = "kept";
    EXPECT_TRUE(img.PaletteData().isEmpty());
    EXPECT_EQ(img.LastErrorString, kNoFirstDimension); // HasImageData's message stays
    EXPECT_EQ(img.ImagePixel(1, 1), 0);
}

TEST(ImageCore, BytesPerRowRoundsEachDepthUpToFourBytes) {
    struct Case {
        int32_t width, bits, want;
    } cases[] = {
        {10, 1, 4},
        {33, 1, 8},
        {32, 1, 4},
        {9, 4, 8},
        {8, 4, 4},
        {10, 8, 12},
        {12, 8, 12},
        {1, 16, 4},
        {3, 16, 8},
        {5, 24, 16},
        {4, 24, 12},
        {3, 32, 12},
        {10, 2, 0},
        {10, 0, 0},
        {10, 12, 0},
        {0, 8, 0},
        {-4, 8, 0},
        // A row longer than 32 bits can index belongs to no image.
        {std::numeric_limits<int32_t>::max(), 32, 0},
        {std::numeric_limits<int32_t>::max(), 1, 268435456},
    };
    // Worked cases: 33 px at 1 bit is 33 bits, or 5 bytes, padded to 8; 5 px at 24 bits is 15
    // bytes, padded to 16. INT32_MAX px at 1 bit rounds up to 268435456 bytes, already a multiple
    // of 4, while at 32 bits it needs 8589934588 bytes and so yields 0. Depths 0, 2 and 12 and
    // non-positive widths also yield 0.
    for (const Case& c : cases)
        EXPECT_EQ(ctyrImage::BytesPerRow(c.width, c.bits), c.want) << c.width << " px at " << c.bits << " bits";
}

TEST(ImageCore, LoadsEightBitImageAndCopiesIt) {
    ctyrImage img;
    Announcements seen(img);
    // Starting at 7 keeps every pixel value different from its own byte offset, so an off-by-one
    // read would be visible.
    SafeArray frame = SafeArray::fromBytes(toVector(bytes(36, 7)));
    std::vector<uint8_t> palette(1024);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(255 - i % 256);

    // Passing the frame by reference and then changing it below shows the image does not alias the
    // caller's array. A successful load raises NewImageData exactly once.
    ASSERT_TRUE(img.IntializeFromRawData(Variant::byRef(frame), 3, 10, 8, bytesOf(palette)));
    EXPECT_EQ(seen.count, 1);
    EXPECT_TRUE(img.HasImageData());
    EXPECT_EQ(img.ImageHeight(), 3);
    EXPECT_EQ(img.ImageWidth(), 10);
    EXPECT_EQ(img.BitsPerPixel(), 8);

    // The caller's buffer is reused for the next frame; the image keeps its copy.
    frame.byteData()[0] = 200;
    const Variant data = img.ImageData();
    ASSERT_TRUE(data.isArray());
    // Arrays come back 1-based with an upper bound equal to the element count, the same shape a
    // load demands.
    EXPECT_EQ(data.array()->lbound(), 1);
    EXPECT_EQ(data.array()->ubound(), 36);
    EXPECT_EQ(toVector(data), toVector(bytes(36, 7)));
    const Variant pal = img.PaletteData();
    EXPECT_EQ(pal.array()->lbound(), 1);
    EXPECT_EQ(toVector(pal), palette);

    // Pixel (X, Y) is byte (Y - 1) x 12 + X; the padding bytes 11 and 12 are no pixels.
    EXPECT_EQ(img.ImagePixel(1, 1), 7);
    // Traced: (10, 1) is byte 10, value 7 + 9 = 16; (1, 2) is byte 13, value 7 + 12 = 19.
    EXPECT_EQ(img.ImagePixel(10, 1), 16);
    EXPECT_EQ(img.ImagePixel(1, 2), 19);
    EXPECT_EQ(img.ImagePixel(10, 3), 7 + 24 + 9);
}

// Palettes hold 4 bytes per colour and 2^bits colours, so 1, 4 and 8 bits need 8, 64 and 1024
// bytes. Each data size is one padded row, for example 9 px at 4 bits is 36 bits, or 5 bytes,
// padded to 8.
TEST(ImageCore, PaletteDataMatchesEachDepth) {
    struct Case {
        int32_t bits, width;
        std::size_t dataBytes, paletteBytes;
    } cases[] = {{1, 33, 8, 8}, {4, 9, 8, 64}, {8, 4, 4, 1024}, {16, 2, 4, 0}, {24, 5, 16, 0}, {32, 1, 4, 0}};
    for (const Case& c : cases) {
        ctyrImage img;
        // Deeper images accept any palette value, even one that is not an array.
        const Variant palette = c.paletteBytes ? bytes(c.paletteBytes, 3) : Variant("no palette");
        ASSERT_TRUE(img.IntializeFromRawData(bytes(c.dataBytes), 1, c.width, c.bits, palette)) << c.bits;
        const Variant got = img.PaletteData();
        ASSERT_TRUE(got.isArray()) << c.bits;
        EXPECT_EQ(got.array()->elementType(), VarType::Byte);
        // For 16 bits and deeper, PaletteData is still a byte array, but one with no elements.
        EXPECT_EQ(toVector(got), c.paletteBytes ? toVector(palette) : std::vector<uint8_t>{}) << c.bits;
    }
}

// Checks run in a fixed order: data type, palette type, height and width, data bounds, palette
// bounds. Failures up to the height check keep the previous image and stay silent. Once a bounds
// check fails, the previous image has already been dropped and NewImageData raised.
TEST(ImageCore, RejectedLoadsReportTheirMessageAndStateChange) {
    // 36 x 1 is 36 elements, the right count, so only the second dimension makes this array wrong.
    SafeArray twoDims(VarType::Byte, {Bound{1, 36}, Bound{1, 1}});
    // 37 elements from index 0 end at 36, the upper bound a correct 36-byte image has, so only the
    // lower bound makes it wrong.
    SafeArray fromZero = SafeArray::bytes(37, 0);
    const Variant longs(SafeArray::fromLongs(std::vector<int32_t>(36)));
    struct Case {
        const char* name;
        Variant data;
        int32_t height, width, bits;
        Variant palette;
        const char* message;
        bool emptied; // the previous image is dropped and NewImageData raised
    } cases[] = {
        {"data not an array", Variant(int32_t(5)), 3, 10, 8, bytes(1024), kNotByteArray, false},
        {"data of longs", longs, 3, 10, 8, bytes(1024), kNotByteArray, false},
        {"data empty value", Variant(), 3, 10, 24, Variant(), kNotByteArray, false},
        {"palette missing", bytes(36), 3, 10, 8, Variant(), kPaletteNotByteArray, false},
        {"palette of longs", bytes(36), 3, 10, 8, longs, kPaletteNotByteArray, false},
        {"palette checked before size", bytes(36), 0, 10, 1, Variant(int32_t(1)), kPaletteNotByteArray, false},
        {"height zero", bytes(36), 0, 10, 8, bytes(1024), kHeightMessage, false},
        {"height negative", bytes(36), -3, 10, 8, bytes(1024), kHeightMessage, false},
        {"width zero", bytes(36), 5, 0, 8, bytes(1024), kHeightMessage, false},
        {"data one short", bytes(35), 3, 10, 8, bytes(1024), kDataUpperBound, true},
        {"data one long", bytes(37), 3, 10, 8, bytes(1024), kDataUpperBound, true},
        {"data checked before palette", bytes(35), 3, 10, 8, bytes(3), kDataUpperBound, true},
        {"data without dimension", Variant(SafeArray()), 3, 10, 8, bytes(1024), kDataUpperBound, true},
        {"data indexed from 0", Variant(fromZero), 3, 10, 8, bytes(1024), kDataUpperBound, true},
        {"data in two dimensions", Variant(twoDims), 3, 10, 8, bytes(1024), kDataUpperBound, true},
        {"unknown depth, no data", bytes(0), 3, 10, 3, bytes(32), kDataUpperBound, true},
        {"unknown depth, deep", bytes(0), 3, 10, 12, Variant(), kDataUpperBound, true},
        {"size beyond 32 bits", bytes(16), 0x40000000, 0x40000000, 32, Variant(), kDataUpperBound, true},
        {"size beyond 64 bits", bytes(16), 0x7FFFFFFF, 0x7FFFFFFF, 32, Variant(), kDataUpperBound, true},
        {"palette 1023", bytes(36), 3, 10, 8, bytes(1023), kPaletteUpperBound, true},
        {"palette 1025", bytes(36), 3, 10, 8, bytes(1025), kPaletteUpperBound, true},
        {"palette for wrong depth", bytes(8), 1, 33, 1, bytes(64), kPaletteUpperBound, true},
        {"palette without dimension", bytes(36), 3, 10, 8, Variant(SafeArray()), kPaletteUpperBound, true},
        {"palette from 0", bytes(36), 3, 10, 8, Variant(SafeArray::bytes(1025, 0)), kPaletteUpperBound, true},
    };
    // Each case starts from a loaded 2 x 5 8-bit image (rows of 8 bytes, 16 in all), so it is
    // visible whether the failure kept or dropped it. In the size cases, 2^30 px at 32 bits needs
    // a 2^32-byte row, which BytesPerRow turns into 0, so no data array can match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctyrImage img;
        ASSERT_TRUE(img.IntializeFromRawData(bytes(16), 2, 5, 8, bytes(1024, 1)));
        Announcements seen(img);
        EXPECT_FALSE(img.IntializeFromRawData(c.data, c.height, c.width, c.bits, c.palette));
        EXPECT_EQ(img.LastErrorString, c.message);
        if (c.emptied) {
            EXPECT_EQ(seen.count, 1);
            EXPECT_EQ(img.ImageHeight(), 0);
            EXPECT_EQ(img.ImageWidth(), 0);
            EXPECT_EQ(img.BitsPerPixel(), 0);
            EXPECT_EQ(img.ImageData().array()->size(), 0u);
            EXPECT_FALSE(img.HasImageData());
        } else {
            EXPECT_EQ(seen.count, 0);
            EXPECT_TRUE(img.HasImageData());
            EXPECT_EQ(img.ImageHeight(), 2);
            EXPECT_EQ(img.ImageWidth(), 5);
            EXPECT_EQ(toVector(img.ImageData()), toVector(bytes(16)));
            EXPECT_EQ(toVector(img.PaletteData()), toVector(bytes(1024, 1)));
        }
    }
}

TEST(ImageCore, MessagesSurviveLaterSuccessAndClear) {
    ctyrImage img;
    EXPECT_FALSE(img.IntializeFromRawData(bytes(35), 3, 10, 8, bytes(1024)));
    // A success after a failure leaves the earlier message in LastErrorString; only failures and
    // validity checks write it.
    load8Bit10x3(img);
    EXPECT_EQ(img.LastErrorString, kDataUpperBound);
    EXPECT_TRUE(img.HasImageData());
    EXPECT_EQ(img.LastErrorString, kDataUpperBound);

    // These setters store out-of-range values such as -4 and 999 as given, and ClearImageData
    // leaves them and the mask settings alone.
    img.MaxColor(-4);
    img.ThresholdValue(999);
    img.CustomConvolutionMultipler(0.25);
    img.ConvolutionMaskType(tyrImaging::tyrIMGCTCustomMask);
    Announcements seen(img);
    img.ClearImageData();
    img.ClearImageData();
    EXPECT_EQ(seen.count, 2); // even an empty image announces each clear
    EXPECT_EQ(img.LastErrorString, kDataUpperBound);
    EXPECT_EQ(img.ImageHeight(), 0);
    EXPECT_EQ(img.BitsPerPixel(), 0);
    EXPECT_EQ(img.MaxColor(), -4);
    EXPECT_EQ(img.ThresholdValue(), 999);
    EXPECT_EQ(img.CustomConvolutionMultipler(), 0.25);
    EXPECT_EQ(img.ConvolutionMaskType(), tyrImaging::tyrIMGCTCustomMask);
    EXPECT_FALSE(img.HasImageData());
    // With the data gone, the validity check writes its own message again.
    EXPECT_EQ(img.LastErrorString, kNoFirstDimension);
}

TEST(ImageCore, ImagePixelReadsEveryDepth) {
    // Two rows; row 1 (bottom) holds the interesting pixels.
    struct Case {
        const char* name;
        int32_t bits, width;
        std::vector<uint8_t> data;
        std::vector<std::pair<int32_t, int32_t>> xWant; // pixels of row 1
    } cases[] = {
        {"1 bit",
         1,
         33,
         {0xA0, 0, 0, 0x01, 0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0},
         {{1, -1}, {2, 0}, {3, -1}, {4, 0}, {31, 0}, {32, -1}, {33, -1}}},
        {"4 bit",
         4,
         9,
         {0x1F, 0x23, 0, 0, 0xE0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0},
         {{1, 1}, {2, 15}, {3, 2}, {4, 3}, {9, 14}}},
        {"8 bit", 8, 3, {9, 0, 255, 0, 1, 2, 3, 0}, {{1, 9}, {2, 0}, {3, 255}}},
        {"16 bit x1r5g5b5",
         16,
         3,
         {0x00, 0x00, 0xFF, 0x7F, 0x1F, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {{1, 0}, {2, 765}, {3, 255}}},
        {"24 bit",
         24,
         3,
         {1, 2, 3, 255, 255, 255, 0, 0, 10, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0},
         {{1, 6}, {2, 765}, {3, 10}}},
        {"32 bit", 32, 2, {1, 2, 3, 200, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {{1, 6}, {2, 765}}},
    };
    // Pixels of 8 bits or fewer read as palette indices, except that a set 1-bit pixel reads as
    // -1. Deeper pixels read as the sum of their three channels. Row 2 of the shallow cases is all
    // 0xFF, so any read that strays into the next row would show.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctyrImage img;
        // 4 << bits gives 8, 64 and 1024 bytes for 1, 4 and 8 bits, matching the palette sizes a
        // load requires; deeper images get an empty array.
        const int32_t paletteBytes = c.bits <= 8 ? 4 << c.bits : 0;
        ASSERT_TRUE(img.IntializeFromRawData(bytesOf(c.data), 2, c.width, c.bits, bytes(paletteBytes)));
        // Traced: at 1 bit, 0xA0 gives pixels 1 0 1 from the top bit down, pixel 32 is the low bit
        // of 0x01 and pixel 33 the top bit of 0x80. At 4 bits, 0x1F gives 1 then 15, high nibble
        // first. At 16 bits, little-endian 0x7FFF reads 765 = 3 x 255 and 0x001F reads 255. At 32
        // bits, the fourth byte (200) adds nothing.
        for (auto [x, want] : c.xWant) EXPECT_EQ(img.ImagePixel(x, 1), want) << "x " << x;
        // Outside the image nothing is read: not the padding, not the next row, not past the end.
        for (auto [x, y] : std::vector<std::pair<int32_t, int32_t>>{{0, 1},
                                                                    {c.width + 1, 1},
                                                                    {1, 0},
                                                                    {1, 3},
                                                                    {-5, 2},
                                                                    {c.width, 1000000},
                                                                    {0x7FFFFFFF, 0x7FFFFFFF},
                                                                    {std::numeric_limits<int32_t>::min(), 1}})
            EXPECT_EQ(img.ImagePixel(x, y), 0) << x << "," << y;
    }
}

TEST(ImageCore, BrightnessOfDeepPixelsGrowsWithEachChannel) {
    ctyrImage img;
    // Four 24-bit pixels, each brighter than the last in a different channel.
    ASSERT_TRUE(
        img.IntializeFromRawData(bytesOf({10, 10, 10, 10, 10, 11, 10, 12, 11, 13, 12, 11}), 1, 4, 24, Variant()));
    // The pixels are (10,10,10), (10,10,11), (10,12,11) and (13,12,11), summing to 30, 31, 33 and
    // 36. 4 px x 3 bytes is already 12, so the row needs no padding, and an empty palette variant
    // is accepted at 24 bits.
    for (int32_t x = 1; x < 4; ++x) EXPECT_LT(img.ImagePixel(x, 1), img.ImagePixel(x + 1, 1)) << x;
}

TEST(ImageCore, ImagePixelWriteStoresLowByteOnlyInsideEightBitImages) {
    ctyrImage img;
    load8Bit10x3(img);
    Announcements seen(img);
    const std::vector<uint8_t> before = toVector(img.ImageData());

    // Only the low byte is stored: 300 becomes 44, -1 becomes 255 and 256 becomes 0.
    img.ImagePixel(2, 1, 300);
    img.ImagePixel(10, 3, -1);
    img.ImagePixel(1, 2, 256);
    EXPECT_EQ(img.ImagePixel(2, 1), 44);
    EXPECT_EQ(img.ImagePixel(10, 3), 255);
    EXPECT_EQ(img.ImagePixel(1, 2), 0);
    EXPECT_EQ(seen.count, 0); // in-place changes are not announced

    // Zero-based offsets in the 12-byte rows: (2, 1) is byte 1, (10, 3) is byte 33 and (1, 2) is
    // byte 12.
    std::vector<uint8_t> want = before;
    want[1] = 44;
    want[24 + 9] = 255;
    want[12] = 0;
    // Writes outside the image land nowhere: the padding bytes 11, 12 of each row stay.
    for (auto [x, y] : std::vector<std::pair<int32_t, int32_t>>{
             {11, 1}, {12, 1}, {0, 2}, {1, 0}, {1, 4}, {-1, -1}, {0x7FFFFFFF, 1}, {1, 0x7FFFFFFF}})
        img.ImagePixel(x, y, 99);
    EXPECT_EQ(toVector(img.ImageData()), want);

    ctyrImage deep;
    ASSERT_TRUE(deep.IntializeFromRawData(bytes(16), 1, 5, 24, Variant()));
    // Writes to depths other than 8 bits are ignored, so the 24-bit buffer stays byte for byte as
    // loaded.
    deep.ImagePixel(1, 1, 300);
    EXPECT_EQ(toVector(deep.ImageData()), toVector(bytes(16)));

    ctyrImage empty;
    empty.ImagePixel(1, 1, 5); // no data: nothing to write, nothing to crash
    EXPECT_EQ(empty.ImagePixel(1, 1), 0);
}
