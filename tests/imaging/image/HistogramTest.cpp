/*
 * Tests the 8-bit histogram, band segmentation and thresholding of ctyrImage on small images built
 * from listed rows. Each test checks that filler bytes past a row's width are never counted or
 * written. Out-of-range settings must fail with a fixed message and leave the bytes unchanged, and
 * colour or empty images must be refused. The helpers build grey-palette 8-bit images or constant
 * 24-bit ones, then read back either the raw bytes or one row of pixels through the 1-based
 * ImagePixel.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include <tyr/ctyrImage.h>

using tyrImaging::ctyrImage;

namespace {

// Builds 256 four-byte entries where the first three bytes of entry i all equal i and the fourth
// stays 0. It is passed as the palette of every 8-bit image.
tyr::Variant greyPalette() {
    std::vector<uint8_t> p(1024);
    for (int i = 0; i < 256; ++i) p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = static_cast<uint8_t>(i);
    return tyr::Variant(tyr::SafeArray::fromBytes(p));
}

// An 8-bit image from rows listed bottom row first; every filler byte holds
// `filler`, so a test can see whether an operation touched it.
std::shared_ptr<ctyrImage> image8(const std::vector<std::vector<uint8_t>>& rows, uint8_t filler = 0) {
    const int32_t h = static_cast<int32_t>(rows.size());
    const int32_t w = static_cast<int32_t>(rows[0].size());
    // Per the cases below, rows are padded: width 3 gives 4 bytes per row, width 5 gives 8, width
    // 13 gives 16.
    const int32_t stride = ctyrImage::BytesPerRow(w, 8);
    std::vector<uint8_t> data(static_cast<std::size_t>(stride) * h, filler);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) data[y * stride + x] = rows[y][x];
    auto img = std::make_shared<ctyrImage>();
    // EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function returning a
    // value. A failed load is reported, but the image is still returned.
    EXPECT_TRUE(img->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(data)), h, w, 8, greyPalette()));
    return img;
}

std::shared_ptr<ctyrImage> image24(int32_t w, int32_t h) {
    auto img = std::make_shared<ctyrImage>();
    const int32_t stride = ctyrImage::BytesPerRow(w, 24);
    // Every byte, filler included, holds 90. The empty Variant means no palette.
    std::vector<uint8_t> data(static_cast<std::size_t>(stride) * h, 90);
    EXPECT_TRUE(img->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(data)), h, w, 24, tyr::Variant()));
    return img;
}

// Returns the stored bytes including row filler, or an empty vector when the image holds no array
// or an empty one.
std::vector<uint8_t> bytesOf(const ctyrImage& img) {
    const tyr::Variant v = img.ImageData();
    const tyr::SafeArray* a = v.array();
    if (!a || a->empty()) return {};
    return std::vector<uint8_t>(a->byteData(), a->byteData() + a->size());
}

// Pixel coordinates start at 1, so x runs from 1 to ImageWidth inclusive.
std::vector<uint8_t> pixelRow(const ctyrImage& img, int32_t y) {
    std::vector<uint8_t> row;
    for (int32_t x = 1; x <= img.ImageWidth(); ++x) row.push_back(static_cast<uint8_t>(img.ImagePixel(x, y)));
    return row;
}

} // namespace

// Each row is padded with filler 77. If any filler were counted, bin 77 would be nonzero and the
// total would exceed width times height. For example, the 3x2 case must sum to 6, not to 8 stored
// bytes.
TEST(Histogram, CountsOnlyTheImageWidthOfEachRow) {
    struct Case {
        std::vector<std::vector<uint8_t>> rows;
        int32_t expectedTotal;
    };
    const Case cases[] = {
        {{{1, 2, 3, 4}, {4, 4, 4, 200}}, 8},       // rows exactly 4 bytes, no filler
        {{{1, 2, 3}, {3, 3, 250}}, 6},             // one filler byte per row
        {{{9}}, 1},                                // single pixel, three filler bytes
        {{{0, 0, 0, 0, 0}, {0, 255, 0, 0, 0}}, 10} // rows of 8 bytes
    };
    for (const Case& c : cases) {
        auto img = image8(c.rows, /*filler=*/77);
        tyr::Variant hist;
        ASSERT_TRUE(img->Histogram(hist));
        const tyr::SafeArray* a = hist.array();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->elementType(), tyr::VarType::Long);
        EXPECT_EQ(a->lbound(), 0);
        EXPECT_EQ(a->ubound(), 255);
        const int32_t* counts = a->longData();
        // The expected counts come only from the listed pixels, never from filler.
        std::vector<int32_t> expected(256, 0);
        for (const auto& row : c.rows)
            for (uint8_t p : row) ++expected[p];
        EXPECT_EQ(std::vector<int32_t>(counts, counts + 256), expected);
        EXPECT_EQ(std::accumulate(counts, counts + 256, 0), c.expectedTotal);
    }
}

TEST(Histogram, FailuresLeaveTheOutputUntouched) {
    auto empty = std::make_shared<ctyrImage>();
    // A non-array value that must survive a failed call unchanged.
    tyr::Variant hist(int32_t(42));
    EXPECT_FALSE(empty->Histogram(hist));
    EXPECT_EQ(empty->LastErrorString, "This image data is not intialized.");
    EXPECT_EQ(hist, tyr::Variant(int32_t(42)));

    // A 24-bit image is initialised, so it fails on depth with a different message than the empty
    // image.
    auto colour = image24(3, 2);
    EXPECT_FALSE(colour->Histogram(hist));
    EXPECT_EQ(colour->LastErrorString, "Histogram only accepts images with 256 colors.");
    EXPECT_EQ(hist, tyr::Variant(int32_t(42)));

    // A success later does not clear the old message.
    auto grey = image8({{1, 2}});
    // LastErrorString is written only on failure, so a success leaves a stale message in place.
    grey->LastErrorString = "earlier";
    ASSERT_TRUE(grey->Histogram(hist));
    EXPECT_EQ(grey->LastErrorString, "earlier");
}

// The band start..finish is inclusive. Pixels outside it become 0, and pixels inside are kept, or
// set to MaxColor when threshold is true. For example, with 50..100: 49 becomes 0, 50 and 100
// stay, and 101 becomes 0.
TEST(HistogramSegmentation, KeepsTheInclusiveBand) {
    const std::vector<uint8_t> input = {0, 49, 50, 75, 100, 101, 255};
    struct Case {
        bool threshold;
        int32_t start, finish, maxColor;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {false, 50, 100, 255, {0, 0, 50, 75, 100, 0, 0}},
        {true, 50, 100, 255, {0, 0, 255, 255, 255, 0, 0}},
        {true, 50, 100, 200, {0, 0, 200, 200, 200, 0, 0}},
        {false, 100, 50, 255, {0, 0, 0, 0, 0, 0, 0}},  // start above finish: empty band
        {false, -20, 49, 255, {0, 49, 0, 0, 0, 0, 0}}, // negative start accepted
        {true, 0, 255, 255, {255, 255, 255, 255, 255, 255, 255}},
        {false, 255, 255, 255, {0, 0, 0, 0, 0, 0, 255}},
        {true, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0}}, // MaxColor 0 is a valid white
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.threshold << " " << c.start << ".." << c.finish << " max " << c.maxColor);
        // Seven pixels per row gives 8-byte rows with one filler byte (33) at indices 7 and 15.
        auto img = image8({input, input}, /*filler=*/33);
        img->MaxColor(c.maxColor);
        ASSERT_TRUE(img->HistogramSegmentation(c.threshold, c.start, c.finish));
        EXPECT_EQ(pixelRow(*img, 1), c.expected);
        EXPECT_EQ(pixelRow(*img, 2), c.expected);
        // The filler byte at the end of each 8-byte row is not a pixel.
        const auto bytes = bytesOf(*img);
        EXPECT_EQ(bytes[7], 33);
        EXPECT_EQ(bytes[15], 33);
    }
}

// The cases show the bounds are checked against MaxColor, which itself must lie in 0..255. Finish
// 256 exceeds 255, maxColor 300 and -1 are out of range, and with maxColor 200 either start 201 or
// finish 201 is rejected, even when start exceeds finish.
TEST(HistogramSegmentation, RejectsBandsBeyondMaxColorAndChangesNothing) {
    const char* msg =
        "The desired thresholds are outside the range of valid colors. (maxcolor out of range or thresholds)";
    struct Case {
        int32_t start, finish, maxColor;
    };
    const Case cases[] = {
        {0, 256, 255}, {256, 256, 255}, {0, 100, 300}, {0, 0, -1}, {201, 100, 200}, {0, 201, 200},
    };
    for (const Case& c : cases) {
        auto img = image8({{10, 120, 250}});
        const auto before = bytesOf(*img);
        img->MaxColor(c.maxColor);
        EXPECT_FALSE(img->HistogramSegmentation(true, c.start, c.finish));
        EXPECT_EQ(img->LastErrorString, msg);
        EXPECT_EQ(bytesOf(*img), before);
    }
}

// A pixel at or above the threshold becomes MaxColor and the rest become 0. With threshold 127,
// 126 goes to 0 and 127 to 255. A negative threshold whitens every pixel.
TEST(ThresholdImage, SplitsAtTheThresholdInclusive) {
    struct Case {
        int32_t threshold, maxColor;
        std::vector<uint8_t> expected;
    };
    const std::vector<uint8_t> input = {0, 126, 127, 128, 255};
    const Case cases[] = {
        {127, 255, {0, 0, 255, 255, 255}},    {127, 200, {0, 0, 200, 200, 200}}, {0, 255, {255, 255, 255, 255, 255}},
        {-5, 255, {255, 255, 255, 255, 255}}, {255, 255, {0, 0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        auto img = image8({input}, /*filler=*/9);
        img->ThresholdValue(c.threshold);
        img->MaxColor(c.maxColor);
        ASSERT_TRUE(img->ThresholdImage());
        EXPECT_EQ(pixelRow(*img, 1), c.expected);
        // Width 5 is stored in 8 bytes, so byte 5 is the first filler byte.
        EXPECT_EQ(bytesOf(*img)[5], 9);
    }
}

TEST(ThresholdImage, RejectsOutOfRangeSettingsAndChangesNothing) {
    struct Case {
        int32_t threshold, maxColor;
    };
    // In order: threshold above 255, maxColor above 255, negative maxColor, and threshold above
    // maxColor.
    const Case cases[] = {{300, 255}, {127, 256}, {127, -1}, {201, 200}};
    for (const Case& c : cases) {
        auto img = image8({{10, 120, 250}});
        const auto before = bytesOf(*img);
        img->ThresholdValue(c.threshold);
        img->MaxColor(c.maxColor);
        EXPECT_FALSE(img->ThresholdImage());
        EXPECT_EQ(img->LastErrorString,
                  "The desired threshold is outside the range of valid colors. (maxcolor out of range)");
        EXPECT_EQ(bytesOf(*img), before);
    }
}

TEST(SegmentationAndThreshold, RefuseImagesThatAreNot256Colours) {
    const char* msg = "This function is supported for 256 colors only!";
    auto colour = image24(3, 2);
    const auto before = bytesOf(*colour);
    // The depth check comes first, so a 24-bit image gets this message and its bytes stay
    // untouched.
    EXPECT_FALSE(colour->HistogramSegmentation(false, 0, 10));
    EXPECT_EQ(colour->LastErrorString, msg);
    colour->LastErrorString.clear();
    EXPECT_FALSE(colour->ThresholdImage());
    EXPECT_EQ(colour->LastErrorString, msg);
    EXPECT_EQ(bytesOf(*colour), before);

    // An empty image has depth 0 and gets the same answer, not the validity message.
    auto empty = std::make_shared<ctyrImage>();
    EXPECT_FALSE(empty->HistogramSegmentation(false, 0, 10));
    EXPECT_EQ(empty->LastErrorString, msg);
    empty->LastErrorString.clear();
    EXPECT_FALSE(empty->ThresholdImage());
    EXPECT_EQ(empty->LastErrorString, msg);
}

TEST(SegmentationAndThreshold, WorkOnEveryRowOfALargerImage) {
    // A 13-pixel width is stored in 16-byte rows, leaving filler at bytes 13 to 15. The values
    // (x*37 + y*91) mod 256 spread across the whole range.
    std::vector<std::vector<uint8_t>> rows(7, std::vector<uint8_t>(13));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) rows[y][x] = static_cast<uint8_t>((x * 37 + y * 91) & 0xFF);
    auto seg = image8(rows, 5);
    auto thr = image8(rows, 5);
    // Neither image has its settings changed, so the expectations below show the defaults:
    // MaxColor 255 and ThresholdValue 127.
    ASSERT_TRUE(seg->HistogramSegmentation(true, 60, 180));
    ASSERT_TRUE(thr->ThresholdImage());
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            const int p = rows[y][x];
            EXPECT_EQ(seg->ImagePixel(x + 1, y + 1), (p >= 60 && p <= 180) ? 255 : 0);
            EXPECT_EQ(thr->ImagePixel(x + 1, y + 1), p >= 127 ? 255 : 0);
        }
    const auto bytes = bytesOf(*seg);
    for (int y = 0; y < 7; ++y)
        for (int x = 13; x < 16; ++x) EXPECT_EQ(bytes[y * 16 + x], 5);
}
