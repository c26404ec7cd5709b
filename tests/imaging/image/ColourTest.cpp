/*
 * Checks the conversion of a 24-bit image to an 8-bit image that keeps one value per pixel, chosen
 * by a plane argument: luminance, hue, saturation, intensity or one colour channel. Helpers build
 * small 24-bit images from rows of colours and read the raw bytes back. Most tests convert a
 * one-pixel image so each rule can be checked value by value. Other tests pin the rounding of
 * halves, the row layout and grey palette of the result, and the refusal of every other depth,
 * which must leave the data, the depth and the NewImageData signal untouched.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <tyr/ctyrImage.h>

using namespace tyrImaging;

namespace {

// One pixel's colour in red, green, blue order; image24 stores the three bytes in reverse.
struct Rgb {
    uint8_t r, g, b;
};

// 24-bit image from rows of colours listed bottom row first; filler bytes 0xEE.
std::shared_ptr<ctyrImage> image24(const std::vector<std::vector<Rgb>>& rows) {
    // rows must be non-empty and every row as wide as the first, because the first row sets the
    // width.
    const int32_t h = static_cast<int32_t>(rows.size());
    const int32_t w = static_cast<int32_t>(rows[0].size());
    // Rows are padded to BytesPerRow, so with width 5 a 15-byte row takes 16 bytes and its last
    // byte keeps the 0xEE filler.
    const int32_t stride = ctyrImage::BytesPerRow(w, 24);
    std::vector<uint8_t> data(std::size_t(stride) * h, 0xEE);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &data[std::size_t(y) * stride + 3 * x];
            // Each pixel is written blue, green, red, and list row y sits y strides in, so the
            // list's first row is the bottom of the picture.
            p[0] = rows[y][x].b;
            p[1] = rows[y][x].g;
            p[2] = rows[y][x].r;
        }
    auto img = std::make_shared<ctyrImage>();
    // No palette is passed because the image is 24-bit.
    EXPECT_TRUE(img->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(data)), h, w, 24, tyr::Variant()));
    return img;
}

// Copies the whole pixel array, padding included; an image without data gives an empty vector.
std::vector<uint8_t> bytesOf(const ctyrImage& img) {
    const tyr::Variant v = img.ImageData();
    const tyr::SafeArray* a = v.array();
    if (!a || a->empty()) return {};
    return std::vector<uint8_t>(a->byteData(), a->byteData() + a->size());
}

// plane is a plain integer so that tests can pass values outside the enumeration; (1, 1) is the
// only pixel of the image.
int convertOne(Rgb c, int32_t plane) {
    auto img = image24({{c}});
    EXPECT_TRUE(img->ConvertTo256Colors(static_cast<tyrImgConvertColor>(plane)));
    return img->ImagePixel(1, 1);
}

} // namespace

TEST(ConvertTo256Colors, PublishedValuesOfEachRule) {
    struct Case {
        Rgb colour;
        int luminance, hue, saturation, intensity;
    };
    // Intensity is the truncated mean, so 200, 100, 50 gives 350 / 3 = 116 and pure red gives 255
    // / 3 = 85.
    const Case cases[] = {
        {{255, 0, 0}, 76, 255, 0, 85},       {{0, 255, 0}, 150, 85, 0, 85},       {{0, 0, 255}, 29, 170, 0, 85},
        {{0, 255, 255}, 179, 255, 128, 170}, {{255, 255, 0}, 226, 42, 128, 170},  {{255, 0, 255}, 105, 213, 128, 170},
        {{100, 100, 100}, 100, 0, 170, 100}, {{255, 255, 255}, 255, 0, 170, 255}, {{0, 0, 0}, 0, 0, 0, 0},
        {{200, 100, 50}, 124, 14, 109, 116},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.colour.r) << "," << int(c.colour.g) << "," << int(c.colour.b));
        EXPECT_EQ(convertOne(c.colour, tyrImgConvertGrayLuminance), c.luminance);
        EXPECT_EQ(convertOne(c.colour, tyrImgConvertHue), c.hue);
        EXPECT_EQ(convertOne(c.colour, tyrImgConvertSaturation), c.saturation);
        EXPECT_EQ(convertOne(c.colour, tyrImgConvertIntensity), c.intensity);
        // The channel planes copy that channel unchanged.
        EXPECT_EQ(convertOne(c.colour, tyrImgConvertRed), c.colour.r);
        EXPECT_EQ(convertOne(c.colour, tyrImgConvertGreen), c.colour.g);
        EXPECT_EQ(convertOne(c.colour, tyrImgConvertBlue), c.colour.b);
    }
}

TEST(ConvertTo256Colors, UnknownPlanesGiveRed) {
    // Every plane value the conversion does not know falls back to the red channel, which is 201
    // here.
    for (int32_t plane : {7, -1, 1000}) EXPECT_EQ(convertOne({201, 17, 99}, plane), 201) << plane;
}

TEST(ConvertTo256Colors, RoundsHalvesToEvenAndKeepsTheRulesOrder) {
    struct Case {
        Rgb colour;
        int32_t plane;
        int expected;
    };
    const Case cases[] = {
        // Saturation (1 - 128/256) * 255 = 127.5 goes to 128; (1 - 1/2) * 255 likewise.
        {{128, 0, 128}, tyrImgConvertSaturation, 128},
        {{2, 1, 1}, tyrImgConvertSaturation, 128},
        // Intensity truncates: 254 / 3 = 84.67.
        {{254, 0, 0}, tyrImgConvertIntensity, 84},
        // Hue of a grey is 0 and G = B takes the long way round.
        {{7, 7, 7}, tyrImgConvertHue, 0},
        {{10, 5, 5}, tyrImgConvertHue, 255},
        {{5, 10, 10}, tyrImgConvertHue, 255},
        {{10, 20, 5}, tyrImgConvertHue, 70},
        {{10, 5, 20}, tyrImgConvertHue, 185},
        // Just off pure red with green above blue: the short way round.
        {{255, 1, 0}, tyrImgConvertHue, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(convertOne(c.colour, c.plane), c.expected)
            << int(c.colour.r) << "," << int(c.colour.g) << "," << int(c.colour.b) << " plane " << c.plane;
}

TEST(ConvertTo256Colors, RewritesTheImageAsEightBitRows) {
    // 5 pixels wide: rows of 16 bytes become rows of 8.
    std::vector<std::vector<Rgb>> rows;
    for (int y = 0; y < 3; ++y) {
        std::vector<Rgb> row;
        // Red is 10 * x + y and differs for each pixel, so the converted bytes show exactly where
        // each pixel went.
        for (int x = 0; x < 5; ++x) row.push_back({uint8_t(10 * x + y), uint8_t(100 + y), uint8_t(200 - x)});
        rows.push_back(row);
    }
    auto img = image24(rows);
    // 3 rows of 15 colour bytes, each padded to 16.
    ASSERT_EQ(bytesOf(*img).size(), 48u);
    int announced = 0;
    auto connection = img->NewImageData.connect([&] { ++announced; });
    // A successful conversion must leave an earlier error string as it was.
    img->LastErrorString = "earlier";

    ASSERT_TRUE(img->ConvertTo256Colors(tyrImgConvertRed));
    // NewImageData is raised exactly once for the conversion.
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(img->LastErrorString, "earlier");
    EXPECT_EQ(img->BitsPerPixel(), 8);
    EXPECT_EQ(img->ImageWidth(), 5);
    EXPECT_EQ(img->ImageHeight(), 3);
    EXPECT_TRUE(img->HasImageData());
    const auto bytes = bytesOf(*img);
    // 8-bit rows of 5 bytes pad to 8, so 3 rows take 24 bytes.
    ASSERT_EQ(bytes.size(), 24u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(bytes[y * 8 + x], 10 * x + y);

    const tyr::Variant palette = img->PaletteData();
    ASSERT_TRUE(palette.isArray());
    const tyr::SafeArray& p = *palette.array();
    // 256 palette entries of 4 bytes with index base 1; entry i holds i in its first three bytes,
    // a grey ramp.
    ASSERT_EQ(p.size(), 1024u);
    EXPECT_EQ(p.lbound(), 1);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(p.byteData()[4 * i], i);
        EXPECT_EQ(p.byteData()[4 * i + 1], i);
        EXPECT_EQ(p.byteData()[4 * i + 2], i);
    }

    // The result is a working 256-colour image.
    tyr::Variant hist;
    ASSERT_TRUE(img->Histogram(hist));
    // Red value 20 occurs only at x = 2 in the bottom row, so the histogram holds 1 at offset 20.
    EXPECT_EQ(hist.array()->longData()[20], 1);
}

TEST(ConvertTo256Colors, WideImagesConvertInPlaceWithoutMixingRows) {
    // Widths whose 24-bit and 8-bit rows pad differently.
    for (int32_t w : {1, 2, 3, 4, 7, 13, 101}) {
        std::vector<std::vector<Rgb>> rows;
        for (int y = 0; y < 9; ++y) {
            std::vector<Rgb> row;
            for (int x = 0; x < w; ++x) row.push_back({uint8_t(x * 3 + y * 29), uint8_t(x ^ y), uint8_t(x + y)});
            rows.push_back(row);
        }
        auto img = image24(rows);
        ASSERT_TRUE(img->ConvertTo256Colors(tyrImgConvertIntensity));
        const int32_t stride = ctyrImage::BytesPerRow(w, 8);
        const auto bytes = bytesOf(*img);
        ASSERT_EQ(bytes.size(), std::size_t(stride) * 9) << w;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb c = rows[y][x];
                // Each byte must be the truncated mean of its own source pixel at the 8-bit
                // stride, which catches a row read from or written to the wrong offset.
                EXPECT_EQ(bytes[std::size_t(y) * stride + x], (c.r + c.g + c.b) / 3) << w << ": " << x << "," << y;
            }
    }
}

TEST(ConvertTo256Colors, RefusesEveryDepthButTwentyFour) {
    const char* msg = "ConvertTo256Colors only works with 24 bit color images only.";
    struct Case {
        int32_t bits, paletteBytes;
    };
    // Palettes use 4 bytes per entry: 2, 16 and 256 entries for 1, 4 and 8 bits, and none for 16
    // and 32.
    const Case cases[] = {{1, 8}, {4, 64}, {8, 1024}, {16, 0}, {32, 0}};
    for (const Case& c : cases) {
        auto img = std::make_shared<ctyrImage>();
        std::vector<uint8_t> data(std::size_t(ctyrImage::BytesPerRow(6, c.bits)) * 3, 0x6B);
        const tyr::Variant palette =
            c.paletteBytes ? tyr::Variant(tyr::SafeArray::bytes(c.paletteBytes)) : tyr::Variant();
        ASSERT_TRUE(img->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(data)), 3, 6, c.bits, palette));
        int announced = 0;
        auto connection = img->NewImageData.connect([&] { ++announced; });
        // A refused depth keeps its data bytes and its depth, and NewImageData is not raised.
        EXPECT_FALSE(img->ConvertTo256Colors(tyrImgConvertGrayLuminance)) << c.bits;
        EXPECT_EQ(img->LastErrorString, msg);
        EXPECT_EQ(img->BitsPerPixel(), c.bits);
        EXPECT_EQ(bytesOf(*img), data);
        EXPECT_EQ(announced, 0);
    }

    // An empty image has nothing to convert and says so the same way.
    auto empty = std::make_shared<ctyrImage>();
    // A default-constructed image reports depth 0 and gets the same message as a wrong depth.
    EXPECT_FALSE(empty->ConvertTo256Colors(tyrImgConvertGrayLuminance));
    EXPECT_EQ(empty->LastErrorString, msg);
    EXPECT_EQ(empty->BitsPerPixel(), 0);
}
