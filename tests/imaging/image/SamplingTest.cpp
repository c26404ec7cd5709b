/*
 * Tests how ctyrImage turns a region of interest into pixel positions and profiles. GetDataXY maps
 * one index along a line, circle or point to an (X, Y) position without reading the image.
 * DataArray walks the same indices, reads the pixel at each position and returns the values as a
 * Variant. Every pixel of the 16 x 16 test image holds a code of its own position, so decode turns
 * each sample back into the place it was read. That lets the tests compare each profile with
 * GetDataXY directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <tyr/Error.h>
#include <tyr/SafeArray.h>
#include <tyr/Variant.h>
#include <tyr/ctyrImage.h>

using tyr::SafeArray;
using tyr::Variant;
using tyr::VarType;
using namespace tyrImaging;

namespace {

using Pos = std::pair<int32_t, int32_t>;

Pos position(ctyrImage& img, tyrImgROIType type, int32_t index, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    // The value -999 marks a position left unwritten, which is what the box and unknown-type cases
    // expect.
    Pos p{-999, -999};
    img.GetDataXY(type, index, p.first, p.second, X1, Y1, X2, Y2);
    return p;
}

// 16 x 16 8-bit image whose pixel (X, Y) holds (Y - 1) x 16 + (X - 1), so every
// sampled value names the position it came from.
void loadPositionImage(ctyrImage& img) {
    std::vector<uint8_t> data(256), palette(1024);
    for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(i);
    // Rows of 16 bytes need no padding, so data index i lands on row i / 16 counted from Y = 1.
    ASSERT_TRUE(img.IntializeFromRawData(Variant(SafeArray::fromBytes(data)), 16, 16, 8,
                                         Variant(SafeArray::fromBytes(palette))));
}

// Inverts that code: 114 decodes to X 114 % 16 + 1 = 3 and Y 114 / 16 + 1 = 8.
Pos decode(int32_t v) { return {v % 16 + 1, v / 16 + 1}; }

std::vector<int32_t> values(const Variant& v) {
    const SafeArray* a = v.array();
    // A point gives a plain number rather than an array, which yields an empty vector here; arrays
    // must hold Long values counted from 1.
    if (!a) return {};
    EXPECT_EQ(a->elementType(), VarType::Long);
    EXPECT_EQ(a->lbound(), 1);
    return {a->longData(), a->longData() + a->size()};
}

} // namespace

// The line expectations fit one unit of distance per index, rounded. For example (1,1)-(4,5) is 5
// long, so index 2 lies at (2.2, 2.6) and reads (2, 3); a line with no length stays at its start.
TEST(RegionSampling, PositionsOfLinesCirclesAndPoints) {
    struct Case {
        const char* name;
        tyrImgROIType type;
        int32_t X1, Y1, X2, Y2;
        std::vector<std::pair<int32_t, Pos>> indexWant;
    } cases[] = {
        {"horizontal line", tyrImgROITLine, 1, 1, 11, 1, {{0, {1, 1}}, {1, {2, 1}}, {9, {10, 1}}, {15, {16, 1}}}},
        {"line (1,1)-(4,5)",
         tyrImgROITLine,
         1,
         1,
         4,
         5,
         {{0, {1, 1}}, {1, {2, 2}}, {2, {2, 3}}, {3, {3, 3}}, {4, {3, 4}}, {5, {4, 5}}}},
        {"line drawn backwards", tyrImgROITLine, 10, 10, 1, 3, {{0, {10, 10}}, {1, {9, 9}}, {2, {8, 9}}, {3, {8, 8}}}},
        {"line without length", tyrImgROITLine, 5, 7, 5, 7, {{0, {5, 7}}, {3, {5, 7}}}},
        {"circle drawn up-right",
         tyrImgROITCircle,
         1,
         1,
         11,
         11,
         {{0, {6, 1}}, {45, {10, 2}}, {90, {11, 6}}, {180, {6, 11}}, {270, {1, 6}}, {360, {6, 1}}}},
        {"circle drawn down-left", tyrImgROITCircle, 11, 11, 1, 1, {{0, {6, 11}}, {90, {1, 6}}}},
        {"circle drawn down-right", tyrImgROITCircle, 1, 11, 11, 1, {{0, {1, 6}}, {90, {6, 1}}}},
        {"circle drawn up-left", tyrImgROITCircle, 11, 1, 1, 11, {{0, {11, 6}}, {90, {6, 11}}}},
        {"circle with half-way centre",
         tyrImgROITCircle,
         2,
         2,
         5,
         5,
         {{0, {4, 2}}, {90, {5, 4}}, {180, {3, 5}}, {270, {2, 3}}}},
        {"circle in a wide box", tyrImgROITCircle, 1, 1, 21, 11, {{0, {11, 1}}, {90, {16, 6}}}},
        {"circle in a tall box", tyrImgROITCircle, 1, 1, 11, 21, {{0, {6, 6}}, {90, {11, 11}}}},
        {"circle of no width", tyrImgROITCircle, 4, 1, 4, 9, {{0, {4, 5}}, {123, {4, 5}}}},
        {"circle of no height", tyrImgROITCircle, 1, 4, 9, 4, {{0, {5, 4}}, {77, {5, 4}}}},
        {"point", tyrImgROITPoint, 3, 8, 100, 100, {{0, {3, 8}}, {57, {3, 8}}, {-4, {3, 8}}}},
        {"box", tyrImgROITBox, 3, 8, 10, 10, {{0, {-999, -999}}, {5, {-999, -999}}}},
        {"unknown type", static_cast<tyrImgROIType>(9), 3, 8, 10, 10, {{0, {-999, -999}}}},
    };
    // Circle indices are degrees about the box centre, with half the shorter side as radius:
    // (1,1)-(21,11) has centre (11,6) and radius 5, so index 90 is (16,6). Index 0 is the circle's
    // point toward Y1 for boxes drawn up-right or down-left, and toward X1 for the other two.
    ctyrImage img; // positions do not depend on the image
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [index, want] : c.indexWant)
            EXPECT_EQ(position(img, c.type, index, c.X1, c.Y1, c.X2, c.Y2), want) << "index " << index;
    }
    // A circle turns on past 360 degrees; a line goes on past its end.
    EXPECT_EQ(position(img, tyrImgROITCircle, 400, 1, 1, 11, 11), position(img, tyrImgROITCircle, 40, 1, 1, 11, 11));
    // Index 10 on (1,1)-(4,5) goes twice the line's length: 1 + 10 x 0.6 = 7 and 1 + 10 x 0.8 = 9.
    EXPECT_EQ(position(img, tyrImgROITLine, 10, 1, 1, 4, 5), Pos(7, 9));
    // A position no 32-bit coordinate can hold is a raised error, not a wrapped number.
    int32_t x = 0, y = 0;
    // A rightward line from X1 = INT32_MAX - 5, walked INT32_MAX steps, would land near twice the
    // int32 range.
    EXPECT_THROW(img.GetDataXY(tyrImgROITLine, std::numeric_limits<int32_t>::max(), x, y,
                               std::numeric_limits<int32_t>::max() - 5, 0, std::numeric_limits<int32_t>::max(), 0),
                 tyr::OverflowError);
}

TEST(RegionSampling, ProfilesSampleTheClampedPositionsInOrder) {
    struct Case {
        const char* name;
        tyrImgROIType type;
        int32_t X1, Y1, X2, Y2;
        // The count is the line length in whole units, one sample per index from 0. That gives 10
        // for the 10-long line, 5 for (1,1)-(4,5) and 11 for the backwards line of length about
        // 11.4. A line with no length gives 1, and every circle here gives 360.
        std::size_t count;
        std::vector<Pos> firstPositions;
    } cases[] = {
        {"horizontal line",
         tyrImgROITLine,
         1,
         1,
         11,
         1,
         10,
         {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}}},
        {"line (1,1)-(4,5)", tyrImgROITLine, 1, 1, 4, 5, 5, {{1, 1}, {2, 2}, {2, 3}, {3, 3}, {3, 4}}},
        {"line drawn backwards", tyrImgROITLine, 10, 10, 1, 3, 11, {{10, 10}, {9, 9}, {8, 9}, {8, 8}}},
        {"line of one point", tyrImgROITLine, 5, 7, 5, 7, 1, {{5, 7}}},
        {"line leaving the image",
         tyrImgROITLine,
         12,
         5,
         22,
         5,
         10,
         {{12, 5}, {13, 5}, {14, 5}, {15, 5}, {16, 5}, {16, 5}, {16, 5}, {16, 5}, {16, 5}, {16, 5}}},
        {"line from outside", tyrImgROITLine, -2, 20, 2, 20, 4, {{1, 16}, {1, 16}, {1, 16}, {1, 16}}},
        {"circle", tyrImgROITCircle, 1, 1, 11, 11, 360, {{6, 1}}},
        {"circle over the corner", tyrImgROITCircle, 10, 10, 30, 30, 360, {{16, 10}}},
        {"circle around the image", tyrImgROITCircle, -40, -40, 60, 60, 360, {{10, 1}}},
    };
    // Positions past the edge read the nearest edge pixel. From (12,5) rightward X stops at 16; a
    // circle about (20,20) of radius 10 starts at (20,10), which is read as (16,10).
    ctyrImage img;
    loadPositionImage(img);
    // A marker: successful profiles must not write LastErrorString, which the final check
    // confirms.
    img.LastErrorString = "untouched";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variant out;
        EXPECT_TRUE(img.DataArray(c.type, c.X1, c.Y1, c.X2, c.Y2, out));
        const std::vector<int32_t> got = values(out);
        ASSERT_EQ(got.size(), c.count);
        for (std::size_t i = 0; i < c.firstPositions.size(); ++i)
            EXPECT_EQ(decode(got[i]), c.firstPositions[i]) << "element " << i + 1;
        // Every element is the pixel at the position of the index before it, clamped Y then X.
        for (std::size_t i = 0; i < got.size() && c.count > 1; ++i) {
            auto [x, y] = position(img, c.type, static_cast<int32_t>(i), c.X1, c.Y1, c.X2, c.Y2);
            const Pos clamped{std::clamp(x, 1, 16), std::clamp(y, 1, 16)};
            ASSERT_EQ(decode(got[i]), clamped) << "element " << i + 1;
        }
    }
    EXPECT_EQ(img.LastErrorString, "untouched");
}

TEST(RegionSampling, CircleProfileWalksCounterClockwiseFromItsStart) {
    ctyrImage img;
    loadPositionImage(img);
    Variant out;
    ASSERT_TRUE(img.DataArray(tyrImgROITCircle, 1, 1, 11, 11, out));
    const std::vector<int32_t> got = values(out);
    ASSERT_EQ(got.size(), 360u);
    EXPECT_EQ(decode(got[0]), Pos(6, 1));
    EXPECT_EQ(decode(got[90]), Pos(11, 6));
    EXPECT_EQ(decode(got[180]), Pos(6, 11));
    EXPECT_EQ(decode(got[270]), Pos(1, 6));
    // Index 359 is one degree short of the start, which moves X by about 5 x sin 1 degree, under
    // 0.1, so it rounds back to (6, 1).
    EXPECT_EQ(decode(got[359]), Pos(6, 1));
}

TEST(RegionSampling, PointsBoxesAndOddImages) {
    ctyrImage img;
    loadPositionImage(img);

    // A point gives a plain number, unclamped; outside the image it reads 0.
    Variant out("before");
    EXPECT_TRUE(img.DataArray(tyrImgROITPoint, 3, 8, 9, 9, out));
    ASSERT_FALSE(out.isArray());
    // The value 7 x 16 + 2 is the code of (3, 8); the second corner plays no part for a point.
    EXPECT_EQ(out.toLong(), 7 * 16 + 2);
    EXPECT_TRUE(img.DataArray(tyrImgROITPoint, 17, 8, 9, 9, out));
    // X 17 lies past the 16-wide image; clamping would have read 7 x 16 + 15, not 0.
    EXPECT_EQ(out.toLong(), 0);
    // A line of one point outside the image is not clamped either.
    EXPECT_TRUE(img.DataArray(tyrImgROITLine, 40, -3, 40, -3, out));
    // This single-sample line reads 0, unlike the line from outside above, whose samples were
    // clamped.
    EXPECT_EQ(values(out), std::vector<int32_t>{0});

    // A box (or an unknown type) leaves the caller's value as it was.
    for (auto type : {tyrImgROITBox, static_cast<tyrImgROIType>(-1)}) {
        Variant keep("keep me");
        // DataArray still reports success for these types while writing nothing.
        EXPECT_TRUE(img.DataArray(type, 1, 1, 5, 5, keep));
        EXPECT_EQ(keep.toString(), "keep me");
    }

    // Without data every sample reads 0, and nothing is read out of bounds.
    ctyrImage empty;
    EXPECT_TRUE(empty.DataArray(tyrImgROITLine, 1, 1, 6, 1, out));
    // The line (1,1)-(6,1) is 5 long, so it gives five zero samples.
    EXPECT_EQ(values(out), std::vector<int32_t>(5, 0));
    EXPECT_TRUE(empty.DataArray(tyrImgROITCircle, 1, 1, 6, 6, out));
    EXPECT_EQ(values(out), std::vector<int32_t>(360, 0));
    EXPECT_TRUE(empty.DataArray(tyrImgROITPoint, 1, 1, 6, 6, out));
    EXPECT_EQ(out.toLong(), 0);

    // A 24-bit profile reports brightness, so its maximum is the brightest pixel.
    ctyrImage colour;
    std::vector<uint8_t> rgb(16, 0);
    rgb[6] = 200; // pixel 3, blue
    rgb[7] = 100;
    rgb[8] = 50;
    rgb[10] = 255; // pixel 4, green only
    ASSERT_TRUE(colour.IntializeFromRawData(Variant(SafeArray::fromBytes(rgb)), 1, 5, 24, Variant()));
    EXPECT_TRUE(colour.DataArray(tyrImgROITLine, 1, 1, 6, 1, out));
    // Each 24-bit sample is blue + green + red: pixel 3 gives 200 + 100 + 50 = 350 and pixel 4
    // gives 255. The 15 bytes of the row are stored as 16.
    EXPECT_EQ(values(out), (std::vector<int32_t>{0, 0, 350, 255, 0}));

    // A line longer than any array is a raised error.
    EXPECT_THROW(img.DataArray(tyrImgROITLine, std::numeric_limits<int32_t>::min(), 1,
                               std::numeric_limits<int32_t>::max(), 1, out),
                 tyr::OverflowError);
}
