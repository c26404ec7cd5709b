#pragma once
// Colours are 32-bit values 0x00BBGGRR. A value with the top bit set names a
// system colour by its index in the low byte.
#include <cstdint>

namespace tyr {

using Color = uint32_t;

constexpr Color rgb(int r, int g, int b) noexcept {
    return static_cast<Color>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int redOf(Color c) noexcept { return static_cast<int>(c & 0xFF); }
constexpr int greenOf(Color c) noexcept { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int blueOf(Color c) noexcept { return static_cast<int>((c >> 16) & 0xFF); }
constexpr bool isSystemColor(Color c) noexcept { return (c & 0x80000000u) != 0; }

namespace colors {
constexpr Color Black = 0x000000;
constexpr Color White = 0xFFFFFF;
constexpr Color Red = 0x0000FF;
constexpr Color Green = 0x00FF00;
constexpr Color Blue = 0xFF0000;
constexpr Color Yellow = 0x00FFFF;
constexpr Color Magenta = 0xFF00FF;
constexpr Color Cyan = 0xFFFF00;
constexpr Color ButtonFace = 0x8000000F;
constexpr Color ButtonText = 0x80000012;
} // namespace colors

/// The fixed system colours the toolkit maps system-colour indices to when no
/// live palette is at hand (classic desktop scheme).
constexpr Color systemColorFallback(Color c) noexcept {
    switch (c & 0xFF) {
    case 0x05: return 0xFFFFFF; // window
    case 0x08: return 0x000000; // window text
    case 0x0F: return 0xC0C0C0; // button face
    case 0x10: return 0x808080; // button shadow
    case 0x12: return 0x000000; // button text
    case 0x14: return 0xFFFFFF; // highlight
    default: return 0xC0C0C0;
    }
}

} // namespace tyr
