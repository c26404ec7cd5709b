#pragma once
// A value of any type: nothing, a number, a Boolean, a text or an array. A value
// may also refer to an array held elsewhere (byRef): reading through it reaches
// that array without a copy; copying the value copies the array it refers to.
#include <cstdint>
#include <string>
#include <variant>

#include "common/SafeArray.h"
#include "common/VarType.h"

namespace tyr {

class Variant {
public:
    Variant() = default;
    Variant(bool v) : v_(v) {}
    Variant(uint8_t v) : v_(v) {}
    Variant(int16_t v) : v_(v) {}
    Variant(int32_t v) : v_(v) {}
    Variant(float v) : v_(v) {}
    Variant(double v) : v_(v) {}
    Variant(const char* v) : v_(std::string(v)) {}
    Variant(std::string v) : v_(std::move(v)) {}
    Variant(SafeArray a) : v_(std::move(a)) {}

    Variant(const Variant& other);
    Variant(Variant&&) noexcept = default;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&&) noexcept = default;

    /// A value that refers to `array` without owning it. The array must outlive
    /// the value and every reference to the value.
    static Variant byRef(SafeArray& array);

    /// The type of the value; for arrays (held or referred to) the element type
    /// is given by array()->elementType().
    VarType type() const noexcept;
    bool isEmpty() const noexcept { return std::holds_alternative<std::monostate>(v_); }
    bool isArray() const noexcept { return array() != nullptr; }
    bool isByRef() const noexcept { return std::holds_alternative<Ref>(v_); }
    bool isNumeric() const noexcept;
    bool isString() const noexcept { return std::holds_alternative<std::string>(v_); }

    /// The array held or referred to, or null.
    const SafeArray* array() const noexcept;
    SafeArray* array() noexcept;

    /// Conversions as the platform's ordinary numeric conversion does them:
    /// fractions rounded to the nearest integer, halves to even; true is -1;
    /// a numeric text is parsed. TypeMismatchError for an array or a non-numeric
    /// text; OverflowError when the value does not fit.
    int32_t toLong() const;
    int16_t toInteger() const;
    uint8_t toByte() const;
    double toDouble() const;
    bool toBool() const;
    std::string toString() const;

    bool operator==(const Variant& other) const;

private:
    struct Ref {
        SafeArray* target;
        bool operator==(const Ref&) const = default;
    };
    std::variant<std::monostate, bool, uint8_t, int16_t, int32_t, float, double, std::string, SafeArray, Ref> v_;
};

} // namespace tyr
