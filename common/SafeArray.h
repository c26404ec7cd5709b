#pragma once
// A self-describing array: it carries its element type and, for each dimension,
// its own lower and upper index. Arrays have value semantics; a frame buffer is
// lent without a copy by passing a Variant that refers to it (Variant::byRef),
// or by a byte array that views the caller's memory (SafeArray::view).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <tyr/Export.h>
#include <tyr/VarType.h>

namespace tyr {

class Variant;

/// The index range of one dimension of a SafeArray.
struct TYR_EXPORT Bound {
    int32_t lower = 0;  ///< First index.
    int32_t upper = -1; ///< Last index; below `lower` for no elements.
    /// Number of indices from lower to upper.
    int64_t count() const noexcept { return upper >= lower ? int64_t(upper) - lower + 1 : 0; }
    /// Same lower and upper index.
    bool operator==(const Bound&) const = default;
};

/// A self-describing array: it carries its element type and, for each
/// dimension, its own lower and upper index. The byte arrays that cross the
/// toolkit's interfaces (pixel data, colour tables, the AcquiredVideo frame)
/// start at index 1. Arrays have value semantics.
///
/// A byte array may also view memory it does not own (view()). Such a view
/// copies nothing when it is made or moved; a copy of it owns its bytes, so
/// copies never dangle. The viewed memory must stay valid, and hold at least
/// the viewed bytes, for as long as the view (or anything it was moved into)
/// exists.
class TYR_EXPORT SafeArray {
public:
    /// A byte array without dimensions: it holds no elements and has no bounds.
    SafeArray();
    /// Element types: Byte, Integer, Long, Single, Double, Boolean, String, Variant.
    /// Throws OverflowError when the element count does not fit in memory limits,
    /// InvalidProcedureCallError for an unsupported element type.
    SafeArray(VarType elementType, std::vector<Bound> bounds);
    ///@{
    /// Copies or moves the elements and bounds. A copy of a view owns a copy of
    /// the viewed bytes; a moved view still views the same memory.
    SafeArray(const SafeArray&);
    SafeArray(SafeArray&&) noexcept;
    SafeArray& operator=(const SafeArray&);
    SafeArray& operator=(SafeArray&&) noexcept;
    ///@}
    ~SafeArray();

    /// One-dimensional array of count elements starting at index lower.
    static SafeArray vector(VarType elementType, int64_t count, int32_t lower = 1);
    /// A byte array of count zero bytes starting at index lower.
    static SafeArray bytes(int64_t count, int32_t lower = 1) { return vector(VarType::Byte, count, lower); }
    ///@{
    /// A byte array holding a copy of the bytes, starting at index lower.
    static SafeArray fromBytes(const uint8_t* data, std::size_t count, int32_t lower = 1);
    static SafeArray fromBytes(const std::vector<uint8_t>& data, int32_t lower = 1) {
        return fromBytes(data.data(), data.size(), lower);
    }
    ///@}
    /// A Long (32-bit) array holding a copy of the numbers, starting at index lower.
    static SafeArray fromLongs(const std::vector<int32_t>& data, int32_t lower = 1);

    ///@{
    /// A byte array starting at index lower that views `bytes` without copying
    /// them. Writes through a view of writable memory reach that memory; a view
    /// of const memory takes a copy of its own before its first write. The
    /// memory must outlive the view (see the class description). OverflowError
    /// when the bytes do not fit in the index range.
    static SafeArray view(std::span<uint8_t> bytes, int32_t lower = 1);
    static SafeArray view(std::span<const uint8_t> bytes, int32_t lower = 1);
    ///@}
    /// A byte array starting at index lower that takes over the storage of
    /// `bytes` without copying them. OverflowError when they do not fit in the
    /// index range (`bytes` is then left as it was).
    static SafeArray adopt(std::vector<uint8_t>&& bytes, int32_t lower = 1);
    /// Whether the array views memory it does not own.
    bool isView() const noexcept { return mView != nullptr; }

    /// The element type.
    VarType elementType() const noexcept { return mType; }
    /// Number of dimensions (0 for an array without dimensions).
    int dimensions() const noexcept { return static_cast<int>(mBounds.size()); }
    /// The bounds of each dimension, first dimension first.
    const std::vector<Bound>& bounds() const noexcept { return mBounds; }
    ///@{
    /// Bounds of dimension dim (1-based); SubscriptOutOfRangeError when there is no such dimension.
    int32_t lbound(int dim = 1) const;
    int32_t ubound(int dim = 1) const;
    ///@}
    /// Number of elements over all dimensions.
    std::size_t size() const noexcept { return mCount; }
    /// Whether the array holds no elements.
    bool empty() const noexcept { return mCount == 0; }

    ///@{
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
    ///@}
    ///@{
    /// All elements as a span, first index first; TypeMismatchError when the
    /// element type differs.
    std::span<const uint8_t> byteSpan() const { return {byteData(), mCount}; }
    std::span<const int32_t> longSpan() const { return {longData(), mCount}; }
    ///@}

    ///@{
    /// Position of an element in storage; SubscriptOutOfRangeError when the number
    /// of indices or any index does not match the bounds.
    std::size_t offsetOf(std::initializer_list<int32_t> indices) const;
    std::size_t offsetOf(const std::vector<int32_t>& indices) const;
    ///@}

    ///@{
    /// Element access with conversion to and from the element type.
    Variant get(std::initializer_list<int32_t> indices) const;
    Variant get(const std::vector<int32_t>& indices) const;
    void set(std::initializer_list<int32_t> indices, const Variant& value);
    void set(const std::vector<int32_t>& indices, const Variant& value);
    ///@}

    /// Same element type, bounds and elements.
    bool operator==(const SafeArray& other) const;

    /// Keeps the first count elements of a one-dimensional numeric array in
    /// place (its upper bound drops to lower + count - 1); InvalidProcedureCallError
    /// for other arrays or a count above the current one.
    void shrink(std::size_t count);

private:
    // Numeric elements, each in a vector of its own element type (Boolean as
    // 16-bit), so that the typed pointers above point at objects of that type.
    using Numbers = std::variant<std::vector<uint8_t>, std::vector<int16_t>, std::vector<int32_t>, std::vector<float>,
                                 std::vector<double>>;

    Variant getAt(std::size_t offset) const;
    void setAt(std::size_t offset, const Variant& value);
    void checkType(VarType t) const;
    /// Makes a view of const memory own a copy of its bytes.
    void detach();

    VarType mType = VarType::Byte;
    std::vector<Bound> mBounds;
    std::size_t mCount = 0;
    Numbers mNumbers;
    std::vector<std::string> mStrings;
    std::vector<Variant> mVariants;
    /// The viewed bytes of a view (mNumbers then holds no bytes), else null.
    const uint8_t* mView = nullptr;
    bool mViewWritable = false;
};

} // namespace tyr
