#include <tyr/SafeArray.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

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
SafeArray::SafeArray(const SafeArray&) = default;
SafeArray::SafeArray(SafeArray&&) noexcept = default;
SafeArray& SafeArray::operator=(const SafeArray&) = default;
SafeArray& SafeArray::operator=(SafeArray&&) noexcept = default;
SafeArray::~SafeArray() = default;

SafeArray::SafeArray(VarType elementType, std::vector<Bound> bounds) : type_(elementType), bounds_(std::move(bounds)) {
    checkElementType(type_);
    uint64_t count = bounds_.empty() ? 0 : 1;
    for (const Bound& b : bounds_) {
        const uint64_t c = static_cast<uint64_t>(b.count());
        if (c != 0 && count > kMaxElements / c) throw OverflowError("Array too large");
        count *= c;
    }
    if (count > kMaxElements) throw OverflowError("Array too large");
    count_ = static_cast<std::size_t>(count);
    switch (type_) {
    case VarType::String: strings_.resize(count_); break;
    case VarType::Variant: variants_.resize(count_); break;
    case VarType::Integer:
    case VarType::Boolean: numbers_.emplace<std::vector<int16_t>>(count_); break;
    case VarType::Long: numbers_.emplace<std::vector<int32_t>>(count_); break;
    case VarType::Single: numbers_.emplace<std::vector<float>>(count_); break;
    case VarType::Double: numbers_.emplace<std::vector<double>>(count_); break;
    default: numbers_.emplace<std::vector<uint8_t>>(count_); break;
    }
}

SafeArray SafeArray::vector(VarType elementType, int64_t count, int32_t lower) {
    if (count < 0) throw InvalidProcedureCallError();
    const int64_t upper = int64_t(lower) + count - 1;
    if (upper > std::numeric_limits<int32_t>::max()) throw OverflowError("Array too large");
    return SafeArray(elementType, {Bound{lower, static_cast<int32_t>(upper)}});
}

SafeArray SafeArray::fromBytes(const uint8_t* data, std::size_t count, int32_t lower) {
    SafeArray a = vector(VarType::Byte, static_cast<int64_t>(count), lower);
    if (count) std::memcpy(elements<uint8_t>(a.numbers_), data, count);
    return a;
}

SafeArray SafeArray::fromLongs(const std::vector<int32_t>& data, int32_t lower) {
    SafeArray a = vector(VarType::Long, static_cast<int64_t>(data.size()), lower);
    std::copy(data.begin(), data.end(), elements<int32_t>(a.numbers_));
    return a;
}

int32_t SafeArray::lbound(int dim) const {
    if (dim < 1 || dim > dimensions()) throw SubscriptOutOfRangeError();
    return bounds_[static_cast<std::size_t>(dim - 1)].lower;
}

int32_t SafeArray::ubound(int dim) const {
    if (dim < 1 || dim > dimensions()) throw SubscriptOutOfRangeError();
    return bounds_[static_cast<std::size_t>(dim - 1)].upper;
}

void SafeArray::checkType(VarType t) const {
    if (type_ != t) throw TypeMismatchError();
}

uint8_t* SafeArray::byteData() {
    checkType(VarType::Byte);
    return elements<uint8_t>(numbers_);
}
const uint8_t* SafeArray::byteData() const {
    checkType(VarType::Byte);
    return elements<uint8_t>(numbers_);
}
int16_t* SafeArray::integerData() {
    checkType(VarType::Integer);
    return elements<int16_t>(numbers_);
}
const int16_t* SafeArray::integerData() const {
    checkType(VarType::Integer);
    return elements<int16_t>(numbers_);
}
int32_t* SafeArray::longData() {
    checkType(VarType::Long);
    return elements<int32_t>(numbers_);
}
const int32_t* SafeArray::longData() const {
    checkType(VarType::Long);
    return elements<int32_t>(numbers_);
}
float* SafeArray::singleData() {
    checkType(VarType::Single);
    return elements<float>(numbers_);
}
const float* SafeArray::singleData() const {
    checkType(VarType::Single);
    return elements<float>(numbers_);
}
double* SafeArray::doubleData() {
    checkType(VarType::Double);
    return elements<double>(numbers_);
}
const double* SafeArray::doubleData() const {
    checkType(VarType::Double);
    return elements<double>(numbers_);
}

std::size_t SafeArray::offsetOf(std::initializer_list<int32_t> indices) const {
    return offsetOf(std::vector<int32_t>(indices));
}

std::size_t SafeArray::offsetOf(const std::vector<int32_t>& indices) const {
    if (indices.size() != bounds_.size() || bounds_.empty()) throw SubscriptOutOfRangeError();
    std::size_t offset = 0;
    std::size_t stride = 1;
    for (std::size_t d = 0; d < bounds_.size(); ++d) {
        const Bound& b = bounds_[d];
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
    switch (type_) {
    case VarType::Byte: return Variant(byteData()[i]);
    case VarType::Integer: return Variant(integerData()[i]);
    case VarType::Boolean: return Variant(elements<int16_t>(numbers_)[i] != 0);
    case VarType::Long: return Variant(longData()[i]);
    case VarType::Single: return Variant(singleData()[i]);
    case VarType::Double: return Variant(doubleData()[i]);
    case VarType::String: return Variant(strings_[i]);
    case VarType::Variant: return variants_[i];
    default: return Variant();
    }
}

void SafeArray::setAt(std::size_t i, const Variant& value) {
    switch (type_) {
    case VarType::Byte: byteData()[i] = value.toByte(); break;
    case VarType::Integer: integerData()[i] = value.toInteger(); break;
    case VarType::Boolean: elements<int16_t>(numbers_)[i] = value.toBool() ? int16_t(-1) : int16_t(0); break;
    case VarType::Long: longData()[i] = value.toLong(); break;
    case VarType::Single: singleData()[i] = static_cast<float>(value.toDouble()); break;
    case VarType::Double: doubleData()[i] = value.toDouble(); break;
    case VarType::String: strings_[i] = value.toString(); break;
    case VarType::Variant: variants_[i] = value; break;
    default: break;
    }
}

void SafeArray::shrink(std::size_t count) {
    if (bounds_.size() != 1 || count > count_ || type_ == VarType::String || type_ == VarType::Variant)
        throw InvalidProcedureCallError();
    std::visit([count](auto& v) { v.resize(count); }, numbers_); // never reallocates when shrinking
    count_ = count;
    bounds_[0].upper = static_cast<int32_t>(int64_t(bounds_[0].lower) + int64_t(count) - 1);
}

bool SafeArray::operator==(const SafeArray& other) const {
    // Numbers compare by their bytes, so a copy equals its original even when
    // it holds NaNs, and 0.0 differs from -0.0.
    auto sameAsOther = [&other](const auto& mine) {
        const auto* theirs = std::get_if<std::decay_t<decltype(mine)>>(&other.numbers_);
        return theirs && mine.size() == theirs->size() &&
               (mine.empty() || std::memcmp(mine.data(), theirs->data(), mine.size() * sizeof mine[0]) == 0);
    };
    const bool sameNumbers = std::visit(sameAsOther, numbers_);
    return type_ == other.type_ && bounds_ == other.bounds_ && sameNumbers && strings_ == other.strings_ &&
           variants_ == other.variants_;
}

} // namespace tyr
