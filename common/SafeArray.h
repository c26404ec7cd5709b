#pragma once
// A self-describing array: it carries its element type and, for each dimension,
// its own lower and upper index. Arrays have value semantics; a frame buffer is
// lent without a copy by passing a Variant that refers to it (Variant::byRef).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/VarType.h"

namespace tyr {

class Variant;

struct Bound {
    int32_t lower = 0;
    int32_t upper = -1;
    int64_t count() const noexcept { return upper >= lower ? int64_t(upper) - lower + 1 : 0; }
    bool operator==(const Bound&) const = default;
};

class SafeArray {
public:
    /// A byte array without dimensions: it holds no elements and has no bounds.
    SafeArray();
    /// Element types: Byte, Integer, Long, Single, Double, Boolean, String, Variant.
    /// Throws OverflowError when the element count does not fit in memory limits,
    /// InvalidProcedureCallError for an unsupported element type.
    SafeArray(VarType elementType, std::vector<Bound> bounds);
    SafeArray(const SafeArray&);
    SafeArray(SafeArray&&) noexcept;
    SafeArray& operator=(const SafeArray&);
    SafeArray& operator=(SafeArray&&) noexcept;
    ~SafeArray();

    /// One-dimensional array of count elements starting at index lower.
    static SafeArray vector(VarType elementType, int64_t count, int32_t lower = 1);
    static SafeArray bytes(int64_t count, int32_t lower = 1) { return vector(VarType::Byte, count, lower); }
    static SafeArray fromBytes(const uint8_t* data, std::size_t count, int32_t lower = 1);
    static SafeArray fromBytes(const std::vector<uint8_t>& data, int32_t lower = 1) {
        return fromBytes(data.data(), data.size(), lower);
    }
    static SafeArray fromLongs(const std::vector<int32_t>& data, int32_t lower = 1);

    VarType elementType() const noexcept { return type_; }
    int dimensions() const noexcept { return static_cast<int>(bounds_.size()); }
    const std::vector<Bound>& bounds() const noexcept { return bounds_; }
    /// Bounds of dimension dim (1-based); SubscriptOutOfRangeError when there is no such dimension.
    int32_t lbound(int dim = 1) const;
    int32_t ubound(int dim = 1) const;
    /// Number of elements over all dimensions.
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    /// Direct element storage (first index varies fastest). Each throws
    /// TypeMismatchError when the element type differs.
    uint8_t* byteData();
    const uint8_t* byteData() const;
    int16_t* integerData();
    const int16_t* integerData() const;
    int32_t* longData();
    const int32_t* longData() const;
    float* singleData();
    const float* singleData() const;
    double* doubleData();
    const double* doubleData() const;

    /// Position of an element in storage; SubscriptOutOfRangeError when the number
    /// of indices or any index does not match the bounds.
    std::size_t offsetOf(std::initializer_list<int32_t> indices) const;
    std::size_t offsetOf(const std::vector<int32_t>& indices) const;

    /// Element access with conversion to and from the element type.
    Variant get(std::initializer_list<int32_t> indices) const;
    Variant get(const std::vector<int32_t>& indices) const;
    void set(std::initializer_list<int32_t> indices, const Variant& value);
    void set(const std::vector<int32_t>& indices, const Variant& value);

    bool operator==(const SafeArray& other) const;

private:
    Variant getAt(std::size_t offset) const;
    void setAt(std::size_t offset, const Variant& value);
    void checkType(VarType t) const;

    VarType type_ = VarType::Byte;
    std::vector<Bound> bounds_;
    std::size_t count_ = 0;
    std::vector<uint8_t> raw_; // numeric elements
    std::vector<std::string> strings_;
    std::vector<Variant> variants_;
};

} // namespace tyr
