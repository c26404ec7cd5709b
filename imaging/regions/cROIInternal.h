#pragma once
// Library-internal access to regions and their collection. Not installed: only
// the imaging library (the view, the painting and their tests) includes it.
#include <cstdint>
#include <memory>

#include <tyr/cROI.h>
#include <tyr/cROIs.h>

namespace tyrImaging {

class DrawingSurface;

struct TYR_HIDDEN cROI::Internal {
    static std::shared_ptr<cROIs> CreateCollection() { return cROIs::create(); }

    static void SetIsSet(cROI& r, bool value) noexcept { r.SetIsSet(value); }
    static int32_t PixelX1(const cROI& r) noexcept { return r.PixelX1(); }
    static int32_t PixelY1(const cROI& r) noexcept { return r.PixelY1(); }
    static int32_t PixelX2(const cROI& r) noexcept { return r.PixelX2(); }
    static int32_t PixelY2(const cROI& r) noexcept { return r.PixelY2(); }
    static void PixelX1(cROI& r, int32_t v) noexcept { r.PixelX1(v); }
    static void PixelY1(cROI& r, int32_t v) noexcept { r.PixelY1(v); }
    static void PixelX2(cROI& r, int32_t v) noexcept { r.PixelX2(v); }
    static void PixelY2(cROI& r, int32_t v) noexcept { r.PixelY2(v); }
    static bool HitsHandle(const cROI& r, int32_t x, int32_t y) noexcept { return r.HitsHandle(x, y); }
    /// Draws the region (outline, handle, and for a circle its start marker and arrowheads).
    static void DrawOn(const cROI& region, DrawingSurface& surface);
};

/// The name the library's code uses.
using cROIInternal = cROI::Internal;

} // namespace tyrImaging
