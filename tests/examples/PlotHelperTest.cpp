// The plot helper and the text-to-number rule of the example windows.
#include <gtest/gtest.h>

#include <cmath>

#include "examples/ExampleSupport.h"
#include "examples/PictureBox.h"
#include "examples/basPlotHelper.h"

namespace {

using namespace tyrSwitchBoard;

// Wraps the values in a one-dimensional Long SafeArray whose first index is `lower`.
tyr::Variant Longs(const std::vector<int32_t>& v, int32_t lower = 1) {
    tyr::SafeArray a = tyr::SafeArray::vector(tyr::VarType::Long, int64_t(v.size()), lower);
    for (std::size_t i = 0; i < v.size(); ++i) a.longData()[i] = v[i];
    return tyr::Variant(std::move(a));
}

struct MaxCase {
    std::vector<int32_t> values;
    int32_t lower;
    double maxValue;
    int32_t maxIndex;
};

TEST(FindMaxValue, LargestValueAndFirstIndexWhereItOccurs) {
    // The reported index is the array's own index. With lower 0, index 0 (250) is skipped and 8 at
    // index 2 wins. With lower 5, 30 sits at index 7.
    const MaxCase cases[] = {
        {{3, 7, 7, 2}, 1, 7, 2},      // ties keep the lower index
        {{5}, 1, 5, 1},               // one value
        {{-4, -9, -1, -1}, 1, -1, 3}, // all negative
        {{9, 1, 2, 3}, 1, 9, 1},      // the first is the largest
        {{0, 0, 0}, 1, 0, 1},         // all equal
        {{250, 4, 8, 6}, 0, 8, 2},    // a histogram starts at 0; the plots count from 1
        {{1, 2, 30, 4}, 5, 30, 7},    // an array starting later counts from its start
    };
    for (const MaxCase& c : cases) {
        double maxValue = -1;
        int32_t maxIndex = -1;
        basPlotHelper::FindMaxValue(Longs(c.values, c.lower), maxValue, maxIndex);
        EXPECT_EQ(maxValue, c.maxValue) << "first value " << c.values.front();
        EXPECT_EQ(maxIndex, c.maxIndex) << "first value " << c.values.front();
    }
}

// A non-array, an empty Variant and an empty SafeArray all leave both outputs untouched, so
// callers must give them starting values.
TEST(FindMaxValue, LeavesResultsAloneWithoutAnArray) {
    double maxValue = 12;
    int32_t maxIndex = 34;
    basPlotHelper::FindMaxValue(tyr::Variant(int32_t{99}), maxValue, maxIndex);
    basPlotHelper::FindMaxValue(tyr::Variant(), maxValue, maxIndex);
    basPlotHelper::FindMaxValue(tyr::Variant(tyr::SafeArray()), maxValue, maxIndex);
    EXPECT_EQ(maxValue, 12);
    EXPECT_EQ(maxIndex, 34);
}

// Columns of the picture that hold a pixel of `color`.
std::vector<int> ColumnsWith(const QImage& image, QColor color) {
    std::vector<int> columns;
    // Stops at the first matching row, so each column is listed at most once and in ascending
    // order.
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y) == color) {
                columns.push_back(x);
                break;
            }
    return columns;
}

// The x scale runs from 1 to 160, the number of values. The y scale runs from the given maximum,
// 255, at the top down to 0. `true` asks for a marked point at index 80, value 255.
TEST(PlotPixelProfile, ScalesOneToUpperIndexAcrossTheWidthAndMarksThePoint) {
    PictureBox picture;
    picture.resize(160, 64);
    picture.BackColor(Qt::black);
    picture.ForeColor(QColor(0, 255, 0));
    std::vector<int32_t> values(160, 10);
    values[79] = 255; // index 80
    basPlotHelper::PlotPixelProfile(picture, Longs(values), true, 80, 255);

    EXPECT_EQ(picture.ScaleLeft(), 1);
    EXPECT_EQ(picture.ScaleLeft() + picture.ScaleWidth(), 160);
    EXPECT_EQ(picture.ScaleTop(), 255);
    EXPECT_EQ(picture.ScaleTop() + picture.ScaleHeight(), 0);

    const QImage& image = picture.image();
    const QColor green(0, 255, 0), magenta(255, 0, 255);
    // The line starts at the left edge and reaches the right one.
    const auto greenColumns = ColumnsWith(image, green);
    ASSERT_FALSE(greenColumns.empty());
    EXPECT_EQ(greenColumns.front(), 0);
    EXPECT_GE(greenColumns.back(), 158);
    // A value of 10 lies near the bottom, the peak at the top.
    const QPointF low = picture.toPixels(2, 10);
    // The value 10 may land on either of the two rows around the rounded y. Exactly one of them
    // must be full green, so the sum is 255.
    EXPECT_EQ(image.pixelColor(int(low.x()), int(std::lround(low.y())) - 1).green() +
                  image.pixelColor(int(low.x()), int(std::lround(low.y()))).green(),
              255);
    // The magenta circle: radius 5 index units around (80, 255).
    const QPointF centre = picture.toPixels(80, 255);
    // Five index units in pixels: 160 pixels span 159 units. Each check searches a 5x5
    // neighbourhood, because the circle's pixels are rounded.
    const double r = 5 * 160.0 / 159.0;
    auto magentaNear = [&](double x, double y) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const QPoint p(int(std::lround(x)) + dx, int(std::lround(y)) + dy);
                if (image.rect().contains(p) && image.pixelColor(p) == magenta) return true;
            }
        return false;
    };
    EXPECT_TRUE(magentaNear(centre.x() + r, centre.y()));
    EXPECT_TRUE(magentaNear(centre.x() - r, centre.y()));
    EXPECT_TRUE(magentaNear(centre.x(), centre.y() + r));
    EXPECT_FALSE(magentaNear(centre.x(), centre.y() + 2 * r)); // a circle, not a stretched ellipse
}

TEST(PlotPixelProfile, FewerThanTwoValuesOnlyClearsThePicture) {
    PictureBox picture;
    picture.resize(40, 30);
    picture.BackColor(Qt::black);
    picture.ForeColor(Qt::green);
    picture.Line(0, 0, 39, 29, Qt::white);
    // A single value draws nothing. The picture is cleared, so the white line drawn earlier is
    // gone as well.
    basPlotHelper::PlotPixelProfile(picture, Longs({200}), false, 1, 200);
    EXPECT_TRUE(ColumnsWith(picture.image(), Qt::white).empty());
    EXPECT_TRUE(ColumnsWith(picture.image(), Qt::green).empty());
}

TEST(PlotHistogram, BarsReachFromTheBottomToTheirCountWithTheLargestAtTheTop) {
    PictureBox picture;
    picture.resize(100, 50);
    picture.BackColor(Qt::black);
    picture.ForeColor(QColor(0, 255, 255));
    std::vector<int32_t> hist(256, 0);
    hist[0] = 100000; // index 0 is not plotted and does not set the scale
    hist[64] = 40;
    hist[128] = 20;
    // The scale runs from 1 to 255, and its top is the largest count among indices 1–255, which is
    // 40.
    basPlotHelper::PlotHistogram(picture, Longs(hist, 0));

    EXPECT_EQ(picture.ScaleLeft(), 1);
    EXPECT_EQ(picture.ScaleLeft() + picture.ScaleWidth(), 255);
    EXPECT_EQ(picture.ScaleTop(), 40);
    const QImage& image = picture.image();
    const QColor cyan(0, 255, 255);
    // Samples the middle of the bar, at index + 0.5. It returns the picture height if the column
    // holds no cyan.
    auto topOfColumn = [&](double index) {
        const int x = int(picture.toPixels(index + 0.5, 0).x());
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y) == cyan) return y;
        return image.height();
    };
    EXPECT_LE(topOfColumn(64), 1);                        // the largest bar reaches the top
    EXPECT_NEAR(topOfColumn(128), image.height() / 2, 2); // half the largest reaches half way
}

TEST(PlotHistogram, AllZeroCountsDrawFlatBarsWithoutFailing) {
    PictureBox picture;
    picture.resize(60, 40);
    picture.BackColor(Qt::black);
    picture.ForeColor(QColor(0, 255, 255));
    // With every count 0 the largest is 0. Every row except the bottom two must stay black.
    basPlotHelper::PlotHistogram(picture, Longs(std::vector<int32_t>(256, 0), 0));
    const QImage& image = picture.image();
    for (int y = 0; y < image.height() - 2; ++y)
        for (int x = 0; x < image.width(); ++x) ASSERT_EQ(image.pixelColor(x, y), QColor(Qt::black)) << x << "," << y;
}

TEST(Val, TakesTheLeadingNumberOfAText) {
    const std::pair<const char*, double> cases[] = {
        {"2000", 2000}, {"12abc", 12},  {"", 0},   {"abc", 0},     {"  42", 42}, {"-3.5", -3.5},
        {"1e3x", 1000}, {"0.25", 0.25}, {"+7", 7}, {"1.5.5", 1.5}, {"-", 0},     {"3e", 3},
    };
    // Val skips leading spaces and reads a sign, a decimal point and an exponent. It stops at the
    // first character that does not fit, so "3e" gives 3 and "-" gives 0.
    for (const auto& [text, value] : cases) EXPECT_EQ(Val(QString::fromLatin1(text)), value) << text;
    // ValRounded rounds halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Values out of
    // range are clamped, so 1e30 gives INT32_MAX.
    EXPECT_EQ(ValRounded(QStringLiteral("2.5")), 2);
    EXPECT_EQ(ValRounded(QStringLiteral("3.5")), 4);
    EXPECT_EQ(ValRounded(QStringLiteral("1e30")), INT32_MAX);
}

} // namespace
