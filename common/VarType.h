#pragma once
#include <cstdint>

namespace tyr {

/// Type tags of values and of array elements.
enum class VarType : uint16_t {
    Empty = 0,
    Integer = 2, // 16-bit signed
    Long = 3,    // 32-bit signed
    Single = 4,
    Double = 5,
    String = 8,
    Boolean = 11,
    Variant = 12, // array elements that are themselves values of any type
    Byte = 17,
};

} // namespace tyr
