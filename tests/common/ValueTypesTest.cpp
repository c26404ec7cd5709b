/*
 * Tests the shared value types: nearest rounding, SafeArray bounds and storage, Variant
 * conversions and by-reference arrays, KeyedCollection lookups, Event connections and
 * MemoryPropertyBag defaults. SafeArray is checked for storage typed per element type and for
 * views that point into caller memory until a copy, or a write to const memory, makes them own
 * their bytes. It is also checked for adopting a vector's buffer. Several cases show that a
 * refused operation throws a typed error and leaves its inputs unchanged.
 */
#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <utility>
#include <vector>

#include <tyr/Error.h>
#include <tyr/Event.h>
#include <tyr/KeyedCollection.h>
#include <tyr/MemoryPropertyBag.h>
#include <tyr/Nearest.h>
#include <tyr/SafeArray.h>
#include <tyr/Variant.h>

using namespace tyr;

TEST(Nearest, HalvesGoToEven) {
    // Exact halves round to the even integer (2.5 to 2, 3.5 to 4, -0.5 to 0) and other values to
    // the closest one; 600.0/6.0 is exactly 100.
    const std::pair<double, int32_t> cases[] = {{2.5, 2}, {3.5, 4},    {-2.5, -2},  {-3.5, -4}, {0.5, 0},
                                                {1.5, 2}, {2.4999, 2}, {2.5001, 3}, {-0.5, 0},  {600.0 / 6.0, 100}};
    for (auto [v, want] : cases) EXPECT_EQ(nearest(v), want) << v;
    // 3e9 exceeds the int32 range, so nearest throws instead of wrapping.
    EXPECT_THROW(nearest(3e9), OverflowError);
}

TEST(SafeArray, BoundsAndStorageOfEachDimension) {
    // Bounds 1..3 and 0..1 give 3 × 2 = 6 elements; lbound and ubound number dimensions from 1.
    SafeArray a(VarType::Long, {Bound{1, 3}, Bound{0, 1}});
    EXPECT_EQ(a.dimensions(), 2);
    EXPECT_EQ(a.lbound(2), 0);
    EXPECT_EQ(a.ubound(1), 3);
    EXPECT_EQ(a.size(), 6u);
    a.set({3, 1}, Variant(7.5)); // converted to the element type, half to even
    EXPECT_EQ(a.get({3, 1}).toLong(), 8);
    // Element {3, 1} sits at (3 - 1) + (1 - 0) × 3 = 5 because the first index varies fastest.
    EXPECT_EQ(a.longData()[5], 8); // first index varies fastest
    EXPECT_THROW(a.get({4, 0}), SubscriptOutOfRangeError);
    // An index list with the wrong number of dimensions is out of range, like a bad index.
    EXPECT_THROW(a.get({1}), SubscriptOutOfRangeError);
    EXPECT_THROW(a.ubound(3), SubscriptOutOfRangeError);
    EXPECT_THROW(a.byteData(), TypeMismatchError);

    SafeArray none;
    EXPECT_EQ(none.dimensions(), 0);
    EXPECT_THROW(none.ubound(), SubscriptOutOfRangeError);
    // The product of two 0x7FFFFFFF-element dimensions overflows, so construction throws
    // OverflowError.
    EXPECT_THROW(SafeArray(VarType::Byte, {Bound{1, 0x7FFFFFFF}, Bound{1, 0x7FFFFFFF}}), OverflowError);
}

namespace {

// Writes through the typed storage and reads back by index, and the reverse;
// data gives the typed pointer of a (const or not) array.
template <class T, class Data>
void checkTypedStorage(VarType type, Data data, T written, const Variant& assigned, T stored) {
    // Three elements indexed from 0, so shrink(2) leaves ubound 1 and keeps element 1.
    SafeArray a = SafeArray::vector(type, 3, 0);
    data(a)[1] = written;
    EXPECT_EQ(a.get({1}).toDouble(), static_cast<double>(written));
    // set converts the variant to the element type before storing, so the typed pointer reads back
    // the converted value.
    a.set({2}, assigned);
    EXPECT_EQ(data(std::as_const(a))[2], stored);
    SafeArray copy = a;
    EXPECT_EQ(copy, a);
    copy.shrink(2);
    EXPECT_EQ(copy.ubound(), 1);
    EXPECT_EQ(data(copy)[1], written);
    // After shrinking, the copy no longer equals the original even though its kept elements match.
    EXPECT_FALSE(copy == a);
}

} // namespace

TEST(SafeArray, EachNumericTypeHasStorageOfItsOwnType) {
    struct {
        const char* name;
        void (*check)();
    } cases[] = {
        {"Byte",
         [] {
             // 254.5 becomes 254 by rounding the half to even.
             checkTypedStorage(
                 VarType::Byte, [](auto& a) { return a.byteData(); }, uint8_t(200), Variant(254.5), uint8_t(254));
         }},
        {"Integer",
         [] {
             checkTypedStorage(
                 VarType::Integer, [](auto& a) { return a.integerData(); }, int16_t(-12345), Variant(-32768),
                 int16_t(-32768));
         }},
        {"Long",
         [] {
             checkTypedStorage(
                 VarType::Long, [](auto& a) { return a.longData(); }, int32_t(-2000000000), Variant(2147483647),
                 int32_t(2147483647));
         }},
        {"Single",
         [] {
             // The double 0.1 is narrowed to the float 0.1f.
             checkTypedStorage(
                 VarType::Single, [](auto& a) { return a.singleData(); }, 1.5f, Variant(0.1), 0.1f);
         }},
        {"Double",
         [] {
             checkTypedStorage(
                 VarType::Double, [](auto& a) { return a.doubleData(); }, -0.1, Variant(1e300), 1e300);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }

    // Booleans are stored as 16-bit 0 or -1.
    SafeArray flags = SafeArray::vector(VarType::Boolean, 2);
    flags.set({2}, Variant(true));
    EXPECT_TRUE(flags.get({2}).toBool());
    EXPECT_FALSE(flags.get({1}).toBool());
    // Even so, integerData refuses a Boolean array.
    EXPECT_THROW(flags.integerData(), TypeMismatchError);

    // Elements compare by their bits: a NaN equals its copy, and -0 is not 0.
    SafeArray nan = SafeArray::vector(VarType::Double, 1);
    nan.doubleData()[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(SafeArray(nan), nan);
    SafeArray zero = SafeArray::vector(VarType::Double, 1), negativeZero = zero;
    negativeZero.doubleData()[0] = -0.0;
    EXPECT_FALSE(zero == negativeZero);
    EXPECT_EQ(SafeArray::fromLongs({7, -8}).longData()[1], -8);
}

TEST(Variant, ByRefSharesUntilCopied) {
    SafeArray buffer = SafeArray::bytes(4);
    // byRef wraps buffer without copying, so writes through ref land in buffer.
    Variant ref = Variant::byRef(buffer);
    ref.array()->byteData()[0] = 9;
    EXPECT_EQ(buffer.byteData()[0], 9);
    Variant copy = ref; // a copy owns its array
    buffer.byteData()[0] = 1;
    EXPECT_EQ(copy.array()->byteData()[0], 9);
    EXPECT_FALSE(copy.isByRef());
}

TEST(SafeArray, ViewSeesCallerMemoryAndCopiesOwnTheirBytes) {
    std::vector<uint8_t> frame = {10, 20, 30, 40};
    // The view points at frame's memory with bounds 1..4.
    SafeArray v = SafeArray::view(std::span<uint8_t>(frame));
    EXPECT_TRUE(v.isView());
    EXPECT_EQ(v.byteData(), frame.data()); // no copy when made
    EXPECT_EQ(v.bounds(), std::vector<Bound>({Bound{1, 4}}));
    EXPECT_EQ(v.get({3}).toLong(), 30);
    v.set({1}, Variant(uint8_t(11))); // writes reach the caller's memory
    EXPECT_EQ(frame[0], 11);

    // A move keeps the view on frame, while a copy gets private bytes, so the later change to
    // frame[1] makes the two differ.
    SafeArray moved = std::move(v);
    EXPECT_EQ(moved.byteData(), frame.data());
    SafeArray copy = moved;
    EXPECT_FALSE(copy.isView());
    EXPECT_NE(copy.byteData(), frame.data());
    EXPECT_EQ(copy, moved);
    frame[1] = 99;
    EXPECT_FALSE(copy == moved);
    EXPECT_EQ(copy.get({2}).toLong(), 20);
    SafeArray assigned = SafeArray::bytes(2);
    // Assignment copies the view's current contents, including frame[1] = 99.
    assigned = moved;
    EXPECT_EQ(std::vector<uint8_t>(assigned.byteSpan().begin(), assigned.byteSpan().end()), frame);
    moved.shrink(2);
    EXPECT_EQ(moved.ubound(), 2);
    EXPECT_EQ(moved.byteData(), frame.data());

    // A view of const memory takes its own copy before the first write.
    const std::vector<uint8_t> fixed = {1, 2, 3};
    // A const view with lower bound 0 reads in place; the first set copies the bytes and leaves
    // fixed untouched.
    SafeArray ro = SafeArray::view(std::span<const uint8_t>(fixed), 0);
    EXPECT_EQ(std::as_const(ro).byteData(), fixed.data());
    ro.set({0}, Variant(uint8_t(7)));
    EXPECT_FALSE(ro.isView());
    EXPECT_EQ(fixed[0], 1);
    EXPECT_EQ(ro.get({0}).toLong(), 7);
    EXPECT_EQ(ro.get({2}).toLong(), 3);
    EXPECT_THROW(ro.longSpan(), TypeMismatchError);
}

TEST(SafeArray, AdoptTakesOverAVectorWithoutCopying) {
    std::vector<uint8_t> bytes(1000, 5);
    const uint8_t* storage = bytes.data();
    // adopt takes over the vector's buffer and indexes it 1..1000.
    SafeArray a = SafeArray::adopt(std::move(bytes));
    EXPECT_FALSE(a.isView());
    EXPECT_EQ(a.byteData(), storage);
    EXPECT_EQ(a.lbound(), 1);
    EXPECT_EQ(a.ubound(), 1000);
    EXPECT_EQ(a, SafeArray::fromBytes(std::vector<uint8_t>(1000, 5)));

    std::vector<uint8_t> big(16);
    // From lower bound 0x7FFFFFF8, 16 elements would end past INT32_MAX, so adopt throws and the
    // vector keeps its 16 elements.
    EXPECT_THROW(SafeArray::adopt(std::move(big), 0x7FFFFFF8), OverflowError);
    EXPECT_EQ(big.size(), 16u); // refused, so left to its owner
}

TEST(Variant, MadeFromVectorsAndSpans) {
    const std::vector<int32_t> longs = {-1, 70000, 3};
    const int16_t shorts[] = {-2, 300};
    const std::vector<double> doubles = {0.5, -1.25};
    const float singles[] = {1.5f};
    struct Case {
        Variant value;
        VarType elementType;
        std::vector<double> elements;
    };
    // Each vector or span becomes a 1-based array whose element type follows the C++ type; the
    // empty span gives bounds 1..0.
    const Case cases[] = {
        {Variant(std::vector<uint8_t>{1, 255}), VarType::Byte, {1, 255}},
        {Variant(std::span<const uint8_t>()), VarType::Byte, {}},
        {Variant(longs), VarType::Long, {-1, 70000, 3}},
        {Variant(std::span<const int16_t>(shorts)), VarType::Integer, {-2, 300}},
        {Variant(doubles), VarType::Double, {0.5, -1.25}},
        {Variant(std::span<const float>(singles)), VarType::Single, {1.5}},
    };
    for (const Case& c : cases) {
        const SafeArray* a = c.value.array();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->elementType(), c.elementType);
        EXPECT_EQ(a->bounds(), std::vector<Bound>({Bound{1, int32_t(c.elements.size())}}));
        for (std::size_t i = 0; i < c.elements.size(); ++i)
            EXPECT_EQ(a->get({int32_t(i + 1)}).toDouble(), c.elements[i]);
    }

    std::vector<uint8_t> frame(64, 1);
    const uint8_t* storage = frame.data();
    // Constructing from an rvalue vector adopts its buffer instead of copying it.
    Variant adopted(std::move(frame));
    EXPECT_EQ(std::as_const(adopted).array()->byteData(), storage);
}

TEST(Variant, NumericConversions) {
    EXPECT_EQ(Variant("12").toLong(), 12);
    // Text is trimmed and parsed, 2.5 rounds half to even to 2, and true converts to -1.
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
    // Position 1 puts 5 in front, so the order is 5, 10, 20 and index 3 reaches 20.
    c.add(5, "front", 1);
    EXPECT_EQ(c.count(), 3);
    EXPECT_EQ(c.item(1), 5);
    EXPECT_EQ(c.item("ONE"), 10);
    // A string Variant is a key lookup, while a numeric one is a 1-based index.
    EXPECT_EQ(c.item(Variant("one")), 10);
    EXPECT_EQ(c.item(Variant(3)), 20);
    EXPECT_THROW(c.add(30, "oNe"), DuplicateKeyError);
    EXPECT_THROW(c.item(4), SubscriptOutOfRangeError);
    EXPECT_THROW(c.remove("missing"), InvalidProcedureCallError);
    // The failed add, item and remove calls left the count at 3.
    EXPECT_EQ(c.count(), 3);
    c.remove("one");
    int sum = 0;
    for (int v : c) sum += v;
    // Removing the "One" item leaves 5 + 20 = 25.
    EXPECT_EQ(sum, 25);
}

TEST(Event, HandlersSeeArgumentsByReferenceAndDisconnect) {
    Event<bool, int> e;
    bool cancel = false;
    int value = 1;
    {
        // Handlers get the raised arguments by reference, so they can set the cancel flag and
        // change the value.
        Connection c = e.connect([](bool& cancelArg, int& v) {
            cancelArg = true;
            v = 42;
        });
        e.raise(cancel, value);
        EXPECT_TRUE(cancel);
        EXPECT_EQ(value, 42);
    }
    // The Connection went out of scope and disconnected the handler, so value stays 1.
    value = 1;
    e.raise(cancel, value);
    EXPECT_EQ(value, 1);
}

TEST(MemoryPropertyBag, KeysIgnoreCaseAndDefaultsAreNotStored) {
    MemoryPropertyBag bag;
    bag.WriteProperty("BackColor", Variant(5), Variant(0));
    EXPECT_EQ(bag.ReadProperty("backcolor", Variant(0)).toLong(), 5);
    // Writing the default removes the existing key, so a later read returns the caller's default
    // 3.
    bag.WriteProperty("BACKCOLOR", Variant(0), Variant(0));
    EXPECT_FALSE(bag.contains("BackColor"));
    EXPECT_EQ(bag.ReadProperty("BackColor", Variant(3)).toLong(), 3);
}
