#include <gtest/gtest.h>

#include <tyr/Error.h>
#include <tyr/Event.h>
#include <tyr/KeyedCollection.h>
#include <tyr/MemoryPropertyBag.h>
#include <tyr/Nearest.h>
#include <tyr/SafeArray.h>
#include <tyr/Variant.h>

using namespace tyr;

TEST(Nearest, HalvesGoToEven) {
    const std::pair<double, int32_t> cases[] = {{2.5, 2},  {3.5, 4},   {-2.5, -2}, {-3.5, -4}, {0.5, 0},
                                                {1.5, 2},  {2.4999, 2}, {2.5001, 3}, {-0.5, 0}, {600.0 / 6.0, 100}};
    for (auto [v, want] : cases) EXPECT_EQ(nearest(v), want) << v;
    EXPECT_THROW(nearest(3e9), OverflowError);
}

TEST(SafeArray, BoundsAndStorageOfEachDimension) {
    SafeArray a(VarType::Long, {Bound{1, 3}, Bound{0, 1}});
    EXPECT_EQ(a.dimensions(), 2);
    EXPECT_EQ(a.lbound(2), 0);
    EXPECT_EQ(a.ubound(1), 3);
    EXPECT_EQ(a.size(), 6u);
    a.set({3, 1}, Variant(7.5)); // converted to the element type, half to even
    EXPECT_EQ(a.get({3, 1}).toLong(), 8);
    EXPECT_EQ(a.longData()[5], 8); // first index varies fastest
    EXPECT_THROW(a.get({4, 0}), SubscriptOutOfRangeError);
    EXPECT_THROW(a.get({1}), SubscriptOutOfRangeError);
    EXPECT_THROW(a.ubound(3), SubscriptOutOfRangeError);
    EXPECT_THROW(a.byteData(), TypeMismatchError);

    SafeArray none;
    EXPECT_EQ(none.dimensions(), 0);
    EXPECT_THROW(none.ubound(), SubscriptOutOfRangeError);
    EXPECT_THROW(SafeArray(VarType::Byte, {Bound{1, 0x7FFFFFFF}, Bound{1, 0x7FFFFFFF}}), OverflowError);
}

TEST(Variant, ByRefSharesUntilCopied) {
    SafeArray buffer = SafeArray::bytes(4);
    Variant ref = Variant::byRef(buffer);
    ref.array()->byteData()[0] = 9;
    EXPECT_EQ(buffer.byteData()[0], 9);
    Variant copy = ref; // a copy owns its array
    buffer.byteData()[0] = 1;
    EXPECT_EQ(copy.array()->byteData()[0], 9);
    EXPECT_FALSE(copy.isByRef());
}

TEST(Variant, NumericConversions) {
    EXPECT_EQ(Variant("12").toLong(), 12);
    EXPECT_EQ(Variant(" 2.5 ").toLong(), 2);
    EXPECT_EQ(Variant(true).toLong(), -1);
    EXPECT_THROW(Variant("abc").toLong(), TypeMismatchError);
    EXPECT_THROW(Variant(SafeArray::bytes(1)).toLong(), TypeMismatchError);
    EXPECT_THROW(Variant(300).toByte(), OverflowError);
}

TEST(KeyedCollection, PositionsKeysAndFailuresThatChangeNothing) {
    KeyedCollection<int> c;
    c.add(10, "One");
    c.add(20);
    c.add(5, "front", 1);
    EXPECT_EQ(c.count(), 3);
    EXPECT_EQ(c.item(1), 5);
    EXPECT_EQ(c.item("ONE"), 10);
    EXPECT_EQ(c.item(Variant("one")), 10);
    EXPECT_EQ(c.item(Variant(3)), 20);
    EXPECT_THROW(c.add(30, "oNe"), DuplicateKeyError);
    EXPECT_THROW(c.item(4), SubscriptOutOfRangeError);
    EXPECT_THROW(c.remove("missing"), InvalidProcedureCallError);
    EXPECT_EQ(c.count(), 3);
    c.remove("one");
    int sum = 0;
    for (int v : c) sum += v;
    EXPECT_EQ(sum, 25);
}

TEST(Event, HandlersSeeArgumentsByReferenceAndDisconnect) {
    Event<bool, int> e;
    bool cancel = false;
    int value = 1;
    {
        Connection c = e.connect([](bool& cancelArg, int& v) {
            cancelArg = true;
            v = 42;
        });
        e.raise(cancel, value);
        EXPECT_TRUE(cancel);
        EXPECT_EQ(value, 42);
    }
    value = 1;
    e.raise(cancel, value);
    EXPECT_EQ(value, 1);
}

TEST(MemoryPropertyBag, KeysIgnoreCaseAndDefaultsAreNotStored) {
    MemoryPropertyBag bag;
    bag.WriteProperty("BackColor", Variant(5), Variant(0));
    EXPECT_EQ(bag.ReadProperty("backcolor", Variant(0)).toLong(), 5);
    bag.WriteProperty("BACKCOLOR", Variant(0), Variant(0));
    EXPECT_FALSE(bag.contains("BackColor"));
    EXPECT_EQ(bag.ReadProperty("BackColor", Variant(3)).toLong(), 3);
}
