#include <tyr/SafeArray.h>

#include <cstring>
#include <limits>

#include <tyr/Error.h>
#include <tyr/Variant.h>

namespace tyr {

namespace {

std::size_t elementSize(VarType t) {
    switch (t) {
    case VarType::Byte: return 1;
    case VarType::Integer: return 2;
    case VarType::Boolean: return 2;
    case VarType::Long: return 4;
    case VarType::Single: return 4;
    case VarType::Double: return 8;
    case VarType::String:
    case VarType::Variant: return 0;
    default: throw InvalidProcedureCallError("Unsupported array element type");
    }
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
    const std::size_t es = elementSize(type_);
    uint64_t count = bounds_.empty() ? 0 : 1;
    for (const Bound& b : bounds_) {
        const uint64_t c = static_cast<uint64_t>(b.count());
        if (c != 0 && count > kMaxElements / c) throw OverflowError("Array too large");
        count *= c;
    }
    if (count > kMaxElements) throw OverflowError("Array too large");
    count_ = static_cast<std::size_t>(count);
    if (type_ == VarType::String)
        strings_.resize(count_);
    else if (type_ == VarType::Variant)
        variants_.resize(count_);
    else
        raw_.assign(count_ * es, 0);
}

SafeArray SafeArray::vector(VarType elementType, int64_t count, int32_t lower) {
    if (count < 0) throw InvalidProcedureCallError();
    const int64_t upper = int64_t(lower) + count - 1;
    if (upper > std::numeric_limits<int32_t>::max()) throw OverflowError("Array too large");
    return SafeArray(elementType, {Bound{lower, static_cast<int32_t>(upper)}});
}

SafeArray SafeArray::fromBytes(const uint8_t* data, std::size_t count, int32_t lower) {
    SafeArray a = vector(VarType::Byte, static_cast<int64_t>(count), lower);
    if (count) std::memcpy(a.raw_.data(), data, count);
    return a;
}

SafeArray SafeArray::fromLongs(const std::vector<int32_t>& data, int32_t lower) {
    SafeArray a = vector(VarType::Long, static_cast<int64_t>(data.size()), lower);
    if (!data.empty()) std::memcpy(a.raw_.data(), data.data(), data.size() * sizeof(int32_t));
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

uint8_t* SafeArray::byteData() { checkType(VarType::Byte); return raw_.data(); }
const uint8_t* SafeArray::byteData() const { checkType(VarType::Byte); return raw_.data(); }
int16_t* SafeArray::integerData() { checkType(VarType::Integer); return reinterpret_cast<int16_t*>(raw_.data()); }
const int16_t* SafeArray::integerData() const { checkType(VarType::Integer); return reinterpret_cast<const int16_t*>(raw_.data()); }
int32_t* SafeArray::longData() { checkType(VarType::Long); return reinterpret_cast<int32_t*>(raw_.data()); }
const int32_t* SafeArray::longData() const { checkType(VarType::Long); return reinterpret_cast<const int32_t*>(raw_.data()); }
float* SafeArray::singleData() { checkType(VarType::Single); return reinterpret_cast<float*>(raw_.data()); }
const float* SafeArray::singleData() const { checkType(VarType::Single); return reinterpret_cast<const float*>(raw_.data()); }
double* SafeArray::doubleData() { checkType(VarType::Double); return reinterpret_cast<double*>(raw_.data()); }
const double* SafeArray::doubleData() const { checkType(VarType::Double); return reinterpret_cast<const double*>(raw_.data()); }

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
    case VarType::Byte: return Variant(raw_[i]);
    case VarType::Integer: return Variant(integerData()[i]);
    case VarType::Boolean: {
        int16_t v;
        std::memcpy(&v, raw_.data() + 2 * i, 2);
        return Variant(v != 0);
    }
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
    case VarType::Byte: raw_[i] = value.toByte(); break;
    case VarType::Integer: integerData()[i] = value.toInteger(); break;
    case VarType::Boolean: {
        const int16_t v = value.toBool() ? int16_t(-1) : int16_t(0);
        std::memcpy(raw_.data() + 2 * i, &v, 2);
        break;
    }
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
    raw_.resize(count * elementSize(type_)); // never reallocates when shrinking
    count_ = count;
    bounds_[0].upper = static_cast<int32_t>(int64_t(bounds_[0].lower) + int64_t(count) - 1);
}

bool SafeArray::operator==(const SafeArray& other) const {
    return type_ == other.type_ && bounds_ == other.bounds_ && raw_ == other.raw_ && strings_ == other.strings_ &&
           variants_ == other.variants_;
}

} // namespace tyr
