/*
 * Tests cROI through its public interface and through cROIInternal, which reaches the stored
 * coordinates and other members that clients cannot see. Public coordinates are 1-based, with Y
 * counted up from the bottom of the parent image. Stored coordinates are surface pixels, 0-based,
 * with Y counted from the top. Converting X needs nothing else, while converting Y needs the
 * parent's height, so Y throws UnsetReferenceError when there is no parent. The tests cover
 * defaults, the mapping and its overflow checks, box cutting, reading data, handle hit-testing,
 * and compile-time checks that the internals stay off the client interface.
 */
#include <gtest/gtest.h>

#include <limits>

#include "RegionTestSupport.h"
#include "imaging/regions/cROIInternal.h"
#include <tyr/Error.h>
#include <tyr/cROIs.h>

using tyrImaging::cROI;
using tyrImaging::cROIInternal;
using tyrImaging::cROIs;
using tyrImaging::ctyrImage;

namespace {

// Each test gets a fresh collection from cROIInternal::CreateCollection, because cROIs cannot be
// default-constructed.
struct RegionFixture : ::testing::Test {
    std::shared_ptr<cROIs> regions = cROIInternal::CreateCollection();
};

} // namespace

// In a 240-row image, public (1, 240) is stored pixel (0, 0), the top-left corner.
TEST_F(RegionFixture, ANewRegionIsARedVisibleSetCircleAtTheTopLeftPixel) {
    auto img = patternImage(320, 240);
    auto r = regions->Add(img);
    EXPECT_EQ(r->X1(), 1);
    EXPECT_EQ(r->Y1(), 240);
    EXPECT_EQ(r->X2(), 1);
    EXPECT_EQ(r->Y2(), 240);
    EXPECT_EQ(r->ROIType, tyrImaging::tyrImgROITCircle);
    EXPECT_EQ(r->Color, 255u);
    EXPECT_TRUE(r->Visible);
    EXPECT_TRUE(r->IsSet());
    EXPECT_TRUE(r->Name.empty());
    EXPECT_EQ(r->ParentImage, img);
}

TEST_F(RegionFixture, PublicCoordinatesMapToStoredSurfacePixelsWithoutValidation) {
    auto r = regions->Add(patternImage(320, 240));
    // Stored X is public X minus one, with no bounds check, so 0 stores -1.
    r->X1(0);
    EXPECT_EQ(cROIInternal::PixelX1(*r), -1);
    EXPECT_EQ(r->X1(), 0);
    r->X2(5000);
    EXPECT_EQ(r->X2(), 5000);
    EXPECT_EQ(cROIInternal::PixelX2(*r), 4999);
    r->X1(50);
    r->X2(10);
    EXPECT_EQ(r->X1(), 50); // never reordered
    EXPECT_EQ(r->X2(), 10);

    r->Y1(1);
    // Stored Y is height minus public Y: 240 - 1 = 239, and 240 - 240 = 0.
    EXPECT_EQ(cROIInternal::PixelY1(*r), 239); // the bottom row is the last surface row
    r->Y2(240);
    EXPECT_EQ(cROIInternal::PixelY2(*r), 0);
    r->Y2(-7);
    EXPECT_EQ(r->Y2(), -7);
    EXPECT_TRUE(r->IsSet()); // writing coordinates changes nothing else
    EXPECT_EQ(r->X1(), 50);

    // Writing stored row 10 reads back as public 240 - 10 = 230.
    cROIInternal::PixelY1(*r, 10);
    EXPECT_EQ(r->Y1(), 230);
}

// Stored rows do not change when the parent grows, so stored row 239 in a 480-row parent reads as
// public 480 - 239 = 241.
TEST_F(RegionFixture, StoredRowsStayAnchoredToTheTopWhenTheParentChangesHeight) {
    auto img = patternImage(320, 240);
    auto r = regions->Add(img);
    r->X1(17);
    r->Y1(1);
    auto taller = patternImage(320, 480);
    ASSERT_TRUE(img->IntializeFromRawData(taller->ImageData(), 480, 320, 8, taller->PaletteData()));
    EXPECT_EQ(r->Y1(), 241);
    EXPECT_EQ(r->X1(), 17);
}

// X values and the stored Y work without a parent. Only public Y, data reads and box cutting need
// the parent's height or pixels.
TEST_F(RegionFixture, WithoutAParentOnlyTheOperationsThatNeedItRaiseTheUnsetReferenceError) {
    auto r = regions->Add(nullptr);
    r->X1(4);
    EXPECT_EQ(r->X1(), 4);
    r->X2(9);
    cROIInternal::PixelY1(*r, 33);
    EXPECT_TRUE(r->IsSet());
    EXPECT_EQ(r->BoxImage(), nullptr); // a circle needs no image for this

    EXPECT_THROW((void)r->Y1(), tyr::UnsetReferenceError);
    EXPECT_THROW((void)r->Y2(), tyr::UnsetReferenceError);
    EXPECT_THROW(r->Y1(5), tyr::UnsetReferenceError);
    EXPECT_THROW(r->Y2(5), tyr::UnsetReferenceError);
    EXPECT_EQ(cROIInternal::PixelY1(*r), 33); // the failed setter stored nothing
    EXPECT_THROW((void)r->DataArray(), tyr::UnsetReferenceError);
    int32_t x = -1, y = -1;
    // GetDataXY throws before writing either output, so x keeps -1.
    EXPECT_THROW(r->GetDataXY(0, x, y), tyr::UnsetReferenceError);
    EXPECT_EQ(x, -1);
    r->ROIType = tyrImaging::tyrImgROITBox;
    EXPECT_THROW((void)r->BoxImage(), tyr::UnsetReferenceError);
    // The same failure is also visible as a tyr::Error carrying ErrorCode::UnsetReference.
    try {
        (void)r->Y1();
    } catch (const tyr::Error& e) {
        EXPECT_EQ(e.code(), tyr::ErrorCode::UnsetReference);
    }
}

// X1(min) would store min - 1, which cannot be stored, so it throws and 5 stays. A stored X2 of
// max would read back as max + 1 and also throws. Y1(min) needs 10 - min and overflows, while
// Y1(max) stores 10 - max = -2147483637 and reads back as max.
TEST_F(RegionFixture, CoordinatesThatDoNotFitIn32BitsOverflowAndStoreNothing) {
    auto r = regions->Add(patternImage(10, 10));
    r->X1(5);
    EXPECT_THROW(r->X1(std::numeric_limits<int32_t>::min()), tyr::OverflowError);
    EXPECT_EQ(r->X1(), 5);
    cROIInternal::PixelX2(*r, std::numeric_limits<int32_t>::max());
    EXPECT_THROW((void)r->X2(), tyr::OverflowError);
    EXPECT_THROW(r->Y1(std::numeric_limits<int32_t>::min()), tyr::OverflowError);
    r->Y1(std::numeric_limits<int32_t>::max()); // 10 - max still fits
    EXPECT_EQ(r->Y1(), std::numeric_limits<int32_t>::max());
}

// The corners are public (10, 20) and (30, 5), written in no particular order. The cut is |30 -
// 10| + 1 = 21 wide and |20 - 5| + 1 = 16 high. Its pixel (1, 1) is the parent's lowest-X,
// lowest-Y corner, (10, 5).
TEST_F(RegionFixture, BoxImageCutsTheBoxThroughThePublicCornersInTheOrderWritten) {
    auto img = patternImage(40, 30);
    auto r = regions->Add(img);
    r->ROIType = tyrImaging::tyrImgROITBox;
    r->X1(10);
    r->Y1(20);
    r->X2(30);
    r->Y2(5);
    auto cut = r->BoxImage();
    ASSERT_NE(cut, nullptr);
    EXPECT_NE(cut, img);
    EXPECT_EQ(cut->ImageWidth(), 21);
    EXPECT_EQ(cut->ImageHeight(), 16);
    EXPECT_EQ(cut->ImagePixel(1, 1), patternValue(10, 5));
    EXPECT_EQ(cut->ImagePixel(21, 16), patternValue(30, 20));

    // Each corner reaches the image as written: its own bounds message names it.
    const struct {
        int32_t x1, y1, x2, y2;
        const char* message;
    } outside[] = {
        {0, 20, 30, 5, "The X1 coordinate is out of the bounds of the image."},
        {10, 20, 41, 5, "The X2 coordinate is out of the bounds of the image."},
        {10, 31, 30, 5, "The Y1 coordinate is out of the bounds of the image."},
        {10, 20, 30, 0, "The Y2 coordinate is out of the bounds of the image."},
    };
    // In each case exactly one corner falls outside 1..40 by 1..30, and the parent's error message
    // names that corner.
    for (const auto& c : outside) {
        r->X1(c.x1);
        r->Y1(c.y1);
        r->X2(c.x2);
        r->Y2(c.y2);
        EXPECT_EQ(r->BoxImage(), nullptr);
        EXPECT_EQ(img->LastErrorString, c.message);
    }

    // Points, lines and circles give nullptr without any error message.
    for (auto type : {tyrImaging::tyrImgROITPoint, tyrImaging::tyrImgROITLine, tyrImaging::tyrImgROITCircle}) {
        r->ROIType = type;
        img->LastErrorString.clear();
        EXPECT_EQ(r->BoxImage(), nullptr);
        EXPECT_TRUE(img->LastErrorString.empty()); // the image was not consulted
    }
}

TEST_F(RegionFixture, DataArrayAndGetDataXYAskTheParentWithPublicCoordinates) {
    auto img = patternImage(20, 12);
    auto r = regions->Add(img);

    // A point reads a single parent pixel at public (X1, Y1) and returns a scalar Variant.
    r->ROIType = tyrImaging::tyrImgROITPoint;
    r->X1(3);
    r->Y1(2);
    const tyr::Variant point = r->DataArray();
    ASSERT_FALSE(point.isArray());
    EXPECT_EQ(point.toLong(), patternValue(3, 2));

    // A line from (1, 1) to (11, 1) yields 10 values, indexed from 1 for x = 1 to 10. The value at
    // x = 11 is not included.
    r->ROIType = tyrImaging::tyrImgROITLine;
    r->X1(1);
    r->Y1(1);
    r->X2(11);
    r->Y2(1);
    const tyr::Variant line = r->DataArray();
    ASSERT_TRUE(line.isArray());
    ASSERT_EQ(line.array()->size(), 10u);
    for (int32_t i = 1; i <= 10; ++i) EXPECT_EQ(line.array()->get({i}).toLong(), patternValue(i, 1)) << i;

    int32_t x = 0, y = 0;
    r->X1(2);
    r->Y1(9);
    r->X2(2);
    r->Y2(1);
    // On this vertical line from (2, 9) down to (2, 1), index 3 is three steps from the first
    // point: y = 9 - 3 = 6.
    r->GetDataXY(3, x, y);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 6); // three steps down from the first point

    r->ROIType = tyrImaging::tyrImgROITBox;
    // A box gives an empty Variant rather than throwing.
    EXPECT_TRUE(r->DataArray().isEmpty());
}

// The handle is the inclusive square X1 ± 3 by Y1 ± 3 in stored pixels, here 97..103 by 47..53. It
// is the same for types 0 to 3, whatever X2 and Y2 are. Types outside 0..3 and invisible regions
// never hit.
TEST_F(RegionFixture, TheHandleIsTheSevenBySevenSquareAroundTheFirstStoredPoint) {
    auto r = regions->Add(nullptr); // the handle needs no image
    cROIInternal::PixelX1(*r, 100);
    cROIInternal::PixelY1(*r, 50);
    cROIInternal::PixelX2(*r, 0);
    cROIInternal::PixelY2(*r, 0);
    const struct {
        int32_t x, y;
        bool hit;
    } cases[] = {{97, 47, true},   {103, 53, true},  {100, 50, true},  {97, 53, true}, {96, 50, false},
                 {100, 54, false}, {104, 50, false}, {100, 46, false}, {0, 0, false}};
    for (int type = 0; type <= 3; ++type) {
        r->ROIType = tyrImaging::tyrImgROIType(type);
        for (const auto& c : cases)
            EXPECT_EQ(cROIInternal::HitsHandle(*r, c.x, c.y), c.hit) << type << ": " << c.x << "," << c.y;
    }
    r->ROIType = tyrImaging::tyrImgROIType(4);
    EXPECT_FALSE(cROIInternal::HitsHandle(*r, 100, 50));
    r->ROIType = tyrImaging::tyrImgROIType(-1);
    EXPECT_FALSE(cROIInternal::HitsHandle(*r, 100, 50));
    r->ROIType = tyrImaging::tyrImgROITBox;
    r->Visible = false;
    EXPECT_FALSE(cROIInternal::HitsHandle(*r, 100, 50));

    // Far corners of the 32-bit range neither overflow nor wrap around.
    r->Visible = true;
    // With X1 at max and Y1 at min, the square spans max - 3..max by min..min + 3. The test checks
    // a point inside it and a far corner outside it.
    cROIInternal::PixelX1(*r, std::numeric_limits<int32_t>::max());
    cROIInternal::PixelY1(*r, std::numeric_limits<int32_t>::min());
    EXPECT_TRUE(
        cROIInternal::HitsHandle(*r, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min() + 3));
    EXPECT_FALSE(
        cROIInternal::HitsHandle(*r, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()));
}

// Coordinate setters leave the flag alone, and only SetIsSet changes it.
TEST_F(RegionFixture, SetIsSetIsTheOnlyWayToChangeTheFlag) {
    auto r = regions->Add(nullptr);
    cROIInternal::SetIsSet(*r, false);
    EXPECT_FALSE(r->IsSet());
    r->X1(3);
    EXPECT_FALSE(r->IsSet());
    cROIInternal::SetIsSet(*r, true);
    EXPECT_TRUE(r->IsSet());
}

// A region is created only by its collection and its internals are not part
// of the client interface.
static_assert(!std::is_default_constructible_v<cROI>);
static_assert(!std::is_default_constructible_v<cROIs>);
// Regions are handed out as shared pointers and cannot be copied.
static_assert(!std::is_copy_constructible_v<cROI>);
// Each concept asks whether the member call compiles from outside the class. All three must fail
// for cROI, so these members can be reached only through cROIInternal.
template <class T>
concept HasPublicSetIsSet = requires(T r) {
    r.SetIsSet(true);
};
template <class T>
concept HasPublicDrawOn = requires(T r, tyrImaging::DrawingSurface& s) {
    r.DrawOn(s);
};
template <class T>
concept HasPublicPixelX1 = requires(T r) {
    r.PixelX1();
};
static_assert(!HasPublicSetIsSet<cROI> && !HasPublicDrawOn<cROI> && !HasPublicPixelX1<cROI>);
