#pragma once
// The picture surface that the view and the regions draw on. Units are pixels,
// origin at the top-left inner corner, y growing downwards, coordinates passed
// as floating-point numbers.
#include <cstdint>
#include <optional>

#include <tyr/Colors.h>
#include <tyr/Event.h>

namespace tyrImaging {

// Pen styles (GDI pen style codes) and pen mixes (ROP2 codes).
constexpr int32_t vbSolid = 0;
constexpr int32_t vbDot = 2;
constexpr int32_t vbCopyPen = 13;
constexpr int32_t vbXorPen = 7;

// What Line draws between its two points.
enum class LineShape {
    Segment, // a straight segment
    Box,     // the outline of the box with these opposite corners
    BoxFill, // that box filled with the stroke colour
};

class DrawingSurface {
public:
    virtual ~DrawingSurface() = default;

    // Device context handle (the image is copied into it at (0, 0)) and window handle.
    virtual int32_t hDC() const = 0;
    virtual uintptr_t hWnd() const = 0;

    virtual tyr::Color BackColor() const = 0;
    virtual void BackColor(tyr::Color color) = 0;
    virtual tyr::Color ForeColor() const = 0;
    virtual void ForeColor(tyr::Color color) = 0;
    // 0 no border, 1 single-line border.
    virtual int32_t BorderStyle() const = 0;
    virtual void BorderStyle(int32_t style) = 0;
    // Inner size in pixels.
    virtual double ScaleWidth() const = 0;
    virtual double ScaleHeight() const = 0;
    // Pen style of later strokes: vbSolid or vbDot.
    virtual int32_t DrawStyle() const = 0;
    virtual void DrawStyle(int32_t style) = 0;
    // Pen mix of later strokes: vbCopyPen or vbXorPen (drawing twice in XOR restores the pixels).
    virtual int32_t DrawMode() const = 0;
    virtual void DrawMode(int32_t mode) = 0;
    // Fill colour of closed shapes; no fill while the fill style is transparent.
    virtual void FillColor(tyr::Color color) = 0;
    virtual bool FillTransparent() const = 0;
    virtual void FillTransparent(bool transparent) = 0;

    // A segment, a box outline or a filled box; without a colour, ForeColor.
    virtual void Line(double x1, double y1, double x2, double y2, LineShape shape = LineShape::Segment,
                      std::optional<tyr::Color> color = std::nullopt) = 0;
    // A full circle; without a colour, ForeColor.
    virtual void Circle(double x, double y, double radius, std::optional<tyr::Color> color = std::nullopt) = 0;
    // Places the surface in the view's own pixel units.
    virtual void Move(double left, double top, double width, double height) = 0;

    // Notifications; all arguments by reference. Button: bit 1 left, bit 2 right.
    tyr::Event<> Paint;
    tyr::Event<> Click;
    tyr::Event<> DblClick;
    tyr::Event<int16_t, int16_t> KeyDown;                 // KeyCode, Shift
    tyr::Event<int16_t> KeyPress;                         // KeyAscii
    tyr::Event<int16_t, int16_t> KeyUp;                   // KeyCode, Shift
    tyr::Event<int16_t, int16_t, float, float> MouseDown; // Button, Shift, X, Y
    tyr::Event<int16_t, int16_t, float, float> MouseMove;
    tyr::Event<int16_t, int16_t, float, float> MouseUp;
};

} // namespace tyrImaging
