#pragma once
// Colours are 32-bit values 0x00BBGGRR. A value with the top bit set names a
// system colour by its index in the low byte.
#include <cstdint>

namespace tyr {

/// A colour 0x00BBGGRR, or a system colour when the top bit is set.
using Color = uint32_t;

/// The colour of red, green and blue intensities 0..255.
constexpr Color rgb(int r, int g, int b) noexcept {
    return static_cast<Color>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
/// The red intensity of a colour.
constexpr int redOf(Color c) noexcept { return static_cast<int>(c & 0xFF); }
/// The green intensity of a colour.
constexpr int greenOf(Color c) noexcept { return static_cast<int>((c >> 8) & 0xFF); }
/// The blue intensity of a colour.
constexpr int blueOf(Color c) noexcept { return static_cast<int>((c >> 16) & 0xFF); }
/// Whether the value names a system colour by index.
constexpr bool isSystemColor(Color c) noexcept { return (c & 0x80000000u) != 0; }

/// Named colours, among them the two system colours the controls use by default.
namespace colors {
constexpr Color Black = 0x000000;        ///< Black.
constexpr Color White = 0xFFFFFF;        ///< White.
constexpr Color Red = 0x0000FF;          ///< Pure red.
constexpr Color Green = 0x00FF00;        ///< Pure green.
constexpr Color Blue = 0xFF0000;         ///< Pure blue.
constexpr Color Yellow = 0x00FFFF;       ///< Yellow.
constexpr Color Magenta = 0xFF00FF;      ///< Magenta.
constexpr Color Cyan = 0xFFFF00;         ///< Cyan.
constexpr Color ButtonFace = 0x8000000F; ///< System colour: button face.
constexpr Color ButtonText = 0x80000012; ///< System colour: button text.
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
