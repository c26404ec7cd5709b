/*
 * Implements a typed array with bounds for each dimension, whose elements live in one of three
 * stores: a variant of numeric vectors picked by element type, a vector of strings or a vector of
 * Variants. A byte array may instead view memory it does not own (mView). Copying it, detaching it
 * or writing through a read-only view turns it into an owned byte vector. Element access first
 * turns the indices into one flat offset with offsetOf, then getAt and setAt convert through
 * Variant according to the element type.
 */
#include <tyr/SafeArray.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include <tyr/Error.h>
#include <tyr/Variant.h>

namespace tyr {

namespace {

// Arrays hold numbers, texts or values; any other element type is refused.
void checkElementType(VarType t) {
    switch (t) {
    case VarType::Byte:
    case VarType::Integer:
    case VarType::Boolean:
    case VarType::Long:
    case VarType::Single:
    case VarType::Double:
    case VarType::String:
    case VarType::Variant: return;
    default: throw InvalidProcedureCallError("Unsupported array element type");
    }
}

template <class T, class Numbers>
T* elements(Numbers& numbers) noexcept {
    // Returns the raw elements of the vector alternative that T names; callers pick T to match
    // mType.
    return std::get<std::vector<T>>(numbers).data();
}

template <class T, class Numbers>
const T* elements(const Numbers& numbers) noexcept {
    return std::get<std::vector<T>>(numbers).data();
}

// Arrays are limited to what a 32-bit index space can address.
constexpr uint64_t kMaxElements = uint64_t(std::numeric_limits<int32_t>::max());

} // namespace

SafeArray::SafeArray() = default;
SafeArray::~SafeArray() = default;

// A copy never keeps a view: the viewed bytes are copied into an owned byte vector, so the copy
// stays valid after the viewed memory is gone.
SafeArray::SafeArray(const SafeArray& other)
    : mType(other.mType), mBounds(other.mBounds), mCount(other.mCount), mStrings(other.mStrings),
      mVariants(other.mVariants) {
    if (other.mView)
        mNumbers.emplace<std::vector<uint8_t>>(other.mView, other.mView + other.mCount);
    else
        mNumbers = other.mNumbers;
}

// The moved-from array is left as an empty Byte array with no bounds and no view, so it can still
// be read or assigned to.
SafeArray::SafeArray(SafeArray&& other) noexcept
    : mType(std::exchange(other.mType, VarType::Byte)), mBounds(std::move(other.mBounds)),
      mCount(std::exchange(other.mCount, 0)), mNumbers(std::move(other.mNumbers)), mStrings(std::move(other.mStrings)),
      mVariants(std::move(other.mVariants)), mView(std::exchange(other.mView, nullptr)),
      mViewWritable(std::exchange(other.mViewWritable, false)) {
    // Moving a vector or a variant leaves its source valid but unspecified, so the bounds and the
    // numbers are reset here by hand.
    other.mBounds.clear();
    other.mNumbers.emplace<std::vector<uint8_t>>();
}

SafeArray& SafeArray::operator=(const SafeArray& other) {
    if (this == &other) return *this;
    if (other.mView) {
        // A frame loaded again and again into the same array reuses its storage.
        if (auto* mine = std::get_if<std::vector<uint8_t>>(&mNumbers))
            mine->assign(other.mView, other.mView + other.mCount);
        else
            mNumbers.emplace<std::vector<uint8_t>>(other.mView, other.mView + other.mCount);
        // The viewed bytes replace all of the contents, so any strings or values left from before
        // are dropped.
        mStrings.clear();
        mVariants.clear();
    } else {
        mNumbers = other.mNumbers;
        mStrings = other.mStrings;
        mVariants = other.mVariants;
    }
    mType = other.mType;
    mBounds = other.mBounds;
    mCount = other.mCount;
    // The target owns its elements in every case, so it holds no view even when the source did.
    mView = nullptr;
    mViewWritable = false;
    return *this;
}

SafeArray& SafeArray::operator=(SafeArray&& other) noexcept {
    if (this == &other) return *this;
    mType = std::exchange(other.mType, VarType::Byte);
    mBounds = std::move(other.mBounds);
    other.mBounds.clear();
    mCount = std::exchange(other.mCount, 0);
    mNumbers = std::move(other.mNumbers);
    other.mNumbers.emplace<std::vector<uint8_t>>();
    mStrings = std::move(other.mStrings);
    mVariants = std::move(other.mVariants);
    mView = std::exchange(other.mView, nullptr);
    mViewWritable = std::exchange(other.mViewWritable, false);
    return *this;
}

// Example: bounds 0..2 and 1..4 give 3 × 4 = 12 elements, and no bounds at all give 0 elements.
SafeArray::SafeArray(VarType elementType, std::vector<Bound> bounds) : mType(elementType), mBounds(std::move(bounds)) {
    checkElementType(mType);
    uint64_t count = mBounds.empty() ? 0 : 1;
    for (const Bound& b : mBounds) {
        const uint64_t c = static_cast<uint64_t>(b.count());
        // The test before each multiplication keeps the product from overflowing. Two dimensions
        // of 65536 elements each would need 4294967296 elements, so they throw.
        if (c != 0 && count > kMaxElements / c) throw OverflowError("Array too large");
        count *= c;
    }
    if (count > kMaxElements) throw OverflowError("Array too large");
    mCount = static_cast<std::size_t>(count);
    switch (mType) {
    case VarType::String: mStrings.resize(mCount); break;
    case VarType::Variant: mVariants.resize(mCount); break;
    // Boolean shares int16_t storage with Integer; only mType tells the two apart.
    case VarType::Integer:
    case VarType::Boolean: mNumbers.emplace<std::vector<int16_t>>(mCount); break;
    case VarType::Long: mNumbers.emplace<std::vector<int32_t>>(mCount); break;
    case VarType::Single: mNumbers.emplace<std::vector<float>>(mCount); break;
    case VarType::Double: mNumbers.emplace<std::vector<double>>(mCount); break;
    // Byte is the only element type that checkElementType lets through without a case of its own
    // here.
    default: mNumbers.emplace<std::vector<uint8_t>>(mCount); break;
    }
}

// Example: a count of 5 from lower 1 gives bounds 1..5, and a count of 0 gives upper = lower - 1,
// an empty array. The upper bound is computed in 64 bits, so a lower bound near the int32 maximum
// throws rather than wrapping.
SafeArray SafeArray::vector(VarType elementType, int64_t count, int32_t lower) {
    if (count < 0) throw InvalidProcedureCallError();
    const int64_t upper = int64_t(lower) + count - 1;
    if (upper > std::numeric_limits<int32_t>::max()) throw OverflowError("Array too large");
    return SafeArray(elementType, {Bound{lower, static_cast<int32_t>(upper)}});
}

SafeArray SafeArray::fromBytes(const uint8_t* data, std::size_t count, int32_t lower) {
    SafeArray a = vector(VarType::Byte, static_cast<int64_t>(count), lower);
    // The copy is skipped for zero bytes, since data may then be null.
    if (count) std::memcpy(elements<uint8_t>(a.mNumbers), data, count);
    return a;
}

SafeArray SafeArray::fromLongs(const std::vector<int32_t>& data, int32_t lower) {
    SafeArray a = vector(VarType::Long, static_cast<int64_t>(data.size()), lower);
    std::copy(data.begin(), data.end(), elements<int32_t>(a.mNumbers));
    return a;
}

namespace {

// The bound of a one-dimensional array of count elements from lower.
Bound boundFor(std::size_t count, int32_t lower) {
    // The count is also checked on its own, because a size beyond the int64 range would turn
    // negative when converted and then pass the test on upper.
    const int64_t upper = int64_t(lower) + int64_t(count) - 1;
    if (count > kMaxElements || upper > std::numeric_limits<int32_t>::max()) throw OverflowError("Array too large");
    return Bound{lower, static_cast<int32_t>(upper)};
}

} // namespace

// A writable view lets byteData hand out the caller's memory directly, so writes reach that
// memory.
SafeArray SafeArray::view(std::span<uint8_t> bytes, int32_t lower) {
    SafeArray a = view(std::span<const uint8_t>(bytes), lower);
    a.mViewWritable = true;
    return a;
}

SafeArray SafeArray::view(std::span<const uint8_t> bytes, int32_t lower) {
    SafeArray a;
    a.mBounds = {boundFor(bytes.size(), lower)};
    a.mCount = bytes.size();
    // An empty span keeps no pointer, so the array has zero elements and no view.
    a.mView = bytes.empty() ? nullptr : bytes.data();
    return a;
}

// The bytes are moved in, not copied, and the array owns them from then on.
SafeArray SafeArray::adopt(std::vector<uint8_t>&& bytes, int32_t lower) {
    SafeArray a;
    a.mBounds = {boundFor(bytes.size(), lower)};
    a.mCount = bytes.size();
    a.mNumbers = std::move(bytes);
    return a;
}

// Copies the viewed bytes into owned storage and drops the view, so the caller's memory is no
// longer used afterwards.
void SafeArray::detach() {
    mNumbers.emplace<std::vector<uint8_t>>(mView, mView + mCount);
    mView = nullptr;
    mViewWritable = false;
}

// Dimensions are numbered from 1, so 0, or a number above the array's dimension count, throws.
int32_t SafeArray::lbound(int dim) const {
    if (dim < 1 || dim > dimensions()) throw SubscriptOutOfRangeError();
    return mBounds[static_cast<std::size_t>(dim - 1)].lower;
}

int32_t SafeArray::ubound(int dim) const {
    if (dim < 1 || dim > dimensions()) throw SubscriptOutOfRangeError();
    return mBounds[static_cast<std::size_t>(dim - 1)].upper;
}

void SafeArray::checkType(VarType t) const {
    if (mType != t) throw TypeMismatchError();
}

uint8_t* SafeArray::byteData() {
    checkType(VarType::Byte);
    // Writing through a read-only view first copies the bytes, so the caller's memory is not
    // changed through this pointer.
    if (mView && !mViewWritable) detach();
    // The memory was handed over as writable (view of a std::span<uint8_t>).
    if (mView) return const_cast<uint8_t*>(mView);
    return elements<uint8_t>(mNumbers);
}
const uint8_t* SafeArray::byteData() const {
    checkType(VarType::Byte);
    // Reading needs no copy, so a view is returned as it is.
    return mView ? mView : elements<uint8_t>(mNumbers);
}
int16_t* SafeArray::integerData() {
    checkType(VarType::Integer);
    return elements<int16_t>(mNumbers);
}
const int16_t* SafeArray::integerData() const {
    checkType(VarType::Integer);
    return elements<int16_t>(mNumbers);
}
int32_t* SafeArray::longData() {
    checkType(VarType::Long);
    return elements<int32_t>(mNumbers);
}
const int32_t* SafeArray::longData() const {
    checkType(VarType::Long);
    return elements<int32_t>(mNumbers);
}
float* SafeArray::singleData() {
    checkType(VarType::Single);
    return elements<float>(mNumbers);
}
const float* SafeArray::singleData() const {
    checkType(VarType::Single);
    return elements<float>(mNumbers);
}
double* SafeArray::doubleData() {
    checkType(VarType::Double);
    return elements<double>(mNumbers);
}
const double* SafeArray::doubleData() const {
    checkType(VarType::Double);
    return elements<double>(mNumbers);
}

std::size_t SafeArray::offsetOf(std::initializer_list<int32_t> indices) const {
    return offsetOf(std::vector<int32_t>(indices));
}

// The first index varies fastest. Example: with bounds 1..3 and 0..1, the indices (2, 1) give
// (2-1)·1 + (1-0)·3 = 4. A wrong number of indices, or an array with no dimensions, throws.
std::size_t SafeArray::offsetOf(const std::vector<int32_t>& indices) const {
    if (indices.size() != mBounds.size() || mBounds.empty()) throw SubscriptOutOfRangeError();
    std::size_t offset = 0;
    std::size_t stride = 1;
    for (std::size_t d = 0; d < mBounds.size(); ++d) {
        const Bound& b = mBounds[d];
        if (indices[d] < b.lower || indices[d] > b.upper) throw SubscriptOutOfRangeError();
        offset += static_cast<std::size_t>(int64_t(indices[d]) - b.lower) * stride;
        stride *= static_cast<std::size_t>(b.count());
    }
    return offset;
}

Variant SafeArray::get(std::initializer_list<int32_t> indices) const { return getAt(offsetOf(indices)); }
Variant SafeArray::get(const std::vector<int32_t>& indices) const { return getAt(offsetOf(indices)); }
void SafeArray::set(std::initializer_list<int32_t> indices, const Variant& value) { setAt(offsetOf(indices), value); }
void SafeArray::set(const std::vector<int32_t>& indices, const Variant& value) { setAt(offsetOf(indices), value); }

Variant SafeArray::getAt(std::size_t i) const {
    switch (mType) {
    case VarType::Byte: return Variant(byteData()[i]);
    case VarType::Integer: return Variant(integerData()[i]);
    // Boolean has no typed accessor of its own, so its int16_t storage is read directly, and any
    // nonzero value counts as true.
    case VarType::Boolean: return Variant(elements<int16_t>(mNumbers)[i] != 0);
    case VarType::Long: return Variant(longData()[i]);
    case VarType::Single: return Variant(singleData()[i]);
    case VarType::Double: return Variant(doubleData()[i]);
    case VarType::String: return Variant(mStrings[i]);
    case VarType::Variant: return mVariants[i];
    default: return Variant();
    }
}

void SafeArray::setAt(std::size_t i, const Variant& value) {
    switch (mType) {
    // Each value is converted by the Variant method that matches the element type. Single goes
    // through double and is then narrowed to float.
    case VarType::Byte: byteData()[i] = value.toByte(); break;
    case VarType::Integer: integerData()[i] = value.toInteger(); break;
    // True is stored as -1 and false as 0.
    case VarType::Boolean: elements<int16_t>(mNumbers)[i] = value.toBool() ? int16_t(-1) : int16_t(0); break;
    case VarType::Long: longData()[i] = value.toLong(); break;
    case VarType::Single: singleData()[i] = static_cast<float>(value.toDouble()); break;
    case VarType::Double: doubleData()[i] = value.toDouble(); break;
    case VarType::String: mStrings[i] = value.toString(); break;
    case VarType::Variant: mVariants[i] = value; break;
    default: break;
    }
}

// Only one-dimensional numeric arrays can shrink, and they never grow. Example: an array from
// lower 0 with 10 elements, shrunk to 4, ends with bounds 0..3.
void SafeArray::shrink(std::size_t count) {
    if (mBounds.size() != 1 || count > mCount || mType == VarType::String || mType == VarType::Variant)
        throw InvalidProcedureCallError();
    // A view keeps its memory and only reports fewer elements.
    if (!mView) std::visit([count](auto& v) { v.resize(count); }, mNumbers); // never reallocates when shrinking
    mCount = count;
    mBounds[0].upper = static_cast<int32_t>(int64_t(mBounds[0].lower) + int64_t(count) - 1);
}

bool SafeArray::operator==(const SafeArray& other) const {
    // When either side is a view, the order of the && tests means byteData is reached only after
    // the types and bounds match. Then the first mCount bytes are compared.
    if (mView || other.mView)
        return mType == other.mType && mBounds == other.mBounds &&
               (mCount == 0 || std::memcmp(byteData(), other.byteData(), mCount) == 0);
    // Numbers compare by their bytes, so a copy equals its original even when
    // it holds NaNs, and 0.0 differs from -0.0.
    auto sameAsOther = [&other](const auto& mine) {
        const auto* theirs = std::get_if<std::decay_t<decltype(mine)>>(&other.mNumbers);
        return theirs && mine.size() == theirs->size() &&
               (mine.empty() || std::memcmp(mine.data(), theirs->data(), mine.size() * sizeof mine[0]) == 0);
    };
    // Numbers match only when both arrays hold the same vector alternative; strings and values are
    // compared element by element.
    const bool sameNumbers = std::visit(sameAsOther, mNumbers);
    return mType == other.mType && mBounds == other.mBounds && sameNumbers && mStrings == other.mStrings &&
           mVariants == other.mVariants;
}

} // namespace tyr
