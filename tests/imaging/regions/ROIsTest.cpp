/*
 * Tests cROIs as an ordered, 1-based collection with optional keys that ignore letter case. Add
 * appends, Item and operator[] look up by position or key, Remove closes the gap, and a range-for
 * loop yields the shared pointers in order. The tests also check that failed lookups change
 * nothing and that a region keeps its parent image alive.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RegionTestSupport.h"
#include "imaging/regions/cROIInternal.h"
#include <tyr/Error.h>
#include <tyr/cROIs.h>

using tyr::Variant;
using tyrImaging::cROI;
using tyrImaging::cROIInternal;
using tyrImaging::cROIs;

namespace {

// Copies the members in enumeration order so a test can compare the whole sequence at once.
std::vector<std::shared_ptr<cROI>> enumerate(const cROIs& c) {
    std::vector<std::shared_ptr<cROI>> all;
    for (auto r : c) all.push_back(r);
    return all;
}

struct CollectionFixture : ::testing::Test {
    std::shared_ptr<cROIs> regions = cROIInternal::CreateCollection();
    std::shared_ptr<tyrImaging::ctyrImage> img = patternImage(8, 8);
};

} // namespace

TEST_F(CollectionFixture, ANewCollectionIsEmpty) {
    EXPECT_EQ(regions->Count(), 0);
    EXPECT_TRUE(enumerate(*regions).empty());
    // Position 1 in an empty collection is out of range.
    EXPECT_THROW((void)regions->Item(1), tyr::SubscriptOutOfRangeError);
}

TEST_F(CollectionFixture, MembersKeepTheOrderAddedAndCloseUpOnRemoval) {
    auto a = regions->Add(img), b = regions->Add(img), c = regions->Add(img);
    EXPECT_EQ(regions->Item(1), a);
    EXPECT_EQ(regions->Item(2), b);
    EXPECT_EQ((*regions)[3], c);
    EXPECT_EQ(enumerate(*regions), (std::vector{a, b, c}));
    regions->Remove(2);
    EXPECT_EQ(regions->Count(), 2);
    EXPECT_EQ(regions->Item(2), c);
    EXPECT_EQ(enumerate(*regions), (std::vector{a, c}));
    EXPECT_EQ(a->ParentImage, img);
}

TEST_F(CollectionFixture, KeysIgnoreLetterCaseAndAnEmptyKeyIsNoKey) {
    auto a = regions->Add(img, "a");
    EXPECT_THROW(regions->Add(img, "A"), tyr::DuplicateKeyError);
    EXPECT_EQ(regions->Count(), 1);
    EXPECT_EQ(regions->Item("A"), a);
    // An empty key adds an unkeyed member, which can never clash with another key.
    auto unkeyed = regions->Add(img, "");
    auto other = regions->Add(img, "Left");
    EXPECT_EQ(regions->Count(), 3);
    EXPECT_EQ(regions->Item(2), unkeyed);
    EXPECT_EQ(regions->Item(Variant("LEFT")), other);
    regions->Remove("left");
    EXPECT_EQ(enumerate(*regions), (std::vector{a, unkeyed}));
}

TEST_F(CollectionFixture, FailedLookupsAndRemovalsChangeNothing) {
    auto a = regions->Add(img, "first");
    auto b = regions->Add(img);
    const struct {
        Variant key;
        bool byPosition;
    } bad[] = {{Variant(0), true}, {Variant(3), true}, {Variant(-1), true}, {Variant("missing"), false}};
    for (const auto& c : bad) {
        EXPECT_THROW((void)regions->Item(c.key), tyr::Error);
        EXPECT_THROW(regions->Remove(c.key), tyr::Error);
        if (c.byPosition) {
            EXPECT_THROW(regions->Remove(c.key), tyr::SubscriptOutOfRangeError);
        }
        EXPECT_EQ(enumerate(*regions), (std::vector{a, b}));
    }
    // A byte array is neither a position nor a key, so it raises TypeMismatchError.
    EXPECT_THROW((void)regions->Item(Variant(tyr::SafeArray::bytes(1))), tyr::TypeMismatchError);
    EXPECT_EQ(regions->Item("FIRST"), a);
}

TEST_F(CollectionFixture, ARemovedRegionLivesOnWithItsParentForItsOtherHolders) {
    std::weak_ptr<tyrImaging::ctyrImage> watch = img;
    auto r = regions->Add(img, "k");
    // After the test drops its image and the collection drops the region, the region still holds
    // the image. Y1(3) therefore uses the parent's height: 8 - 3 = 5.
    img.reset();
    regions->Remove("k");
    ASSERT_FALSE(watch.expired());
    r->Y1(3);
    EXPECT_EQ(cROIInternal::PixelY1(*r), 5);
    r.reset();
    EXPECT_TRUE(watch.expired()); // the last holder released the region and with it the image
}

// Each pass removes the first member while the loop's position moves on. With four members the
// loop ends after two visits instead of stepping past the shrunken end.
TEST_F(CollectionFixture, RemovingDuringEnumerationNeverReadsPastTheEnd) {
    for (int i = 0; i < 4; ++i) regions->Add(img);
    int visited = 0;
    for (auto r : *regions) {
        (void)r;
        ++visited;
        regions->Remove(1);
    }
    EXPECT_EQ(visited, 2);
    EXPECT_EQ(regions->Count(), 2);
}
