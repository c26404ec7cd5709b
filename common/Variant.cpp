#include <tyr/Variant.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <tyr/Error.h>
#include <tyr/Nearest.h>

namespace tyr {

namespace {

template <class T>
SafeArray arrayOf(VarType type, std::span<const T> values, T* (SafeArray::*data)()) {
    SafeArray a = SafeArray::vector(type, static_cast<int64_t>(values.size()));
    if (!values.empty()) std::memcpy((a.*data)(), values.data(), values.size_bytes());
    return a;
}

} // namespace

Variant::Variant(std::span<const uint8_t> v) : mV(arrayOf(VarType::Byte, v, &SafeArray::byteData)) {}
Variant::Variant(std::span<const int16_t> v) : mV(arrayOf(VarType::Integer, v, &SafeArray::integerData)) {}
Variant::Variant(std::span<const int32_t> v) : mV(arrayOf(VarType::Long, v, &SafeArray::longData)) {}
Variant::Variant(std::span<const float> v) : mV(arrayOf(VarType::Single, v, &SafeArray::singleData)) {}
Variant::Variant(std::span<const double> v) : mV(arrayOf(VarType::Double, v, &SafeArray::doubleData)) {}

// Dereferencing the Ref copies the target array, and a copied view owns its bytes, so the new
// value never depends on the lent buffer.
Variant::Variant(const Variant& other) {
    if (const auto* r = std::get_if<Ref>(&other.mV))
        mV = *r->target; // a copy of a reference holds the array itself
    else
        mV = other.mV;
}

// Going through the copy constructor makes an assigned reference a held copy too; the self check
// avoids copying a value onto itself.
Variant& Variant::operator=(const Variant& other) {
    if (this != &other) {
        Variant copy(other);
        mV = std::move(copy.mV);
    }
    return *this;
}

Variant Variant::byRef(SafeArray& array) {
    Variant v;
    v.mV = Ref{&array};
    return v;
}

VarType Variant::type() const noexcept {
    switch (mV.index()) {
    case 0: return VarType::Empty;
    case 1: return VarType::Boolean;
    case 2: return VarType::Byte;
    case 3: return VarType::Integer;
    case 4: return VarType::Long;
    case 5: return VarType::Single;
    case 6: return VarType::Double;
    case 7: return VarType::String;
    default: return VarType::Variant; // an array; see array()->elementType()
    }
}

bool Variant::isNumeric() const noexcept {
    const VarType t = type();
    return t == VarType::Boolean || t == VarType::Byte || t == VarType::Integer || t == VarType::Long ||
           t == VarType::Single || t == VarType::Double || t == VarType::Empty;
}

const SafeArray* Variant::array() const noexcept {
    if (const auto* a = std::get_if<SafeArray>(&mV)) return a;
    if (const auto* r = std::get_if<Ref>(&mV)) return r->target;
    return nullptr;
}

SafeArray* Variant::array() noexcept {
    if (auto* a = std::get_if<SafeArray>(&mV)) return a;
    if (auto* r = std::get_if<Ref>(&mV)) return r->target;
    return nullptr;
}

namespace {

// Surrounding whitespace is ignored and the remaining text must be consumed whole. "&H" followed
// by hex digits is read as hexadecimal, so "&HFF" gives 255; "&H" alone goes to strtod and fails.
double parseNumber(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    if (b == e) throw TypeMismatchError();
    const std::string t = s.substr(b, e - b);
    if (t.size() > 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h')) {
        long long v = 0;
        auto res = std::from_chars(t.data() + 2, t.data() + t.size(), v, 16);
        if (res.ec != std::errc() || res.ptr != t.data() + t.size()) throw TypeMismatchError();
        return static_cast<double>(v);
    }
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    // strtod accepts "inf" and "nan" and overflows "1e400" to infinity; all of these are refused,
    // so every result is finite.
    if (end != t.c_str() + t.size() || std::isnan(v) || std::isinf(v)) throw TypeMismatchError();
    return v;
}

} // namespace

double Variant::toDouble() const {
    switch (mV.index()) {
    case 0: return 0.0;
    // true converts to -1, so Variant(true).toByte() fails its range check.
    case 1: return std::get<bool>(mV) ? -1.0 : 0.0;
    case 2: return std::get<uint8_t>(mV);
    case 3: return std::get<int16_t>(mV);
    case 4: return std::get<int32_t>(mV);
    case 5: return std::get<float>(mV);
    case 6: return std::get<double>(mV);
    case 7: return parseNumber(std::get<std::string>(mV));
    default: throw TypeMismatchError();
    }
}

int32_t Variant::toLong() const {
    if (const auto* l = std::get_if<int32_t>(&mV)) return *l;
    return nearest(toDouble());
}

int16_t Variant::toInteger() const {
    const int32_t v = toLong();
    // A value outside -32768..32767, such as 40000, raises OverflowError instead of wrapping.
    if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) throw OverflowError();
    return static_cast<int16_t>(v);
}

uint8_t Variant::toByte() const {
    const int32_t v = toLong();
    if (v < 0 || v > 255) throw OverflowError();
    return static_cast<uint8_t>(v);
}

bool Variant::toBool() const {
    // Only the bare words true and false are special: " true " with spaces goes on to parseNumber
    // and throws TypeMismatchError, while " 1 " gives true.
    if (const auto* s = std::get_if<std::string>(&mV)) {
        std::string l;
        for (char c : *s) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (l == "true") return true;
        if (l == "false") return false;
    }
    return toDouble() != 0.0;
}

std::string Variant::toString() const {
    switch (mV.index()) {
    case 0: return {};
    case 1: return std::get<bool>(mV) ? "True" : "False";
    case 2: return std::to_string(std::get<uint8_t>(mV));
    case 3: return std::to_string(std::get<int16_t>(mV));
    case 4: return std::to_string(std::get<int32_t>(mV));
    case 5:
    case 6: {
        char buf[32];
        // %.15g keeps 15 significant digits, so a Single 0.1f prints as 0.100000001490116 and a
        // Double 0.1 as 0.1.
        std::snprintf(buf, sizeof buf, "%.15g", toDouble());
        return buf;
    }
    case 7: return std::get<std::string>(mV);
    default: throw TypeMismatchError();
    }
}

// Arrays compare by contents whether held or referred to, and an array never equals a non-array.
// Other values use std::variant equality, which requires the same alternative first, so Integer 1
// and Long 1 differ.
bool Variant::operator==(const Variant& other) const {
    const SafeArray* a = array();
    const SafeArray* b = other.array();
    if (a || b) return a && b && *a == *b;
    return mV == other.mV;
}

} // namespace tyr
