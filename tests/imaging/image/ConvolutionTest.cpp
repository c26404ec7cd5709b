/*
 * Checks the 3x3 convolution of 8-bit images with the fixed edge, low-pass and high-pass masks and
 * with a client's custom mask. Helpers build grey 8-bit images addressed by 1-based (x, y) with y
 * counted from the bottom. They also turn a top-first picture of a mask into the (i, j) array a
 * client passes, and compute the expected bytes with a simple reference model. Threshold, maximum
 * colour, mask type, custom mask and multiplier are set on the image before Convolution runs. The
 * tests cover borders, rounding, thresholds and overflow, and two ways of failing, both leaving
 * the image unchanged. Refused images and mask types return false and set LastErrorString. An
 * unusable mask or multiplier raises an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tyr/Error.h>
#include <tyr/ctyrImage.h>

using namespace tyrImaging;

namespace {

// 256 entries of 4 bytes; entry i holds i in its first three bytes, so each 8-bit value shows as a
// grey of that level.
tyr::Variant greyPalette() {
    std::vector<uint8_t> p(1024);
    for (int i = 0; i < 256; ++i) p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = static_cast<uint8_t>(i);
    return tyr::Variant(tyr::SafeArray::fromBytes(p));
}

// 8-bit image whose pixel (x, y), 1-based with y from the bottom, is f(x, y);
// filler bytes are 0xEE so that a test sees whether they were rewritten.
std::shared_ptr<ctyrImage> image8(int32_t w, int32_t h, const std::function<uint8_t(int32_t, int32_t)>& f) {
    const int32_t stride = ctyrImage::BytesPerRow(w, 8);
    std::vector<uint8_t> data(static_cast<std::size_t>(stride) * h, 0xEE);
    // Pixel (x, y) lives at (y - 1) * stride + x - 1; with w = 5 the stride is 8, so (2, 3) is
    // byte 17.
    for (int32_t y = 1; y <= h; ++y)
        for (int32_t x = 1; x <= w; ++x) data[(y - 1) * stride + x - 1] = f(x, y);
    auto img = std::make_shared<ctyrImage>();
    EXPECT_TRUE(img->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(data)), h, w, 8, greyPalette()));
    return img;
}

std::vector<uint8_t> bytesOf(const ctyrImage& img) {
    const tyr::Variant v = img.ImageData();
    const tyr::SafeArray* a = v.array();
    if (!a || a->empty()) return {};
    return std::vector<uint8_t>(a->byteData(), a->byteData() + a->size());
}

// Mask as seen on the image, top line first, turned into the (i, j) array a
// client passes (i horizontal, j vertical with 1 = the row below).
tyr::Variant maskValue(const std::vector<std::vector<double>>& picture, int32_t lower = 1) {
    // Both dimensions run from lower to lower + 2; tests pass lower = 0 to build a mask with the
    // wrong bounds.
    tyr::SafeArray a(tyr::VarType::Double, {{lower, lower + 2}, {lower, lower + 2}});
    for (int line = 0; line < 3; ++line)
        for (int col = 0; col < 3; ++col) a.set({lower + col, lower + 2 - line}, tyr::Variant(picture[line][col]));
    return tyr::Variant(std::move(a));
}

using Picture = std::vector<std::vector<int64_t>>;

// Straightforward model: every interior pixel from the untouched source, sums
// in 64 bits, optional scaling rounded half to even, clamp or threshold, low
// 8 bits; everything else 0.
std::vector<uint8_t> reference(const std::vector<uint8_t>& src, int32_t w, int32_t h, const Picture& mask,
                               bool applyMultiplier, double multiplier, bool threshold, int32_t thresholdValue,
                               int32_t maxColor) {
    const int32_t stride = ctyrImage::BytesPerRow(w, 8);
    std::vector<uint8_t> out(src.size(), 0);
    // Reads the source as given, never the output, so every sum uses untouched neighbours.
    auto px = [&](int32_t x, int32_t y) { return int64_t(src[(y - 1) * stride + x - 1]); };
    // Only pixels with all eight neighbours are computed; the first and last row and column and
    // every padding byte stay 0.
    for (int32_t y = 2; y <= h - 1; ++y)
        for (int32_t x = 2; x <= w - 1; ++x) {
            int64_t sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += mask[1 - dy][dx + 1] * px(x + dx, y + dy);
            double s = static_cast<double>(sum);
            if (applyMultiplier) {
                s *= multiplier;
                const double fl = std::floor(s);
                const double diff = s - fl;
                // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 has floor -3
                // (odd) so it gives -2.
                s = diff > 0.5 ? fl + 1 : diff < 0.5 ? fl : (std::fmod(fl, 2.0) == 0 ? fl : fl + 1);
            }
            int64_t value;
            // The threshold compares strictly, so a sum equal to thresholdValue gives 0; without a
            // threshold the value is clamped to 0..maxColor and truncated.
            if (threshold)
                value = s > thresholdValue ? maxColor : 0;
            else
                value = s > maxColor ? maxColor : s < 0 ? 0 : static_cast<int64_t>(s);
            // Only the low byte is stored, so a maxColor of 300 writes 44 and -7 writes 249.
            out[(y - 1) * stride + x - 1] = static_cast<uint8_t>(value & 0xFF);
        }
    return out;
}

// Weights sum to 0 for the edge mask, 6 for low pass and 1 for high pass.
const Picture kEdge = {{-1, 0, -1}, {0, 4, 0}, {-1, 0, -1}};
const Picture kLow = {{0, 1, 0}, {1, 2, 1}, {0, 1, 0}};
const Picture kHigh = {{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}};

// maskValue takes doubles, so the integer pictures the reference uses are converted here.
std::vector<std::vector<double>> toDoubles(const Picture& p) {
    std::vector<std::vector<double>> d(3, std::vector<double>(3));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d[i][j] = static_cast<double>(p[i][j]);
    return d;
}

} // namespace

TEST(Convolution, UniformImageGivesMaskSumInsideAndZeroBorder) {
    struct Case {
        tyrIMGConvolutionMaskType type;
        int expectedInside;
    };
    const Case cases[] = {
        {tyrIMGCTEdgeDection3x3Mask, 0}, {tyrIMGCTLowPass3x3Mask, 100}, {tyrIMGCTHighPass3x3Mask, 100}};
    for (const Case& c : cases) {
        auto img = image8(5, 4, [](int32_t, int32_t) { return uint8_t(100); });
        img->ConvolutionMaskType(c.type);
        ASSERT_TRUE(img->Convolution(false));
        const auto bytes = bytesOf(*img);
        // Width 5 pads to 8, so 4 rows hold 32 bytes.
        ASSERT_EQ(bytes.size(), 32u);
        for (int32_t y = 1; y <= 4; ++y)
            for (int32_t x = 1; x <= 8; ++x) {
                // Columns 6 to 8 are padding that held 0xEE and must now read 0 like the border.
                const bool inside = x >= 2 && x <= 4 && y >= 2 && y <= 3;
                EXPECT_EQ(bytes[(y - 1) * 8 + x - 1], inside ? c.expectedInside : 0) << c.type << " " << x << "," << y;
            }
    }
}

TEST(Convolution, ImagesWithoutInteriorBecomeBlack) {
    // With width or height below 3 no pixel has a full neighbourhood, so every byte, padding
    // included, ends at 0.
    for (auto [w, h] : {std::pair{1, 5}, {2, 5}, {5, 1}, {5, 2}, {1, 1}, {2, 2}}) {
        auto img = image8(w, h, [](int32_t x, int32_t y) { return uint8_t(10 * x + y); });
        ASSERT_TRUE(img->Convolution(false));
        for (uint8_t b : bytesOf(*img)) EXPECT_EQ(b, 0) << w << "x" << h;
    }
}

TEST(Convolution, MatchesAReferenceModelOnRandomImages) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> coeff(-6, 6);
    struct Setup {
        int32_t w, h;
        bool threshold;
        int32_t thresholdValue, maxColor;
    };
    // A threshold of -3 sends every sum above -3, including 0, to MaxColor; the 3 x 3 setup has a
    // single interior pixel.
    const Setup setups[] = {
        {7, 5, false, 127, 255}, {13, 9, true, 127, 255}, {3, 3, false, 0, 200},
        {17, 11, true, -3, 90},  {9, 13, false, 0, 300}, // MaxColor above 255 wraps to its low byte
        {6, 7, false, 0, -7},                            // an unchecked negative MaxColor is written as is
    };
    for (const Setup& s : setups) {
        // One extra row and column so that 1-based (x, y) index the table directly.
        std::vector<std::vector<uint8_t>> pixels(s.h + 1, std::vector<uint8_t>(s.w + 1));
        for (auto& row : pixels)
            for (auto& p : row) p = static_cast<uint8_t>(byte(rng));
        // Every run of a setup uses the same seeded pixels.
        auto fill = [&](int32_t x, int32_t y) { return pixels[y][x]; };
        Picture custom(3, std::vector<int64_t>(3));
        for (auto& line : custom)
            for (auto& v : line) v = coeff(rng);

        struct Run {
            tyrIMGConvolutionMaskType type;
            Picture mask;
            double multiplier;
            bool apply;
        };
        // The custom mask and multiplier are set even for fixed masks. The reference shows edge
        // and high pass ignore the multiplier and low pass scales by 1/6. A custom run at 1.0 is
        // modelled unscaled, since rounding a whole number changes nothing.
        const Run runs[] = {
            {tyrIMGCTEdgeDection3x3Mask, kEdge, 1.0, false}, {tyrIMGCTLowPass3x3Mask, kLow, 1.0 / 6.0, true},
            {tyrIMGCTHighPass3x3Mask, kHigh, 1.0, false},    {tyrIMGCTCustomMask, custom, 1.0, false},
            {tyrIMGCTCustomMask, custom, 0.37, true},        {tyrIMGCTCustomMask, custom, -2.5, true},
        };
        for (const Run& r : runs) {
            SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " type " << r.type << " mult " << r.multiplier);
            auto img = image8(s.w, s.h, fill);
            img->ThresholdValue(s.thresholdValue);
            img->MaxColor(s.maxColor);
            img->ConvolutionMaskType(r.type);
            img->CustomConvolutionMask(maskValue(toDoubles(r.mask)));
            img->CustomConvolutionMultipler(r.multiplier);
            // The reference works from these bytes, so a sum that read an already rewritten
            // neighbour would show as a mismatch.
            const auto before = bytesOf(*img);
            ASSERT_TRUE(img->Convolution(s.threshold));
            EXPECT_EQ(bytesOf(*img), reference(before, s.w, s.h, r.mask, r.apply, r.multiplier, s.threshold,
                                               s.thresholdValue, s.maxColor));
        }
    }
}

TEST(Convolution, ThresholdIsStrictlyGreater) {
    // Identity mask: each interior sum is the pixel itself.
    auto img = image8(5, 3, [](int32_t x, int32_t) { return uint8_t(98 + x); }); // 99..103
    img->ConvolutionMaskType(tyrIMGCTCustomMask);
    img->CustomConvolutionMask(maskValue({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
    img->ThresholdValue(101);
    img->MaxColor(222);
    ASSERT_TRUE(img->Convolution(true));
    EXPECT_EQ(img->ImagePixel(2, 2), 0);   // 100
    EXPECT_EQ(img->ImagePixel(3, 2), 0);   // 101, equal to the threshold
    EXPECT_EQ(img->ImagePixel(4, 2), 222); // 102
}

TEST(Convolution, LowPassLeavesOneSixthAsTheMultiplier) {
    auto img = image8(3, 3, [](int32_t, int32_t) { return uint8_t(60); });
    img->ConvolutionMaskType(tyrIMGCTLowPass3x3Mask);
    ASSERT_TRUE(img->Convolution(false));
    // Running the low-pass mask leaves 1/6 stored as the custom multiplier, readable afterwards.
    EXPECT_EQ(img->CustomConvolutionMultipler(), 1.0 / 6.0);
    EXPECT_EQ(img->ImagePixel(2, 2), 60);

    // A custom convolution afterwards still scales by 1/6 ...
    auto identity = maskValue({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}});
    auto scaled = image8(3, 3, [](int32_t, int32_t) { return uint8_t(60); });
    scaled->ConvolutionMaskType(tyrIMGCTLowPass3x3Mask);
    ASSERT_TRUE(scaled->Convolution(false));
    auto again = image8(3, 3, [](int32_t, int32_t) { return uint8_t(60); });
    // With the stored 1/6 copied into a fresh image, the identity mask gives 60 / 6 = 10.
    again->CustomConvolutionMultipler(img->CustomConvolutionMultipler());
    again->ConvolutionMaskType(tyrIMGCTCustomMask);
    again->CustomConvolutionMask(identity);
    ASSERT_TRUE(again->Convolution(false));
    EXPECT_EQ(again->ImagePixel(2, 2), 10);
    // ... until the client sets it back to 1.
    auto plain = image8(3, 3, [](int32_t, int32_t) { return uint8_t(60); });
    plain->ConvolutionMaskType(tyrIMGCTCustomMask);
    plain->CustomConvolutionMask(identity);
    plain->CustomConvolutionMultipler(1.0);
    ASSERT_TRUE(plain->Convolution(false));
    EXPECT_EQ(plain->ImagePixel(2, 2), 60);
}

TEST(Convolution, MultiplierRoundsHalvesToEven) {
    struct Case {
        uint8_t pixel;
        int expected;
    };
    // The identity mask times 0.5: 5 gives 2.5 to 2, 7 gives 3.5 to 4, 1 gives 0.5 to 0, 11 gives
    // 5.5 to 6.
    const Case cases[] = {{5, 2}, {7, 4}, {3, 2}, {1, 0}, {9, 4}, {11, 6}, {4, 2}};
    for (const Case& c : cases) {
        auto img = image8(3, 3, [&](int32_t, int32_t) { return c.pixel; });
        img->ConvolutionMaskType(tyrIMGCTCustomMask);
        img->CustomConvolutionMask(maskValue({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
        img->CustomConvolutionMultipler(0.5);
        ASSERT_TRUE(img->Convolution(false));
        EXPECT_EQ(img->ImagePixel(2, 2), c.expected) << int(c.pixel);
    }
}

TEST(Convolution, SingleElementMasksShiftThePicture) {
    struct Case {
        std::vector<std::vector<double>> picture;
        int dx, dy; // the neighbour each pixel takes
    };
    const Case cases[] = {
        {{{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}, 0, -1}, // m(2,1): the pixel below
        {{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, -1, 0}, // m(1,2): the left neighbour
        {{{0, 0, 1}, {0, 0, 0}, {0, 0, 0}}, 1, 1},  // m(3,3): above right
    };
    // Pixels get distinct values, so a shift in the wrong direction is caught; the interior of the
    // 6 x 5 image is x 2..5, y 2..4.
    auto value = [](int32_t x, int32_t y) { return uint8_t((x * 31 + y * 17) & 0xFF); };
    for (const Case& c : cases) {
        auto img = image8(6, 5, value);
        img->ConvolutionMaskType(tyrIMGCTCustomMask);
        img->CustomConvolutionMask(maskValue(c.picture));
        ASSERT_TRUE(img->Convolution(false));
        for (int32_t y = 2; y <= 4; ++y)
            for (int32_t x = 2; x <= 5; ++x) EXPECT_EQ(img->ImagePixel(x, y), value(x + c.dx, y + c.dy));
    }
}

TEST(Convolution, MaskElementsConvertWithHalvesToEven) {
    // 0.5 -> 0, 1.5 -> 2, 2.5 -> 2: only the centre weight 2 survives.
    auto img = image8(3, 3, [](int32_t x, int32_t y) { return uint8_t(x == 2 && y == 2 ? 50 : 7); });
    img->ConvolutionMaskType(tyrIMGCTCustomMask);
    // -0.5 and 0.4 also become 0, so the surrounding 7s add nothing and the centre gives 50 * 2.
    img->CustomConvolutionMask(maskValue({{0.5, 0.4, -0.5}, {0.5, 2.5, 0.5}, {-0.5, 0.5, 0.5}}));
    ASSERT_TRUE(img->Convolution(false));
    EXPECT_EQ(img->ImagePixel(2, 2), 100);
}

TEST(Convolution, UnusableCustomMaskRaisesAndLeavesTheImage) {
    auto goodMask = maskValue({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}});
    // A mask of text values, all "1" except one non-numeric entry at (3, 2).
    tyr::SafeArray textMask(tyr::VarType::Variant, {{1, 3}, {1, 3}});
    for (int32_t i = 1; i <= 3; ++i)
        for (int32_t j = 1; j <= 3; ++j) textMask.set({i, j}, tyr::Variant("1"));
    textMask.set({3, 2}, tyr::Variant("abc"));
    // Bounds 1..2 by 1..3, one row short of 3 x 3.
    tyr::SafeArray small(tyr::VarType::Long, {{1, 2}, {1, 3}});

    struct Case {
        std::string name;
        tyr::Variant mask;
        tyr::ErrorCode code;
    };
    // Wrong bounds or dimensions raise SubscriptOutOfRange; a missing, scalar or non-numeric mask
    // raises TypeMismatch.
    const Case cases[] = {
        {"indexed 0..2", maskValue({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0), tyr::ErrorCode::SubscriptOutOfRange},
        {"2 x 3", tyr::Variant(small), tyr::ErrorCode::SubscriptOutOfRange},
        {"one dimension", tyr::Variant(tyr::SafeArray::fromLongs({1, 2, 3, 4, 5, 6, 7, 8, 9})),
         tyr::ErrorCode::SubscriptOutOfRange},
        {"empty value", tyr::Variant(), tyr::ErrorCode::TypeMismatch},
        {"a number", tyr::Variant(int32_t(3)), tyr::ErrorCode::TypeMismatch},
        {"non-numeric text", tyr::Variant(textMask), tyr::ErrorCode::TypeMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = image8(5, 4, [](int32_t x, int32_t y) { return uint8_t(x * y); });
        img->ConvolutionMaskType(tyrIMGCTCustomMask);
        img->CustomConvolutionMask(c.mask);
        img->CustomConvolutionMultipler(0.25);
        img->LastErrorString = "before";
        const auto before = bytesOf(*img);
        // Mask errors are raised rather than returned; the image bytes, the multiplier and
        // LastErrorString must all survive.
        try {
            img->Convolution(false);
            ADD_FAILURE() << "no error raised";
        } catch (const tyr::Error& e) {
            EXPECT_EQ(e.code(), c.code);
        }
        EXPECT_EQ(bytesOf(*img), before);
        EXPECT_EQ(img->CustomConvolutionMultipler(), 0.25);
        EXPECT_EQ(img->LastErrorString, "before");
    }
    // Numeric texts are ordinary numbers.
    auto img = image8(3, 3, [](int32_t, int32_t) { return uint8_t(20); });
    textMask.set({3, 2}, tyr::Variant("1"));
    img->ConvolutionMaskType(tyrIMGCTCustomMask);
    img->CustomConvolutionMask(tyr::Variant(textMask));
    ASSERT_TRUE(img->Convolution(false));
    // Nine weights of "1" over a uniform 20 give 180.
    EXPECT_EQ(img->ImagePixel(2, 2), 180);
}

TEST(Convolution, ExtremeMasksAndMultipliersDoNotOverflow) {
    // big is INT32_MAX, so nine weights times 200 give about 3.9e12, beyond 32 bits but within 64.
    const double big = std::numeric_limits<int32_t>::max();
    struct Case {
        std::string name;
        std::vector<std::vector<double>> picture;
        double multiplier;
        bool threshold;
        int expected;
    };
    // The last case's scaled sum, about 3.9e24, lies beyond 64-bit integers and must still clamp
    // to 255.
    const Case cases[] = {
        {"huge positive weight", {{big, big, big}, {big, big, big}, {big, big, big}}, 1.0, false, 255},
        {"huge negative weight", {{-big, -big, -big}, {-big, 0, 0}, {0, 0, 0}}, 1.0, false, 0},
        {"huge weight thresholded", {{0, 0, 0}, {0, big, 0}, {0, 0, 0}}, 1.0, true, 255},
        {"huge multiplier", {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 1e300, false, 255},
        {"huge negative multiplier", {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, -1e300, true, 0},
        {"huge weight and multiplier", {{big, big, big}, {big, big, big}, {big, big, big}}, 1e12, false, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = image8(3, 3, [](int32_t, int32_t) { return uint8_t(200); });
        img->ConvolutionMaskType(tyrIMGCTCustomMask);
        img->CustomConvolutionMask(maskValue(c.picture));
        img->CustomConvolutionMultipler(c.multiplier);
        ASSERT_TRUE(img->Convolution(c.threshold));
        EXPECT_EQ(img->ImagePixel(2, 2), c.expected);
    }

    // A factor with no finite product cannot be rounded: the conversion error
    // is raised before any pixel changes.
    for (double m : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        auto img = image8(3, 3, [](int32_t, int32_t) { return uint8_t(200); });
        img->ConvolutionMaskType(tyrIMGCTCustomMask);
        img->CustomConvolutionMask(maskValue({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
        img->CustomConvolutionMultipler(m);
        const auto before = bytesOf(*img);
        EXPECT_THROW(img->Convolution(false), tyr::OverflowError);
        EXPECT_EQ(bytesOf(*img), before);
    }
}

TEST(Convolution, RefusalsLeaveTheImage) {
    auto empty = std::make_shared<ctyrImage>();
    // Refusals return false with a message instead of raising.
    EXPECT_FALSE(empty->Convolution(false));
    EXPECT_EQ(empty->LastErrorString, "This image data is not intialized.");

    auto colour = std::make_shared<ctyrImage>();
    std::vector<uint8_t> data(ctyrImage::BytesPerRow(4, 24) * 4, 50);
    ASSERT_TRUE(colour->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(data)), 4, 4, 24, tyr::Variant()));
    EXPECT_FALSE(colour->Convolution(false));
    EXPECT_EQ(colour->LastErrorString, "Convolution only accepts images with 256 colors.");
    // The 24-bit data is left byte for byte.
    EXPECT_EQ(bytesOf(*colour), data);

    // Values outside the known mask types are refused with the stored multiplier and mask type
    // left as set.
    for (int32_t type : {4, -1, 1000}) {
        auto img = image8(4, 4, [](int32_t x, int32_t y) { return uint8_t(x + y); });
        const auto before = bytesOf(*img);
        img->ConvolutionMaskType(static_cast<tyrIMGConvolutionMaskType>(type));
        img->CustomConvolutionMultipler(2.0);
        EXPECT_FALSE(img->Convolution(false));
        EXPECT_EQ(img->LastErrorString, "The ConvolutionMaskType is not one of the known mask types.");
        EXPECT_EQ(bytesOf(*img), before);
        EXPECT_EQ(img->CustomConvolutionMultipler(), 2.0);
        EXPECT_EQ(img->ConvolutionMaskType(), type);
    }
}
