/*
 * Tests three ctyrImage operations on 8-bit images: the mean squared difference of a second image
 * placed at an offset, the search for the placement with the lowest sum, and cutting a rectangle
 * out as a new image. Helpers build images from a pixel function with a fixed 256-entry colour
 * table. A brute-force search, referenceFind, is the standard that FindImage results are compared
 * with. Refusals are checked through the message left in LastErrorString and through outputs that
 * stay untouched. Random images come from seeded generators, so every run sees the same pixels.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tyr/Error.h>
#include <tyr/ctyrImage.h>

using tyrImaging::ctyrImage;

namespace {

// Builds 256 four-byte entries (1024 bytes). The tint changes the second and fourth byte of each
// entry, so tables with different tints differ; for example, tint 0x5A gives entry 1 the bytes 1,
// 0x5B, 254, 0x5A.
tyr::Variant palette(uint8_t tint = 0) {
    std::vector<uint8_t> p(1024);
    for (int i = 0; i < 256; ++i) {
        p[4 * i] = static_cast<uint8_t>(i);
        p[4 * i + 1] = static_cast<uint8_t>(i ^ tint);
        p[4 * i + 2] = static_cast<uint8_t>(255 - i);
        p[4 * i + 3] = tint;
    }
    return tyr::Variant(tyr::SafeArray::fromBytes(p));
}

using PixelFn = std::function<uint8_t(int32_t, int32_t)>;

// 8-bit image whose pixel (x, y), 1-based with y from the bottom, is f(x, y);
// filler bytes are 0xEE.
std::shared_ptr<ctyrImage> image8(int32_t w, int32_t h, const PixelFn& f, uint8_t tint = 0) {
    // Each stored row is stride bytes long, so bytes past the w pixels of a row keep the 0xEE
    // filler.
    const int32_t stride = ctyrImage::BytesPerRow(w, 8);
    std::vector<uint8_t> data(static_cast<std::size_t>(stride) * h, 0xEE);
    for (int32_t y = 1; y <= h; ++y)
        for (int32_t x = 1; x <= w; ++x) data[std::size_t(y - 1) * stride + x - 1] = f(x, y);
    auto img = std::make_shared<ctyrImage>();
    // Height is passed before width. EXPECT is used rather than ASSERT because gtest's ASSERT can
    // only return from functions that return void.
    EXPECT_TRUE(img->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(data)), h, w, 8, palette(tint)));
    return img;
}

std::shared_ptr<ctyrImage> constant8(int32_t w, int32_t h, uint8_t v) {
    return image8(w, h, [v](int32_t, int32_t) { return v; });
}

// A 24-bit image filled with 1s and with no colour table, used only to be refused by the
// operations that accept just 8 bits per pixel.
std::shared_ptr<ctyrImage> image24(int32_t w, int32_t h) {
    auto img = std::make_shared<ctyrImage>();
    std::vector<uint8_t> data(std::size_t(ctyrImage::BytesPerRow(w, 24)) * h, 1);
    EXPECT_TRUE(img->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(data)), h, w, 24, tyr::Variant()));
    return img;
}

// The table is one larger than the image in each direction, so the 1-based (x, y) index it
// directly; row 0 and column 0 are drawn but never read. Values run from 0 to maxValue inclusive,
// so 0 gives a uniform image.
std::shared_ptr<ctyrImage> randomImage(std::mt19937& rng, int32_t w, int32_t h, int maxValue) {
    std::uniform_int_distribution<int> d(0, maxValue);
    std::vector<std::vector<uint8_t>> px(h + 1, std::vector<uint8_t>(w + 1));
    for (auto& row : px)
        for (auto& p : row) p = static_cast<uint8_t>(d(rng));
    return image8(w, h, [&](int32_t x, int32_t y) { return px[y][x]; });
}

// Copies every stored byte, row padding included; a missing or empty array yields an empty vector.
std::vector<uint8_t> bytesOf(const ctyrImage& img) {
    const tyr::Variant v = img.ImageData();
    const tyr::SafeArray* a = v.array();
    if (!a || a->empty()) return {};
    return std::vector<uint8_t>(a->byteData(), a->byteData() + a->size());
}

// A search result, compared with the defaulted ==, so one EXPECT_EQ checks the mean and the
// position together.
struct Found {
    int32_t minMSE, x, y;
    bool operator==(const Found&) const = default;
};

// Lets gtest print a Found in failure messages.
std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "{mse " << f.minMSE << " at " << f.x << "," << f.y << "}";
}

// The search as plainly stated: every placement, whole-template sums, strict
// improvement below the limit, bottom row first and left to right.
Found referenceFind(ctyrImage& image, ctyrImage& tpl) {
    // The sum starts at the limit 16000000 and is replaced only by a strictly smaller one. Ties
    // therefore keep the earlier placement, and when no sum gets under the limit the result is
    // 16000000 / (h * w) at 1,1. y0 is the outer loop, so lower rows are scanned before x moves on
    // the next row.
    const int32_t H = image.ImageHeight(), W = image.ImageWidth();
    const int32_t h = tpl.ImageHeight(), w = tpl.ImageWidth();
    int64_t best = 16000000;
    int32_t bx = 0, by = 0;
    for (int32_t y0 = 0; y0 <= H - h; ++y0)
        for (int32_t x0 = 0; x0 <= W - w; ++x0) {
            int64_t sum = 0;
            for (int32_t y = 1; y <= h; ++y)
                for (int32_t x = 1; x <= w; ++x) {
                    const int64_t d = image.ImagePixel(x + x0, y + y0) - tpl.ImagePixel(x, y);
                    sum += d * d;
                }
            if (sum < best) {
                best = sum;
                bx = x0;
                by = y0;
            }
        }
    // Integer division truncates the mean: a 100 x 100 template whose best sum is 15999921 reports
    // 1599. The position is turned back into 1-based coordinates.
    return {static_cast<int32_t>(best / (int64_t(h) * w)), bx + 1, by + 1};
}

Found find(ctyrImage& image, const std::shared_ptr<ctyrImage>& tpl) {
    // The outputs start at -5, so a success that writes nothing shows up as a mismatch; a failure
    // prints the image's own message.
    Found f{-5, -5, -5};
    EXPECT_TRUE(image.FindImage(tpl, f.minMSE, f.x, f.y)) << image.LastErrorString;
    return f;
}

} // namespace

// Comparing an image with itself gives 0. At each offset the sum is worked out again here over 37
// x 5 = 185 pixels. (24, 18) equals 61 - 37 and 23 - 5, the farthest placement that fits. Exact
// double equality holds because both sides divide the same integer by 185.
TEST(CompareImageByPixelAndReturnMSE, MeanOfSquaredDifferencesAtAnOffset) {
    std::mt19937 rng(7);
    auto big = randomImage(rng, 61, 23, 255);
    auto small = randomImage(rng, 37, 5, 255);
    double mse = -1;
    ASSERT_TRUE(big->CompareImageByPixelAndReturnMSE(big, mse));
    EXPECT_EQ(mse, 0.0);

    for (auto [xo, yo] : {std::pair{0, 0}, {24, 18}, {3, 5}, {24, 0}, {0, 18}}) {
        int64_t sum = 0;
        for (int32_t y = 1; y <= 5; ++y)
            for (int32_t x = 1; x <= 37; ++x) {
                const int64_t d = big->ImagePixel(x + xo, y + yo) - small->ImagePixel(x, y);
                sum += d * d;
            }
        ASSERT_TRUE(big->CompareImageByPixelAndReturnMSE(small, mse, xo, yo));
        EXPECT_EQ(mse, static_cast<double>(sum) / 185.0) << xo << "," << yo;
    }

    // Differing by 2 everywhere gives 4, whichever side is larger.
    auto a = constant8(9, 7, 40);
    auto b = constant8(9, 7, 42);
    ASSERT_TRUE(a->CompareImageByPixelAndReturnMSE(b, mse));
    EXPECT_EQ(mse, 4.0);
}

TEST(CompareImageByPixelAndReturnMSE, PlacementMustLieInsideThisImage) {
    // Offset 6,6 is the last that fits, since 6 + 4 = 10, and the uniform difference of 2 gives 4.
    auto big = constant8(10, 10, 3);
    auto small = constant8(4, 4, 5);
    double mse = -1;
    ASSERT_TRUE(big->CompareImageByPixelAndReturnMSE(small, mse, 6, 6));
    EXPECT_EQ(mse, 4.0);

    const int32_t maxI = std::numeric_limits<int32_t>::max(), minI = std::numeric_limits<int32_t>::min();
    // 7 is one past the last fitting offset on each axis, and the int32 extremes must be refused
    // with the same message as small negatives; mse must stay -1 each time.
    const std::pair<int32_t, int32_t> refused[] = {{7, 0},    {0, 7},    {-1, 0},   {0, -1},  {-3, -3},
                                                   {maxI, 0}, {0, maxI}, {minI, 0}, {0, minI}};
    for (auto [xo, yo] : refused) {
        mse = -1;
        // Cleared so that the message checked next can only come from this call.
        big->LastErrorString.clear();
        EXPECT_FALSE(big->CompareImageByPixelAndReturnMSE(small, mse, xo, yo)) << xo << "," << yo;
        EXPECT_EQ(big->LastErrorString, "Images with offset exceed available image area.");
        EXPECT_EQ(mse, -1);
    }
    // A larger second image never fits.
    EXPECT_FALSE(small->CompareImageByPixelAndReturnMSE(big, mse));
    EXPECT_EQ(small->LastErrorString, "Images with offset exceed available image area.");
}

TEST(CompareImageByPixelAndReturnMSE, SumsBeyond32BitsStayExact) {
    // 300 x 300 pixels differing by 255: 5 852 250 000, far past 2^31.
    auto black = constant8(300, 300, 0);
    auto white = constant8(300, 300, 255);
    double mse = -1;
    ASSERT_TRUE(black->CompareImageByPixelAndReturnMSE(white, mse));
    // Each pixel contributes 255 * 255 = 65025, and 90000 of them make the sum given above; the
    // mean comes out exact.
    EXPECT_EQ(mse, 65025.0);
}

TEST(CompareImageByPixelAndReturnMSE, RefusesMissingOrColourImagesFirst) {
    double mse = -1;
    auto grey = constant8(4, 4, 1);
    // A default-constructed image holds no data.
    auto empty = std::make_shared<ctyrImage>();
    EXPECT_FALSE(grey->CompareImageByPixelAndReturnMSE(empty, mse));
    EXPECT_EQ(grey->LastErrorString, "The image data for one of these images is not set.");
    // The other image's own check leaves its message there.
    EXPECT_EQ(empty->LastErrorString, "The image does not have the first dimension. Data is not initialized propery.");
    EXPECT_FALSE(empty->CompareImageByPixelAndReturnMSE(grey, mse));
    EXPECT_EQ(empty->LastErrorString, "The image data for one of these images is not set.");

    // Colour is refused before sizes are looked at, on either side.
    const char* msg = "CompareImageByPixelAndReturnMSE only accepts images with 256 colors (8 bits per pixel).";
    auto colourBig = image24(20, 20);
    auto colourSmall = image24(2, 2);
    EXPECT_FALSE(grey->CompareImageByPixelAndReturnMSE(colourBig, mse));
    EXPECT_EQ(grey->LastErrorString, msg);
    EXPECT_FALSE(colourSmall->CompareImageByPixelAndReturnMSE(grey, mse));
    EXPECT_EQ(colourSmall->LastErrorString, msg);
    EXPECT_EQ(mse, -1);

    // A null image is not refused through the return value: it throws UnsetReferenceError.
    EXPECT_THROW(grey->CompareImageByPixelAndReturnMSE(nullptr, mse), tyr::UnsetReferenceError);
}

// Even rounds use an unrelated random template. Odd rounds cut the template from the image itself,
// so some sum is 0, though an earlier identical patch may win the tie.
TEST(FindImage, AgreesWithThePlainSearchOnRandomImages) {
    std::mt19937 rng(99);
    struct Case {
        int32_t W, H, w, h, maxValue;
    };
    // Small value ranges make many equal sums, so the tie rule is exercised.
    const Case cases[] = {
        {17, 13, 3, 5, 255},  {23, 9, 7, 3, 255}, {11, 11, 11, 11, 255}, {15, 7, 1, 1, 3},
        {19, 17, 2, 3, 1},    {9, 21, 5, 4, 2},   {31, 5, 6, 5, 0},      {25, 23, 9, 7, 40},
        {61, 19, 37, 5, 255}, {70, 12, 33, 3, 2}, {45, 9, 17, 9, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " / " << c.w << "x" << c.h);
        auto image = randomImage(rng, c.W, c.H, c.maxValue);
        for (int round = 0; round < 4; ++round) {
            std::shared_ptr<ctyrImage> tpl;
            if (round % 2 == 0) {
                tpl = randomImage(rng, c.w, c.h, c.maxValue);
            } else {
                // The ranges keep the cut fully inside the image; for 17 x 13 with a 3 x 5
                // template, x1 runs 1..15 and y1 runs 1..9. For the 11 x 11 case only 1,1 is
                // possible, and the all-zero 31 x 5 case ties everywhere, so 1,1 must win.
                std::uniform_int_distribution<int> px(1, c.W - c.w + 1), py(1, c.H - c.h + 1);
                const int32_t x1 = px(rng), y1 = py(rng);
                ASSERT_TRUE(image->CreateImageFromSubset(x1, y1, x1 + c.w - 1, y1 + c.h - 1, tpl));
            }
            EXPECT_EQ(find(*image, tpl), referenceFind(*image, *tpl));
        }
    }
}

TEST(FindImage, ACutIsFoundWhereItCameFromUnlessAnEarlierPatchIsIdentical) {
    // The cut covers x 12..16 and y 6..9, a 5 x 4 patch, and is found at its own corner with mean
    // 0.
    auto image = image8(20, 15, [](int32_t x, int32_t y) { return uint8_t((x * 7 + y * 13 + x * y) & 0xFF); });
    std::shared_ptr<ctyrImage> cut;
    ASSERT_TRUE(image->CreateImageFromSubset(12, 6, 16, 9, cut));
    EXPECT_EQ(find(*image, cut), (Found{0, 12, 6}));

    // Copy the patch's pixels to an earlier place (lower rows come first).
    for (int32_t y = 1; y <= 4; ++y)
        for (int32_t x = 1; x <= 5; ++x) image->ImagePixel(x + 14, y + 1, cut->ImagePixel(x, y));
    EXPECT_EQ(find(*image, cut), (Found{0, 15, 2}));
    // On the same row, further left comes first.
    for (int32_t y = 1; y <= 4; ++y)
        for (int32_t x = 1; x <= 5; ++x) image->ImagePixel(x + 2, y + 1, cut->ImagePixel(x, y));
    EXPECT_EQ(find(*image, cut), (Found{0, 3, 2}));
}

// Traced: a taller template gives 16000000 / 110 = 145454 at 1,1; same size, with a difference of
// 3, gives 9. In the limit case, x offset 1 avoids the 255 column and sums 10000 * 1600. One pixel
// of 1 replaces 1600 with 39 * 39 = 1521, 79 less, so x = 2 is recorded. In the last case 256 *
// 65025 = 16646400 exceeds the limit.
TEST(FindImage, SumsAtOrAboveTheLimitAreNeverRecorded) {
    struct Case {
        std::string name;
        int32_t W, H, w, h;
        PixelFn image, tpl;
        Found expected;
    };
    const Case cases[] = {
        // Template larger than the image: nothing tried.
        {"taller template",
         10,
         10,
         10,
         11,
         [](int32_t, int32_t) { return uint8_t(0); },
         [](int32_t, int32_t) { return uint8_t(0); },
         {16000000 / 110, 1, 1}},
        {"wider template",
         10,
         10,
         11,
         2,
         [](int32_t, int32_t) { return uint8_t(0); },
         [](int32_t, int32_t) { return uint8_t(0); },
         {16000000 / 22, 1, 1}},
        // Template as large as the image: the single placement.
        {"same size",
         6,
         4,
         6,
         4,
         [](int32_t x, int32_t) { return uint8_t(x); },
         [](int32_t x, int32_t) { return uint8_t(x + 3); },
         {9, 1, 1}},
        // 100 x 100 differing by 40: exactly 16 000 000 at the best placement,
        // which is not the first one, and still not recorded.
        {"exactly the limit",
         101,
         100,
         100,
         100,
         [](int32_t x, int32_t) { return uint8_t(x == 1 ? 255 : 0); },
         [](int32_t, int32_t) { return uint8_t(40); },
         {1600, 1, 1}},
        // One pixel differing by 39 brings the sum just below the limit.
        {"just below the limit",
         101,
         100,
         100,
         100,
         [](int32_t x, int32_t y) {
             // Column 1 is 255 so that the first placement is far worse, and the single 1 at 50,50
             // lowers only the placements that cover it.
             return uint8_t(x == 1 ? 255 : (x == 50 && y == 50) ? 1 : 0);
         },
         [](int32_t, int32_t) { return uint8_t(40); },
         {(16000000 - 79) / 10000, 2, 1}},
        {"far above the limit",
         40,
         40,
         16,
         16,
         [](int32_t, int32_t) { return uint8_t(0); },
         [](int32_t, int32_t) { return uint8_t(255); },
         {16000000 / 256, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = image8(c.W, c.H, c.image);
        auto tpl = image8(c.w, c.h, c.tpl);
        EXPECT_EQ(find(*image, tpl), c.expected);
    }
}

TEST(FindImage, RefusalsKeepTheOutputs) {
    auto grey = constant8(8, 8, 1);
    auto tpl = constant8(2, 2, 1);
    auto empty = std::make_shared<ctyrImage>();
    auto colour = image24(8, 8);
    struct Case {
        std::shared_ptr<ctyrImage> image, tpl;
        std::string message;
    };
    const Case cases[] = {
        {grey, empty, "The image data for one of these images is not set."},
        {empty, tpl, "The image data for one of these images is not set."},
        {colour, tpl, "FindImage only accepts images with 256 colors (8 bits per pixel)."},
        {grey, colour, "FindImage only accepts images with 256 colors (8 bits per pixel)."},
    };
    for (const Case& c : cases) {
        // Distinct starting values show that a refusal writes none of the three outputs.
        int32_t mse = -7, x = -8, y = -9;
        EXPECT_FALSE(c.image->FindImage(c.tpl, mse, x, y));
        EXPECT_EQ(c.image->LastErrorString, c.message);
        EXPECT_EQ(mse, -7);
        EXPECT_EQ(x, -8);
        EXPECT_EQ(y, -9);
    }
    int32_t mse = 0, x = 0, y = 0;
    EXPECT_THROW(grey->FindImage(nullptr, mse, x, y), tyr::UnsetReferenceError);
}

TEST(FindImage, FindsACutInAFullFrame) {
    std::mt19937 rng(5);
    auto image = randomImage(rng, 320, 240, 255);
    std::shared_ptr<ctyrImage> cut;
    // A 24 x 24 cut from a 320 x 240 random frame, found at its corner with mean 0.
    ASSERT_TRUE(image->CreateImageFromSubset(201, 117, 224, 140, cut));
    EXPECT_EQ(find(*image, cut), (Found{0, 201, 117}));
}

TEST(CreateImageFromSubset, CutsTheRectangleWithBothCornersIncluded) {
    auto value = [](int32_t x, int32_t y) { return uint8_t(x * 10 + y); };
    // The tint gives this image a colour table different from the default one, so the comparison
    // of tables later means something.
    auto image = image8(7, 6, value, /*tint=*/0x5A);
    // Non-default settings, so the expected 255 and 127 on the cut show these values are not
    // copied over.
    image->MaxColor(100);
    image->ThresholdValue(3);

    struct Case {
        // The corners may come in any order: left and bottom are the smaller coordinates, and the
        // size is the difference plus one, so 7,6 - 2,1 gives left 2, bottom 1, and 6 x 6.
        int32_t x1, y1, x2, y2;
        int32_t left, bottom, width, height;
    };
    const Case cases[] = {
        {5, 2, 3, 4, 3, 2, 3, 3}, {3, 2, 5, 4, 3, 2, 3, 3}, {3, 4, 5, 2, 3, 2, 3, 3},
        {4, 4, 4, 4, 4, 4, 1, 1}, {1, 1, 7, 6, 1, 1, 7, 6}, {7, 6, 2, 1, 2, 1, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
        auto previous = constant8(2, 2, 9);
        // The reference starts on another image and must end on a new object.
        std::shared_ptr<ctyrImage> cut = previous;
        ASSERT_TRUE(image->CreateImageFromSubset(c.x1, c.y1, c.x2, c.y2, cut));
        ASSERT_NE(cut, previous);
        EXPECT_EQ(cut->ImageWidth(), c.width);
        EXPECT_EQ(cut->ImageHeight(), c.height);
        EXPECT_EQ(cut->BitsPerPixel(), 8);
        const int32_t stride = ctyrImage::BytesPerRow(c.width, 8);
        const auto bytes = bytesOf(*cut);
        ASSERT_EQ(bytes.size(), std::size_t(stride) * c.height);
        for (int32_t y = 1; y <= c.height; ++y)
            for (int32_t x = 1; x <= stride; ++x)
                EXPECT_EQ(bytes[std::size_t(y - 1) * stride + x - 1],
                          x <= c.width ? value(c.left + x - 1, c.bottom + y - 1) : 0);
        // The colour table comes along; the settings are those of a new object.
        EXPECT_EQ(cut->PaletteData(), image->PaletteData());
        EXPECT_EQ(cut->MaxColor(), 255);
        EXPECT_EQ(cut->ThresholdValue(), 127);
    }
}

// Valid coordinates are 1..7 across and 1..6 up. Checks run in this order: data, colour depth, X1,
// X2, Y1, Y2, so {0,0,0,0} reports X1 and {1,-2,1,9} reports Y1.
TEST(CreateImageFromSubset, RefusalsLeaveTheReference) {
    auto image = constant8(7, 6, 4);
    struct Case {
        std::shared_ptr<ctyrImage> source;
        int32_t x1, y1, x2, y2;
        std::string message;
    };
    const Case cases[] = {
        {std::make_shared<ctyrImage>(), 1, 1, 1, 1, "The image data for this image is not set."},
        {image24(5, 5), 1, 1, 1, 1, "CreateImageFromSubset only accepts images with 256 colors."},
        {image, 0, 1, 1, 1, "The X1 coordinate is out of the bounds of the image."},
        {image, 8, 1, 1, 1, "The X1 coordinate is out of the bounds of the image."},
        {image, 0, 0, 0, 0, "The X1 coordinate is out of the bounds of the image."},
        {image, 1, 1, 8, 1, "The X2 coordinate is out of the bounds of the image."},
        {image, 1, 0, -1, 0, "The X2 coordinate is out of the bounds of the image."},
        {image, 1, 7, 1, 1, "The Y1 coordinate is out of the bounds of the image."},
        {image, 1, -2, 1, 9, "The Y1 coordinate is out of the bounds of the image."},
        {image, 1, 1, 1, 7, "The Y2 coordinate is out of the bounds of the image."},
        {image, 1, 1, 1, std::numeric_limits<int32_t>::min(), "The Y2 coordinate is out of the bounds of the image."},
    };
    for (const Case& c : cases) {
        auto keep = constant8(2, 2, 9);
        std::shared_ptr<ctyrImage> ref = keep;
        EXPECT_FALSE(c.source->CreateImageFromSubset(c.x1, c.y1, c.x2, c.y2, ref));
        EXPECT_EQ(c.source->LastErrorString, c.message);
        // On refusal the caller's pointer still refers to the image it held before.
        EXPECT_EQ(ref, keep);
    }
}
