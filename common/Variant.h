#pragma once
// A value of any type: nothing, a number, a Boolean, a text or an array. A value
// may also refer to an array held elsewhere (byRef): reading through it reaches
// that array without a copy; copying the value copies the array it refers to.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <tyr/Export.h>
#include <tyr/SafeArray.h>
#include <tyr/VarType.h>

namespace tyr {

/// A value of any type: nothing (empty), a Boolean, a number, a text, an array
/// held by value, or a reference to an array owned elsewhere (byRef; the
/// capture control lends its frame buffer this way).
class TYR_EXPORT Variant {
public:
    /// The empty value.
    Variant() = default;
    ///@{
    /// A value holding `v` with its own type (Boolean, Byte, Integer, Long,
    /// Single, Double, String or an array).
    Variant(bool v) : mV(v) {}
    Variant(uint8_t v) : mV(v) {}
    Variant(int16_t v) : mV(v) {}
    Variant(int32_t v) : mV(v) {}
    Variant(float v) : mV(v) {}
    Variant(double v) : mV(v) {}
    Variant(const char* v) : mV(std::string(v)) {}
    Variant(std::string v) : mV(std::move(v)) {}
    Variant(SafeArray a) : mV(std::move(a)) {}
    ///@}

    ///@{
    /// A one-dimensional array from index 1 holding a copy of the numbers, its
    /// element type that of the numbers (Byte, Integer, Long, Single, Double).
    Variant(std::span<const uint8_t> values);
    Variant(std::span<const int16_t> values);
    Variant(std::span<const int32_t> values);
    Variant(std::span<const float> values);
    Variant(std::span<const double> values);
    Variant(const std::vector<uint8_t>& values) : Variant(std::span<const uint8_t>(values)) {}
    Variant(const std::vector<int16_t>& values) : Variant(std::span<const int16_t>(values)) {}
    Variant(const std::vector<int32_t>& values) : Variant(std::span<const int32_t>(values)) {}
    Variant(const std::vector<float>& values) : Variant(std::span<const float>(values)) {}
    Variant(const std::vector<double>& values) : Variant(std::span<const double>(values)) {}
    ///@}
    /// A byte array from index 1 that takes over the storage of `values`
    /// without copying them (SafeArray::adopt).
    Variant(std::vector<uint8_t>&& values) : mV(SafeArray::adopt(std::move(values))) {}

    ///@{
    /// Copies the value; a copy of a reference to an array holds a copy of the
    /// array itself, so copies never dangle.
    Variant(const Variant& other);
    Variant& operator=(const Variant& other);
    ///@}
    ///@{
    /// Moves the value, a reference staying a reference.
    Variant(Variant&&) noexcept = default;
    Variant& operator=(Variant&&) noexcept = default;
    ///@}

    /// A value that refers to `array` without owning it. The array must outlive
    /// the value and every reference to the value.
    static Variant byRef(SafeArray& array);

    /// The type of the value; for arrays (held or referred to) the element type
    /// is given by array()->elementType().
    VarType type() const noexcept;
    /// Whether the value is empty.
    bool isEmpty() const noexcept { return std::holds_alternative<std::monostate>(mV); }
    /// Whether the value holds or refers to an array.
    bool isArray() const noexcept { return array() != nullptr; }
    /// Whether the value refers to an array owned elsewhere.
    bool isByRef() const noexcept { return std::holds_alternative<Ref>(mV); }
    /// Whether the value is a Boolean or a number.
    bool isNumeric() const noexcept;
    /// Whether the value is a text.
    bool isString() const noexcept { return std::holds_alternative<std::string>(mV); }

    ///@{
    /// The array held or referred to, or null.
    const SafeArray* array() const noexcept;
    SafeArray* array() noexcept;
    ///@}

    ///@{
    /// Conversions as the platform's ordinary numeric conversion does them:
    /// fractions rounded to the nearest integer, halves to even; true is -1;
    /// a numeric text is parsed. TypeMismatchError for an array or a non-numeric
    /// text; OverflowError when the value does not fit.
    int32_t toLong() const;
    int16_t toInteger() const;
    uint8_t toByte() const;
    double toDouble() const;
    ///@}
    /// The value as a Boolean: a number is true when not zero; the texts
    /// "True" and "False" (any letter case) are read as such.
    bool toBool() const;
    /// The value as text ("True"/"False" for Booleans); empty for the empty value.
    std::string toString() const;

    /// Equal values of the same type, or equal arrays.
    bool operator==(const Variant& other) const;

private:
    struct Ref {
        SafeArray* target;
        bool operator==(const Ref&) const = default;
    };
    std::variant<std::monostate, bool, uint8_t, int16_t, int32_t, float, double, std::string, SafeArray, Ref> mV;
};

} // namespace tyr
