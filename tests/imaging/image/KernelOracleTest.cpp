// The fast kernels against the plain definitions: every operation that has a
// vector or table path must give the same bytes as the portable path (and,
// for colour reduction, as the formulas written out here) on random images of
// odd sizes and on the awkward cases: ties, limits, borders, extreme settings.
//
// This file is built without floating-point contraction (ISO C++ mode, and no
// fused multiply-add in the baseline instruction set), so the formulas below
// round exactly as written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image/kernels/Kernels.h"
#include "imaging/image/kernels/Parallel.h"
#include <tyr/Error.h>
#include <tyr/NumThreads.h>
#include <tyr/RowOrder.h>
#include <tyr/ctyrImage.h>

using tyrImaging::ctyrImage;
namespace kernels = tyrImaging::kernels;

namespace {

// Runs f with one of the kernels' switches on, restoring it afterwards.
template <class F>
auto withSwitch(bool (*set)(bool) noexcept, F&& f) {
    struct Restore {
        bool (*set)(bool) noexcept;
        bool was;
        ~Restore() { set(was); }
    } restore{set, set(true)};
    return f();
}

// f with the portable paths forced.
template <class F>
auto portably(F&& f) {
    return withSwitch(kernels::forcePortable, std::forward<F>(f));
}

// f with the vector paths held at AVX2 (where the processor has more).
template <class F>
auto atAvx2(F&& f) {
    return withSwitch(kernels::holdAtAvx2, std::forward<F>(f));
}

// f with every operation split over three threads into as many parts as
// its rows allow (up to six, of unequal sizes), however small the picture.
template <class F>
auto split(F&& f) {
    struct Restore {
        bool was;
        ~Restore() {
            kernels::splitAlways(was);
            tyrImaging::SetNumThreads(-1);
        }
    } restore{kernels::splitAlways(true)};
    tyrImaging::SetNumThreads(3);
    return f();
}

tyr::Variant greyPalette() {
    std::vector<uint8_t> p(1024);
    for (int i = 0; i < 256; ++i) p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = static_cast<uint8_t>(i);
    return tyr::Variant(tyr::SafeArray::fromBytes(p));
}

// Raw rows (filler bytes included, set to 0xA5 so a kernel that touches them shows).
std::vector<uint8_t> randomRows(std::mt19937& rng, int32_t w, int32_t h, int bits, int lo = 0, int hi = 255) {
    const int32_t stride = ctyrImage::BytesPerRow(w, bits);
    std::vector<uint8_t> rows(std::size_t(stride) * h, 0xA5);
    std::uniform_int_distribution<int> d(lo, hi);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w * bits / 8; ++x) rows[std::size_t(y) * stride + x] = static_cast<uint8_t>(d(rng));
    return rows;
}

std::shared_ptr<ctyrImage> load(const std::vector<uint8_t>& rows, int32_t w, int32_t h, int bits) {
    auto img = std::make_shared<ctyrImage>();
    EXPECT_TRUE(img->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(rows)), h, w, bits,
                                          bits == 8 ? greyPalette() : tyr::Variant()));
    return img;
}

std::vector<uint8_t> bytesOf(const ctyrImage& img) {
    const tyr::Variant v = img.ImageData();
    const tyr::SafeArray* a = v.array();
    return a && a->size() ? std::vector<uint8_t>(a->byteData(), a->byteData() + a->size()) : std::vector<uint8_t>();
}

struct Size {
    int32_t w, h;
};
// Odd widths (row filler of 1 to 3 bytes), widths around the vector steps,
// and pictures too thin for an interior.
const Size kSizes[] = {{1, 1},  {2, 7},   {3, 3},  {5, 4},  {17, 3},   {31, 9}, {33, 17},
                       {47, 2}, {63, 21}, {65, 5}, {66, 4}, {101, 37}, {130, 6}};

} // namespace

// ---------------------------------------------------------------- colour

namespace {

double nearestOf(double v) {
    double r = std::round(v);
    if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);
    return r;
}

uint8_t luminanceRule(int r, int g, int b) {
    const double first = 0.587 * g + 0.299 * r;
    return static_cast<uint8_t>(nearestOf(first + 0.114 * b));
}

uint8_t saturationRule(int r, int g, int b) {
    const int s = r + g + b;
    if (s == 0) return 0;
    const int m = std::max({r, g, b});
    return static_cast<uint8_t>(nearestOf((1.0 - static_cast<double>(m) / s) * 255.0));
}

uint8_t hueRule(int r, int g, int b) {
    if (r == g && g == b) return 0;
    const int n = static_cast<int>(nearestOf((2 * r - g - b) * 0.5));
    const int d = (g - b) * (r - b) + (r - g) * (r - g);
    const double t = n / std::sqrt(static_cast<double>(d));
    const double rest = 1.0 - t * t;
    const double theta = rest <= 0.0 ? 0.0 : std::atan(-t / std::sqrt(rest)) + 2.0 * std::atan(1.0);
    const double h = g > b ? theta : 6.283 - theta;
    return static_cast<uint8_t>(nearestOf(h / 6.283 * 255.0));
}

// A colour rule and the vector paths it may take: the processor's widest, or
// held at AVX2.
struct ColourPath {
    tyrImaging::tyrImgConvertColor plane;
    bool heldAtAvx2;
    const char* name;
};

void PrintTo(const ColourPath& path, std::ostream* os) { *os << path.name; }

// Every one of the 2^24 colours once: pixel x of row y is R = y / 16,
// G = (y % 16) * 16 + x / 256, B = x % 256 on a 4096 x 4096 picture.
class AllColours : public ::testing::TestWithParam<ColourPath> {};

} // namespace

TEST_P(AllColours, FastPathMatchesTheFormulaForEveryColour) {
    const tyrImaging::tyrImgConvertColor plane = GetParam().plane;
    constexpr int32_t side = 4096;
    std::vector<uint8_t> rows(std::size_t(side) * side * 3);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            uint8_t* p = &rows[(std::size_t(y) * side + x) * 3];
            p[0] = static_cast<uint8_t>(x % 256);
            p[1] = static_cast<uint8_t>((y % 16) * 16 + x / 256);
            p[2] = static_cast<uint8_t>(y / 16);
        }
    auto img = load(rows, side, side, 24);
    auto convert = [&] { return img->ConvertTo256Colors(plane); };
    ASSERT_TRUE(GetParam().heldAtAvx2 ? atAvx2(convert) : convert());
    const std::vector<uint8_t> out = bytesOf(*img);
    ASSERT_EQ(out.size(), std::size_t(side) * side);
    int64_t wrong = 0;
    std::string first;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = &rows[i * 3];
        const int b = p[0], g = p[1], r = p[2];
        const uint8_t want = plane == tyrImaging::tyrImgConvertGrayLuminance ? luminanceRule(r, g, b)
                             : plane == tyrImaging::tyrImgConvertHue         ? hueRule(r, g, b)
                                                                             : saturationRule(r, g, b);
        if (out[i] != want && wrong++ == 0)
            first = "R " + std::to_string(r) + " G " + std::to_string(g) + " B " + std::to_string(b) + ": got " +
                    std::to_string(out[i]) + ", want " + std::to_string(want);
    }
    EXPECT_EQ(wrong, 0) << first;
}

INSTANTIATE_TEST_SUITE_P(Rules, AllColours,
                         ::testing::Values(ColourPath{tyrImaging::tyrImgConvertGrayLuminance, false, "Luminance"},
                                           ColourPath{tyrImaging::tyrImgConvertGrayLuminance, true, "LuminanceAtAvx2"},
                                           ColourPath{tyrImaging::tyrImgConvertHue, false, "Hue"},
                                           ColourPath{tyrImaging::tyrImgConvertHue, true, "HueAtAvx2"},
                                           ColourPath{tyrImaging::tyrImgConvertSaturation, false, "Saturation"},
                                           ColourPath{tyrImaging::tyrImgConvertSaturation, true, "SaturationAtAvx2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KernelOracle, ColourReductionOddSizesAgreeWithThePortablePath) {
    std::mt19937 rng(7);
    for (const Size s : kSizes)
        for (int plane = -1; plane <= 7; ++plane) {
            const auto rows = randomRows(rng, s.w, s.h, 24);
            auto fast = load(rows, s.w, s.h, 24);
            auto avx2 = load(rows, s.w, s.h, 24);
            auto plain = load(rows, s.w, s.h, 24);
            auto threaded = load(rows, s.w, s.h, 24);
            const auto p = static_cast<tyrImaging::tyrImgConvertColor>(plane);
            ASSERT_TRUE(fast->ConvertTo256Colors(p));
            ASSERT_TRUE(atAvx2([&] { return avx2->ConvertTo256Colors(p); }));
            ASSERT_TRUE(portably([&] { return plain->ConvertTo256Colors(p); }));
            ASSERT_TRUE(split([&] { return threaded->ConvertTo256Colors(p); }));
            EXPECT_EQ(bytesOf(*fast), bytesOf(*plain)) << s.w << "x" << s.h << " plane " << plane;
            EXPECT_EQ(bytesOf(*avx2), bytesOf(*plain)) << s.w << "x" << s.h << " plane " << plane << " (AVX2)";
            EXPECT_EQ(bytesOf(*threaded), bytesOf(*plain)) << s.w << "x" << s.h << " plane " << plane << " (split)";
        }
}

TEST(KernelOracle, HalfWayLuminanceAgreesWithThePortablePathInEveryLane) {
    // Colours whose exact luminance ends in one half (587 G + 299 R + 114 B
    // ending in 500) are settled by the rule's own rounding. Pictures made
    // mostly of them, at widths around every vector step, put them in each
    // lane, each tail and the first group of the first row, which is
    // converted over its own bytes.
    std::vector<uint32_t> halfWay; // 0xRRGGBB
    for (uint32_t c = 0; c < (1u << 24); ++c)
        if ((587 * ((c >> 8) & 0xFF) + 299 * (c >> 16) + 114 * (c & 0xFF)) % 1000 == 500) halfWay.push_back(c);
    ASSERT_GT(halfWay.size(), 10000u);
    std::mt19937 rng(17);
    std::uniform_int_distribution<std::size_t> pick(0, halfWay.size() - 1);
    for (int32_t w : {1, 2, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 95, 96, 97, 127, 129, 161, 191}) {
        const int32_t h = 4;
        auto rows = randomRows(rng, w, h, 24);
        const int32_t stride = ctyrImage::BytesPerRow(w, 24);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                if (rng() % 8 == 0) continue; // a few ordinary pixels between them
                const uint32_t c = halfWay[pick(rng)];
                uint8_t* p = &rows[std::size_t(y) * stride + 3 * x];
                p[0] = static_cast<uint8_t>(c);
                p[1] = static_cast<uint8_t>(c >> 8);
                p[2] = static_cast<uint8_t>(c >> 16);
            }
        auto fast = load(rows, w, h, 24), avx2 = load(rows, w, h, 24), plain = load(rows, w, h, 24);
        ASSERT_TRUE(fast->ConvertTo256Colors(tyrImaging::tyrImgConvertGrayLuminance));
        ASSERT_TRUE(atAvx2([&] { return avx2->ConvertTo256Colors(tyrImaging::tyrImgConvertGrayLuminance); }));
        ASSERT_TRUE(portably([&] { return plain->ConvertTo256Colors(tyrImaging::tyrImgConvertGrayLuminance); }));
        EXPECT_EQ(bytesOf(*fast), bytesOf(*plain)) << "width " << w;
        EXPECT_EQ(bytesOf(*avx2), bytesOf(*plain)) << "width " << w << " (AVX2)";
    }
}

// ---------------------------------------------------------------- convolution

namespace {

struct ConvCase {
    tyrImaging::tyrIMGConvolutionMaskType type;
    std::vector<int32_t> mask; // m(i, j) in the order (1,1), (2,1), (3,1), (1,2), ...
    double multiplier;
};

tyr::Variant maskValue(const std::vector<int32_t>& m) {
    tyr::SafeArray a(tyr::VarType::Long, {tyr::Bound{1, 3}, tyr::Bound{1, 3}});
    int k = 0;
    for (int32_t j = 1; j <= 3; ++j)
        for (int32_t i = 1; i <= 3; ++i) a.set({i, j}, tyr::Variant(m[std::size_t(k++)]));
    return tyr::Variant(std::move(a));
}

} // namespace

TEST(KernelOracle, ConvolutionAgreesWithThePortablePath) {
    const ConvCase cases[] = {
        {tyrImaging::tyrIMGCTEdgeDection3x3Mask, {}, 1.0},
        {tyrImaging::tyrIMGCTLowPass3x3Mask, {}, 1.0},
        {tyrImaging::tyrIMGCTHighPass3x3Mask, {}, 1.0},
        {tyrImaging::tyrIMGCTCustomMask, {1, 2, 1, 0, 0, 0, -1, -2, -1}, 1.0},
        {tyrImaging::tyrIMGCTCustomMask, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0.5},       // halves everywhere
        {tyrImaging::tyrIMGCTCustomMask, {0, 3, 0, 3, -7, 3, 0, 3, 0}, -0.37},    // negative factor
        {tyrImaging::tyrIMGCTCustomMask, {9, 9, 9, 9, 9, 9, 9, 9, 9}, 1.0 / 3.0}, // near the 16-bit limit
        {tyrImaging::tyrIMGCTCustomMask, {127, -1, 0, 0, 0, 0, 0, 0, 1}, 1.0},    // weight 129: 32-bit sums
        {tyrImaging::tyrIMGCTCustomMask, {100000, 0, 0, 0, -3, 0, 0, 0, 1}, 1e-3},
        // Multipliers 1 / d are divided and rounded in the lanes: even and odd
        // d, sums below 0, and a multiplier that is no such reciprocal.
        {tyrImaging::tyrIMGCTCustomMask, {-1, 2, -1, 2, 6, 2, -1, 2, -1}, 1.0 / 6.0},
        {tyrImaging::tyrIMGCTCustomMask, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 1.0 / 16.0},
        {tyrImaging::tyrIMGCTCustomMask, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 1.0 / 9.0},
        {tyrImaging::tyrIMGCTCustomMask, {3, -5, 3, 1, 4, 1, 0, -2, 0}, 1.0 / 10.0},
        {tyrImaging::tyrIMGCTCustomMask, {2, 2, 2, 2, -9, 2, 2, 2, 2}, 1.0 / 7.0},
        {tyrImaging::tyrIMGCTCustomMask, {2, -1, 0, 1, 3, 0, 0, 1, -2}, 0.3},
        // Byte weights: one tap of 128 (beyond a signed byte), one of -128, none.
        {tyrImaging::tyrIMGCTCustomMask, {0, 0, 0, 0, 128, 0, 0, 0, 0}, 1.0},
        {tyrImaging::tyrIMGCTCustomMask, {0, 0, -128, 0, 0, 0, 0, 0, 0}, 0.25},
        {tyrImaging::tyrIMGCTCustomMask, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.5},
    };
    struct Settings {
        int32_t maxColor, threshold;
    };
    const Settings settings[] = {{255, 127}, {100, 40}, {300, -3}, {-5, 40000}, {0, 0}};
    std::mt19937 rng(11);
    for (const Size s : kSizes)
        for (const ConvCase& c : cases)
            for (const Settings& set : settings)
                for (bool threshold : {false, true}) {
                    const auto rows = randomRows(rng, s.w, s.h, 8);
                    enum Mode { Fast, Avx2, Portable, Split };
                    auto run = [&](Mode mode) {
                        auto img = load(rows, s.w, s.h, 8);
                        img->ConvolutionMaskType(c.type);
                        img->MaxColor(set.maxColor);
                        img->ThresholdValue(set.threshold);
                        img->CustomConvolutionMultipler(c.multiplier);
                        if (!c.mask.empty()) img->CustomConvolutionMask(maskValue(c.mask));
                        const auto convolve = [&] { return img->Convolution(threshold); };
                        const bool ok = mode == Portable ? portably(convolve)
                                        : mode == Split  ? split(convolve)
                                        : mode == Avx2   ? atAvx2(convolve)
                                                         : convolve();
                        EXPECT_TRUE(ok);
                        return std::make_pair(bytesOf(*img), img->CustomConvolutionMultipler());
                    };
                    const auto fast = run(Fast);
                    const auto plain = run(Portable);
                    const auto threaded = run(Split);
                    const auto narrower = run(Avx2);
                    ASSERT_EQ(narrower.first, plain.first) << s.w << "x" << s.h << " mask type " << c.type << " max "
                                                           << set.maxColor << " threshold " << threshold << " (AVX2)";
                    ASSERT_EQ(fast.first, plain.first) << s.w << "x" << s.h << " mask type " << c.type << " max "
                                                       << set.maxColor << " threshold " << threshold;
                    ASSERT_EQ(threaded.first, plain.first) << s.w << "x" << s.h << " mask type " << c.type << " max "
                                                           << set.maxColor << " threshold " << threshold << " (split)";
                    EXPECT_EQ(fast.second, plain.second);
                    EXPECT_EQ(threaded.second, plain.second);
                }
}

// ---------------------------------------------------------------- histogram family

TEST(KernelOracle, HistogramThresholdAndSegmentationAgreeWithThePortablePath) {
    std::mt19937 rng(5);
    struct Band {
        bool toWhite;
        int32_t start, finish, maxColor, thresholdValue;
    };
    const Band bands[] = {{false, 50, 100, 255, 127},  {true, 50, 100, 200, 0}, {false, 100, 50, 255, 255},
                          {true, -40, 3, 7, -100},     {false, 0, 255, 255, 1}, {true, -5, -1, 255, 127},
                          {false, 255, 255, 255, 128}, {true, -300, 0, 0, 0}};
    for (const Size s : kSizes)
        for (const Band& b : bands) {
            const auto rows = randomRows(rng, s.w, s.h, 8);
            auto a = load(rows, s.w, s.h, 8), c = load(rows, s.w, s.h, 8), d = load(rows, s.w, s.h, 8);
            tyr::Variant ha, hc, hd;
            ASSERT_TRUE(a->Histogram(ha));
            ASSERT_TRUE(portably([&] { return c->Histogram(hc); }));
            ASSERT_TRUE(split([&] { return d->Histogram(hd); }));
            EXPECT_TRUE(ha == hc) << s.w << "x" << s.h;
            EXPECT_TRUE(hd == hc) << s.w << "x" << s.h << " (split)";

            for (auto* img : {a.get(), c.get(), d.get()}) {
                img->MaxColor(b.maxColor);
                img->ThresholdValue(b.thresholdValue);
            }
            ASSERT_TRUE(a->HistogramSegmentation(b.toWhite, b.start, b.finish));
            ASSERT_TRUE(portably([&] { return c->HistogramSegmentation(b.toWhite, b.start, b.finish); }));
            ASSERT_TRUE(split([&] { return d->HistogramSegmentation(b.toWhite, b.start, b.finish); }));
            ASSERT_EQ(bytesOf(*a), bytesOf(*c)) << "segmentation " << b.start << ".." << b.finish;
            ASSERT_EQ(bytesOf(*d), bytesOf(*c)) << "segmentation " << b.start << ".." << b.finish << " (split)";

            auto t1 = load(rows, s.w, s.h, 8), t2 = load(rows, s.w, s.h, 8), t3 = load(rows, s.w, s.h, 8);
            for (auto* img : {t1.get(), t2.get(), t3.get()}) {
                img->MaxColor(b.maxColor);
                img->ThresholdValue(std::min(b.thresholdValue, b.maxColor));
            }
            ASSERT_TRUE(t1->ThresholdImage());
            ASSERT_TRUE(portably([&] { return t2->ThresholdImage(); }));
            ASSERT_TRUE(split([&] { return t3->ThresholdImage(); }));
            ASSERT_EQ(bytesOf(*t1), bytesOf(*t2)) << "threshold " << b.thresholdValue;
            auto t4 = load(rows, s.w, s.h, 8), a4 = load(rows, s.w, s.h, 8);
            for (auto* img : {t4.get(), a4.get()}) {
                img->MaxColor(b.maxColor);
                img->ThresholdValue(std::min(b.thresholdValue, b.maxColor));
            }
            ASSERT_TRUE(atAvx2([&] { return t4->ThresholdImage(); }));
            ASSERT_EQ(bytesOf(*t4), bytesOf(*t2)) << "threshold " << b.thresholdValue << " (AVX2)";
            ASSERT_TRUE(atAvx2([&] { return a4->HistogramSegmentation(b.toWhite, b.start, b.finish); }));
            ASSERT_EQ(bytesOf(*a4), bytesOf(*c)) << "segmentation " << b.start << ".." << b.finish << " (AVX2)";
            ASSERT_EQ(bytesOf(*t3), bytesOf(*t2)) << "threshold " << b.thresholdValue << " (split)";
        }
}

// Pictures with runs of equal bytes (counted a block at a time), runs that
// start and end off the block steps, and few values (pairs that repeat), each
// counted twice in a row by the same thread: the second count must not see
// anything of the first. The pair table is folded with AVX-512 where the
// processor has it, and plainly when held at AVX2.
TEST(KernelOracle, HistogramOfRunsAndRepeatsAgreesWithThePortablePath) {
    std::mt19937 rng(11);
    struct Picture {
        const char* name;
        int32_t w, h;
        std::function<uint8_t(int32_t x, int32_t y)> pixel;
    };
    const Picture pictures[] = {
        {"flat", 97, 13, [](int32_t, int32_t) { return uint8_t(200); }},
        {"flat 64 wide", 64, 40, [](int32_t, int32_t) { return uint8_t(0); }},
        {"runs of 31..33", 211, 9, [](int32_t x, int32_t y) { return uint8_t((x + 3 * y) / (31 + y % 3)); }},
        {"runs of 40 then noise", 130, 17,
         [&](int32_t x, int32_t) { return x < 40 ? uint8_t(255) : uint8_t(rng() & 3); }},
        {"two values", 333, 21, [&](int32_t, int32_t) { return uint8_t(rng() & 1 ? 7 : 250); }},
        {"noise, then flat tail", 100, 6, [&](int32_t x, int32_t) { return x < 68 ? uint8_t(rng()) : uint8_t(9); }},
    };
    for (const Picture& pic : pictures) {
        const int32_t stride = ctyrImage::BytesPerRow(pic.w, 8);
        std::vector<uint8_t> rows(std::size_t(stride) * pic.h, 0xA5);
        for (int32_t y = 0; y < pic.h; ++y)
            for (int32_t x = 0; x < pic.w; ++x) rows[std::size_t(y) * stride + x] = pic.pixel(x, y);
        auto img = load(rows, pic.w, pic.h, 8);
        tyr::Variant plain, fast, again, threaded, narrow;
        ASSERT_TRUE(portably([&] { return img->Histogram(plain); }));
        ASSERT_TRUE(img->Histogram(fast));
        ASSERT_TRUE(img->Histogram(again));
        ASSERT_TRUE(split([&] { return img->Histogram(threaded); }));
        ASSERT_TRUE(atAvx2([&] { return img->Histogram(narrow); }));
        EXPECT_TRUE(fast == plain) << pic.name;
        EXPECT_TRUE(again == plain) << pic.name << " (second count)";
        EXPECT_TRUE(threaded == plain) << pic.name << " (split)";
        EXPECT_TRUE(narrow == plain) << pic.name << " (AVX2)";
    }
}

// ---------------------------------------------------------------- template search

namespace {

// The search exactly as defined: every placement summed in full, in scan order.
struct Found {
    int32_t mse, x, y;
    bool operator==(const Found&) const = default;
};

Found plainSearch(const std::vector<uint8_t>& image, int32_t W, int32_t H, const std::vector<uint8_t>& tpl, int32_t w,
                  int32_t h) {
    const int32_t S = ctyrImage::BytesPerRow(W, 8), s = ctyrImage::BytesPerRow(w, 8);
    int64_t best = 16000000;
    int32_t bx = 0, by = 0;
    for (int32_t y0 = 0; y0 + h <= H; ++y0)
        for (int32_t x0 = 0; x0 + w <= W; ++x0) {
            int64_t sum = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t d = int32_t(image[std::size_t(y0 + y) * S + x0 + x]) - tpl[std::size_t(y) * s + x];
                    sum += d * d;
                }
            if (sum < best) {
                best = sum;
                bx = x0;
                by = y0;
            }
        }
    return {static_cast<int32_t>(best / (int64_t(w) * h)), bx + 1, by + 1};
}

std::vector<uint8_t> cutRows(const std::vector<uint8_t>& image, int32_t W, int32_t x0, int32_t y0, int32_t w,
                             int32_t h) {
    const int32_t S = ctyrImage::BytesPerRow(W, 8), s = ctyrImage::BytesPerRow(w, 8);
    std::vector<uint8_t> t(std::size_t(s) * h, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) t[std::size_t(y) * s + x] = image[std::size_t(y0 + y) * S + x0 + x];
    return t;
}

Found search(const std::shared_ptr<ctyrImage>& img, const std::shared_ptr<ctyrImage>& tpl) {
    Found f{-1, -1, -1};
    EXPECT_TRUE(img->FindImage(tpl, f.mse, f.x, f.y));
    return f;
}

} // namespace

TEST(KernelOracle, FindImageGivesThePlainScansResult) {
    std::mt19937 rng(3);
    struct Case {
        const char* what;
        int32_t W, H, w, h;
        int lo, hi;     // pixel range of the picture
        bool cutFromIt; // template cut from the picture (plus noise below)
        int noise;
        int32_t period = 0; // rows repeat every `period` rows: equal matches in several bands
    };
    const Case cases[] = {
        {"random template", 61, 47, 9, 7, 0, 255, false, 0},
        {"cut, exact", 77, 53, 13, 11, 0, 255, true, 0},
        {"cut, noisy", 101, 67, 17, 15, 0, 255, true, 6},
        {"low contrast, ties likely", 45, 39, 5, 3, 100, 102, true, 1},
        {"two-valued picture", 53, 41, 8, 8, 0, 1, true, 0},
        {"flat picture", 40, 30, 7, 9, 97, 97, false, 0},
        {"every sum over the limit", 50, 40, 33, 31, 0, 0, false, 0},
        {"as large as the picture", 21, 19, 21, 19, 0, 255, false, 0},
        {"larger than the picture", 21, 19, 22, 5, 0, 255, false, 0},
        {"one pixel", 13, 11, 1, 1, 0, 255, true, 3},
        {"wide template, many blocks", 1201, 23, 1100, 9, 0, 255, true, 2},
        {"tall template", 19, 700, 7, 600, 0, 255, true, 2},
        // Small templates and featureless pictures are summed in groups of
        // neighbouring placements; odd widths leave part of a group's words empty.
        {"small template", 203, 61, 8, 8, 0, 255, true, 4},
        {"small odd template", 97, 45, 11, 5, 0, 255, true, 4},
        {"flat picture, small template", 117, 50, 16, 16, 97, 97, false, 0},
        {"flat picture, wide template", 150, 60, 37, 21, 97, 97, false, 0},
        {"near-flat picture", 160, 50, 23, 19, 96, 98, false, 0},
        {"flat white picture, black template", 90, 70, 13, 13, 255, 255, false, 0},
        // Bands that find an exact match each must still give the first.
        {"repeating rows, exact matches in every band", 70, 160, 24, 20, 0, 255, true, 0, 37},
        {"repeating rows, small template", 90, 150, 8, 8, 0, 255, true, 0, 29},
    };
    for (const Case& c : cases)
        for (int round = 0; round < 3; ++round) {
            auto image = randomRows(rng, c.W, c.H, 8, c.lo, c.hi);
            if (c.period > 0) {
                const auto stride = std::size_t(ctyrImage::BytesPerRow(c.W, 8));
                for (int32_t y = c.period; y < c.H; ++y)
                    std::copy_n(&image[std::size_t(y % c.period) * stride], stride, &image[std::size_t(y) * stride]);
            }
            std::vector<uint8_t> tpl;
            if (c.cutFromIt && c.w <= c.W && c.h <= c.H) {
                std::uniform_int_distribution<int32_t> px(0, c.W - c.w), py(0, c.H - c.h), n(-c.noise, c.noise);
                tpl = cutRows(image, c.W, px(rng), py(rng), c.w, c.h);
                const int32_t s = ctyrImage::BytesPerRow(c.w, 8);
                for (int32_t y = 0; y < c.h; ++y)
                    for (int32_t x = 0; x < c.w; ++x) {
                        uint8_t& p = tpl[std::size_t(y) * s + x];
                        p = static_cast<uint8_t>(std::clamp(int(p) + n(rng), 0, 255));
                    }
            } else {
                const std::string what = c.what;
                const bool black = what.find("black") != std::string::npos;
                tpl = randomRows(rng, c.w, c.h, 8, what[0] == 'e' ? 255 : 0, black ? 0 : 255);
            }
            auto img = load(image, c.W, c.H, 8);
            auto t = load(tpl, c.w, c.h, 8);
            const Found want = plainSearch(image, c.W, c.H, tpl, c.w, c.h);
            EXPECT_EQ(search(img, t), want) << c.what << " round " << round;
            EXPECT_EQ(atAvx2([&] { return search(img, t); }), want) << c.what << " (AVX2) round " << round;
            EXPECT_EQ(portably([&] { return search(img, t); }), want) << c.what << " (portable) round " << round;
            EXPECT_EQ(split([&] { return search(img, t); }), want) << c.what << " (split) round " << round;
            EXPECT_EQ(split([&] { return atAvx2([&] { return search(img, t); }); }), want)
                << c.what << " (split, AVX2) round " << round;
        }
}

TEST(KernelOracle, FindImageGroupSumsHoldForTheLargestTemplatesTheyTake) {
    // A 181 x 182 checkerboard of 0 and 255 on the opposite checkerboard:
    // block sums nearly agree everywhere, so nothing is ruled out and groups
    // are summed, with sums of 255^2 x 32942 / 2 squares (about 2^30) at
    // every other placement and 0 at the rest. A lane that wrapped would come
    // out wrong and win; the first exact placement is the second one.
    const int32_t W = 200, H = 190, w = 181, h = 182;
    const int32_t S = ctyrImage::BytesPerRow(W, 8), s = ctyrImage::BytesPerRow(w, 8);
    std::vector<uint8_t> image(std::size_t(S) * H, 0), tpl(std::size_t(s) * h, 0);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) image[std::size_t(y) * S + x] = (x + y) % 2 ? 0 : 255;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) tpl[std::size_t(y) * s + x] = (x + y) % 2 ? 255 : 0;
    auto img = load(image, W, H, 8);
    auto t = load(tpl, w, h, 8);
    EXPECT_EQ(search(img, t), (Found{0, 2, 1}));
    EXPECT_EQ(atAvx2([&] { return search(img, t); }), (Found{0, 2, 1}));
    // The same size on a flat grey picture and a grey template: every sum is
    // below the limit and equal, so the first placement wins.
    const std::vector<uint8_t> grey(image.size(), 100), greyTpl(tpl.size(), 101);
    auto g = load(grey, W, H, 8);
    auto gt = load(greyTpl, w, h, 8);
    EXPECT_EQ(search(g, gt), (Found{1, 1, 1}));
    EXPECT_EQ(atAvx2([&] { return search(g, gt); }), (Found{1, 1, 1}));
    EXPECT_EQ(split([&] { return search(img, t); }), (Found{0, 2, 1}));
    EXPECT_EQ(split([&] { return search(g, gt); }), (Found{1, 1, 1}));
}

TEST(KernelOracle, FindImageKeepsTheFirstOfEqualPlacements) {
    // A picture made of one 6 x 5 tile repeated: a template cut from any copy
    // matches every copy exactly, and the lowest, leftmost one must win,
    // however late in the scan the copy it was cut from lies.
    const int32_t W = 66, H = 45, S = ctyrImage::BytesPerRow(W, 8);
    std::mt19937 rng(9);
    std::vector<uint8_t> tile(30);
    for (auto& p : tile) p = static_cast<uint8_t>(rng() & 0xFF);
    std::vector<uint8_t> image(std::size_t(S) * H, 0);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) image[std::size_t(y) * S + x] = tile[std::size_t((y % 5) * 6 + x % 6)];
    auto img = load(image, W, H, 8);
    for (auto [x0, y0] : {std::pair{50, 35}, {7, 3}, {0, 0}, {59, 39}}) {
        const auto tpl = cutRows(image, W, x0, y0, 7, 6);
        auto t = load(tpl, 7, 6, 8);
        const Found got = search(img, t);
        EXPECT_EQ(got, (Found{0, x0 % 6 + 1, y0 % 5 + 1})) << x0 << "," << y0;
        EXPECT_EQ(atAvx2([&] { return search(img, t); }), got) << x0 << "," << y0;
        // Every band holds a copy: the first band's must still win.
        EXPECT_EQ(split([&] { return search(img, t); }), got) << x0 << "," << y0 << " (split)";
        EXPECT_EQ(got, plainSearch(image, W, H, tpl, 7, 6));
    }
}

TEST(KernelOracle, FindImagePrefersTheEarlierOfEqualSumsEvenWhenTheLaterLooksBetter) {
    // Two placements score 32 each: the later one differs from the template
    // by +1 and -1 inside each small block (its block sums match exactly), the
    // earlier one by +1 on its four lowest rows (its block sums do not). The
    // earlier one must still win.
    const int32_t W = 64, H = 40, S = ctyrImage::BytesPerRow(W, 8);
    std::vector<uint8_t> image(std::size_t(S) * H, 200);
    auto px = [&](int32_t x, int32_t y) -> uint8_t& { return image[std::size_t(y) * S + x]; };
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            px(5 + x, 3 + y) = y < 4 ? 11 : 10;
            px(40 + x, 20 + y) = (x % 2 == 0 && y % 2 == 0) ? 11 : ((x % 2 == 1 && y % 2 == 0) ? 9 : 10);
        }
    const std::vector<uint8_t> tpl(8 * 8, 10);
    auto img = load(image, W, H, 8);
    auto t = load(tpl, 8, 8, 8);
    EXPECT_EQ(search(img, t), (Found{0, 6, 4}));
    EXPECT_EQ(atAvx2([&] { return search(img, t); }), (Found{0, 6, 4}));
    EXPECT_EQ(split([&] { return search(img, t); }), (Found{0, 6, 4}));
    EXPECT_EQ(search(img, t), plainSearch(image, W, H, tpl, 8, 8));
}

TEST(KernelOracle, FindImageInBandsKeepsTheLimitAndTheFirstOfEqualSums) {
    // On a white picture (every placement far over the limit) a block of 250
    // sums to exactly the limit against a black 16 x 16 template, so it can
    // never win; a block with one pixel of 249 sums to just below it. Copies
    // of the winning block lie in the picture's lower and upper part, so
    // that split into bands the lower band's copy must win over the upper's.
    const int32_t W = 61, H = 173, S = ctyrImage::BytesPerRow(W, 8);
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> atLimit, below; // lower-left corners (0-based)
        Found want;
    };
    const Case cases[] = {
        {"only at the limit", {{3, 5}, {40, 150}}, {}, {16000000 / 256, 1, 1}},
        {"below the limit in the top band", {{3, 5}}, {{30, 140}}, {15999501 / 256, 31, 141}},
        {"equal sums in two bands", {{3, 5}}, {{40, 120}, {7, 20}}, {15999501 / 256, 8, 21}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(std::size_t(S) * H, 0);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) image[std::size_t(y) * S + x] = 255;
        auto block = [&](std::pair<int32_t, int32_t> at, bool one249) {
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < 16; ++x) image[std::size_t(at.second + y) * S + at.first + x] = 250;
            if (one249) image[std::size_t(at.second + 7) * S + at.first + 9] = 249;
        };
        for (auto at : c.atLimit) block(at, false);
        for (auto at : c.below) block(at, true);
        const std::vector<uint8_t> tpl(16 * 16, 0);
        auto img = load(image, W, H, 8);
        auto t = load(tpl, 16, 16, 8);
        const Found plain = plainSearch(image, W, H, tpl, 16, 16);
        // Nothing below the limit: the first placement and the limit's mean.
        const Found want = c.below.empty() ? Found{16000000 / 256, 1, 1} : c.want;
        EXPECT_EQ(plain, want) << c.what;
        EXPECT_EQ(search(img, t), plain) << c.what;
        EXPECT_EQ(portably([&] { return search(img, t); }), plain) << c.what << " (portable)";
        EXPECT_EQ(split([&] { return search(img, t); }), plain) << c.what << " (split)";
        EXPECT_EQ(split([&] { return atAvx2([&] { return search(img, t); }); }), plain) << c.what << " (split, AVX2)";
    }
}

// ---------------------------------------------------------------- comparison

TEST(KernelOracle, CompareByPixelInPartsGivesTheOneThreadMean) {
    std::mt19937 rng(17);
    struct Case {
        int32_t W, H, w, h, x, y;
    };
    const Case cases[] = {{101, 37, 101, 37, 0, 0},
                          {63, 129, 31, 77, 5, 50},
                          {33, 17, 3, 17, 30, 0},
                          {200, 300, 199, 1, 1, 299},
                          {47, 251, 47, 250, 0, 1}};
    for (const Case& c : cases) {
        const auto a = randomRows(rng, c.W, c.H, 8), b = randomRows(rng, c.w, c.h, 8);
        auto ia = load(a, c.W, c.H, 8), ib = load(b, c.w, c.h, 8);
        double one = -1, portable = -1, parts = -1;
        ASSERT_TRUE(ia->CompareImageByPixelAndReturnMSE(ib, one, c.x, c.y));
        ASSERT_TRUE(portably([&] { return ia->CompareImageByPixelAndReturnMSE(ib, portable, c.x, c.y); }));
        ASSERT_TRUE(split([&] { return ia->CompareImageByPixelAndReturnMSE(ib, parts, c.x, c.y); }));
        int64_t sum = 0;
        const int32_t SA = ctyrImage::BytesPerRow(c.W, 8), SB = ctyrImage::BytesPerRow(c.w, 8);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
                const int32_t d = int32_t(a[std::size_t(y + c.y) * SA + x + c.x]) - b[std::size_t(y) * SB + x];
                sum += d * d;
            }
        const double want = double(sum) / (double(c.h) * c.w);
        EXPECT_EQ(one, want) << c.W << "x" << c.H;
        EXPECT_EQ(portable, want) << c.W << "x" << c.H;
        EXPECT_EQ(parts, want) << c.W << "x" << c.H << " (split)";
    }
}

// ---------------------------------------------------------------- loading

// Rows loaded in bands on the threads land where one thread puts them: the
// stored layout as blocks (its padding kept), other pitches and top-down
// rows repacked with zero padding, into fresh storage and over the last
// frame's.
TEST(KernelOracle, LoadFromBufferInBandsGivesTheOneThreadBytes) {
    std::mt19937 rng(23);
    for (const Size s : kSizes)
        for (const int bits : {8, 24})
            for (const bool topDown : {false, true})
                for (const int32_t extra : {0, 5}) {
                    const int32_t used = s.w * bits / 8;
                    const int32_t pitch = extra ? used + extra : ctyrImage::BytesPerRow(s.w, bits);
                    std::vector<uint8_t> buffer(std::size_t(pitch) * s.h);
                    for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng());
                    const tyrImaging::RowOrder order =
                        topDown ? tyrImaging::RowOrder::TopDown : tyrImaging::RowOrder::BottomUp;
                    ctyrImage one, banded;
                    ASSERT_TRUE(one.LoadFromBuffer(buffer, s.h, s.w, bits, {}, pitch, order));
                    for (int round = 0; round < 2; ++round) // fresh storage, then the last frame's
                        ASSERT_TRUE(
                            split([&] { return banded.LoadFromBuffer(buffer, s.h, s.w, bits, {}, pitch, order); }));
                    EXPECT_EQ(bytesOf(banded), bytesOf(one))
                        << s.w << "x" << s.h << " " << bits << " bits, pitch " << pitch << (topDown ? " top-down" : "");
                }
}

// A frame given again at the same size goes over the last one in bands;
// every byte is the new frame's, the filler and the last short band too.
TEST(KernelOracle, RawDataReloadedInBandsIsTheNewFrame) {
    std::mt19937 rng(29);
    for (const Size s : kSizes)
        for (const int bits : {8, 24}) {
            auto img = load(randomRows(rng, s.w, s.h, bits), s.w, s.h, bits);
            const std::vector<uint8_t> next = randomRows(rng, s.w, s.h, bits);
            ASSERT_TRUE(split([&] {
                return img->IntializeFromRawData(tyr::Variant(tyr::SafeArray::fromBytes(next)), s.h, s.w, bits,
                                                 bits == 8 ? greyPalette() : tyr::Variant());
            }));
            EXPECT_EQ(bytesOf(*img), next) << s.w << "x" << s.h << " " << bits << " bits";
        }
}

// A frame loop that reduces every colour frame to grey in place: the split
// reduction and the next frame (from an array or a buffer) swap storage
// with the one set aside, and
// every frame and every reduction still has the one-thread bytes (filler
// included).
TEST(KernelOracle, ColourFramesLoadedAndReducedInTurnKeepTheOneThreadBytes) {
    std::mt19937 rng(31);
    for (const Size s : kSizes) {
        auto img = std::make_shared<ctyrImage>();
        for (int frame = 0; frame < 4; ++frame) { // loaded from an array, then from a buffer, in turn
            const std::vector<uint8_t> rows = randomRows(rng, s.w, s.h, 24);
            const tyr::Variant data(tyr::SafeArray::fromBytes(rows));
            ASSERT_TRUE(split([&] {
                return frame % 2 == 0 ? img->IntializeFromRawData(data, s.h, s.w, 24, tyr::Variant())
                                      : img->LoadFromBuffer(rows, s.h, s.w, 24);
            }));
            EXPECT_EQ(bytesOf(*img), rows) << s.w << "x" << s.h << " frame " << frame;
            auto plain = load(rows, s.w, s.h, 24);
            ASSERT_TRUE(portably([&] { return plain->ConvertTo256Colors(tyrImaging::tyrImgConvertGrayLuminance); }));
            ASSERT_TRUE(split([&] { return img->ConvertTo256Colors(tyrImaging::tyrImgConvertGrayLuminance); }));
            EXPECT_EQ(bytesOf(*img), bytesOf(*plain)) << s.w << "x" << s.h << " frame " << frame;
        }
    }
}

// ---------------------------------------------------------------- profiles

TEST(KernelOracle, ProfilesAgreeWithThePortablePath) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int32_t> near(-30, 130), far(-2000000000, 2000000000);
    for (const Size s : {Size{1, 1}, Size{7, 5}, Size{101, 37}, Size{64, 64}}) {
        auto img = load(randomRows(rng, s.w, s.h, 8), s.w, s.h, 8);
        for (int k = 0; k < 300; ++k) {
            const bool huge = k % 50 == 49;
            const int32_t x1 = huge ? far(rng) : near(rng), y1 = near(rng);
            const int32_t x2 = near(rng), y2 = huge ? far(rng) : near(rng);
            for (auto type : {tyrImaging::tyrImgROITLine, tyrImaging::tyrImgROITCircle}) {
                if (type == tyrImaging::tyrImgROITLine && huge) continue; // millions of elements
                auto profile = [&](bool portable) {
                    tyr::Variant v;
                    try {
                        if (portable)
                            portably([&] { return img->DataArray(type, x1, y1, x2, y2, v); });
                        else
                            img->DataArray(type, x1, y1, x2, y2, v);
                    } catch (const tyr::Error&) {
                        return std::string("raised");
                    }
                    const tyr::SafeArray* a = v.array();
                    std::string text;
                    for (std::size_t i = 0; a && i < a->size(); ++i) text += std::to_string(a->longData()[i]) + ",";
                    return text;
                };
                ASSERT_EQ(profile(false), profile(true)) << "type " << type << " (" << x1 << "," << y1 << ")-(" << x2
                                                         << "," << y2 << ") on " << s.w << "x" << s.h;
            }
        }
    }
}
