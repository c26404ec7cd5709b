#pragma once
#include <cstdint>

namespace tyr {

/// Type tags of values and of array elements.
enum class VarType : uint16_t {
    Empty = 0,    ///< No value.
    Integer = 2,  ///< 16-bit signed.
    Long = 3,     ///< 32-bit signed.
    Single = 4,   ///< 32-bit floating point.
    Double = 5,   ///< 64-bit floating point.
    String = 8,   ///< Text.
    Boolean = 11, ///< true or false.
    Variant = 12, ///< Array elements that are themselves values of any type.
    Byte = 17,    ///< 8-bit unsigned.
};

} // namespace tyr
