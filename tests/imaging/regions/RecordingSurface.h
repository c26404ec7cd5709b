/*
 * A DrawingSurface for tests that logs each colour, style and drawing call as a string in calls,
 * so a test can compare the exact sequence a region produced. The ForeColor and DrawStyle getters
 * also log, which shows where the caller read the state it later restores. Setters keep their
 * values in public fields so tests can check what was left behind, and strokes() filters the log
 * down to Line, Box and Circle entries.
 */
#pragma once
// A drawing surface that records every call, so tests can see exactly what a
// region asks of its surface.
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/view/DrawingSurface.h"

class RecordingSurface : public tyrImaging::DrawingSurface {
public:
    std::vector<std::string> calls;
    // The starting foreground 0x00FF00 is 65280, the value the drawing tests expect to see
    // restored at the end.
    tyr::Color fore = 0x00FF00;
    tyr::Color fill = 0;
    int32_t style = tyrImaging::vbDot;
    int32_t mode = tyrImaging::vbCopyPen;
    bool fillTransparent = true;

    int32_t hDC() const override { return 0; }
    uintptr_t hWnd() const override { return 0; }
    tyr::Color BackColor() const override { return 0xFFFFFF; }
    void BackColor(tyr::Color) override { calls.push_back("BackColor="); }
    tyr::Color ForeColor() const override {
        // The getter is const but must still log, hence the const_cast.
        const_cast<RecordingSurface*>(this)->calls.push_back("ForeColor?");
        return fore;
    }
    void ForeColor(tyr::Color c) override {
        fore = c;
        calls.push_back(format("ForeColor=%u", c));
    }
    int32_t BorderStyle() const override { return 1; }
    void BorderStyle(int32_t) override {}
    double ScaleWidth() const override { return 100; }
    double ScaleHeight() const override { return 100; }
    int32_t DrawStyle() const override {
        const_cast<RecordingSurface*>(this)->calls.push_back("DrawStyle?");
        return style;
    }
    void DrawStyle(int32_t s) override {
        style = s;
        calls.push_back(format("DrawStyle=%d", s));
    }
    int32_t DrawMode() const override { return mode; }
    void DrawMode(int32_t m) override { mode = m; }
    void FillColor(tyr::Color c) override {
        fill = c;
        calls.push_back(format("FillColor=%u", c));
    }
    bool FillTransparent() const override { return fillTransparent; }
    void FillTransparent(bool t) override { fillTransparent = t; }

    void Line(double x1, double y1, double x2, double y2, tyrImaging::LineShape shape,
              std::optional<tyr::Color> color) override {
        // The line shape picks the logged name. Every entry records the current draw style, so
        // tests can see which style each stroke used.
        const char* kind = shape == tyrImaging::LineShape::Segment ? "Line"
                           : shape == tyrImaging::LineShape::Box   ? "Box"
                                                                   : "BoxFill";
        calls.push_back(format("%s(%g,%g)-(%g,%g)%s style=%d", kind, x1, y1, x2, y2, color ? " coloured" : "", style));
    }
    void Circle(double x, double y, double r, std::optional<tyr::Color> color) override {
        calls.push_back(format("Circle(%g,%g) r=%g%s style=%d", x, y, r, color ? " coloured" : "", style));
    }
    void Move(double, double, double, double) override { calls.push_back("Move"); }

    // Only the drawing calls, in order.
    std::vector<std::string> strokes() const {
        std::vector<std::string> r;
        for (const auto& c : calls)
            if (c.rfind("Line", 0) == 0 || c.rfind("Box", 0) == 0 || c.rfind("Circle", 0) == 0) r.push_back(c);
        return r;
    }

private:
    template <class... A>
    static std::string format(const char* f, A... a) {
        // Output longer than 159 characters is cut off by snprintf.
        char buf[160];
        std::snprintf(buf, sizeof buf, f, a...);
        return buf;
    }
};
