// How a region draws itself. The view draws every region once per repaint in
// copy mode, and twice (old and new place) in XOR mode while the user drags,
// so the same region on the same surface must always produce the same calls.
#include <cmath>
#include <cstdlib>

#include "imaging/regions/cROIInternal.h"
#include "imaging/view/DrawingSurface.h"
#include <tyr/Nearest.h>
#include <tyr/ctyrImage.h>

namespace tyrImaging {

namespace {

constexpr double kHandleHalf = 3; // the handle is the 7 x 7 square around the first point
constexpr double kMarkerRadius = 3;
constexpr double kArrowAlong = 5;
constexpr double kArrowAcross = 3;
constexpr tyr::Color kCircleFill = 0x0000FF;

void drawHandle(DrawingSurface& s, double x, double y) {
    s.Line(x - kHandleHalf, y - kHandleHalf, x + kHandleHalf, y + kHandleHalf, LineShape::Box);
}

} // namespace

void cROI::Internal::DrawOn(const cROI& region, DrawingSurface& surface) {
    if (!region.Visible) return;

    const tyr::Color savedFore = surface.ForeColor();
    surface.ForeColor(region.Color);

    // Integer coordinates go to the surface as doubles; all sums in double so
    // no stored value can overflow.
    const double px1 = region.mPixelX1, py1 = region.mPixelY1, px2 = region.mPixelX2, py2 = region.mPixelY2;

    switch (region.ROIType) {
    case tyrImgROITPoint: {
        const int32_t style = surface.DrawStyle();
        surface.DrawStyle(vbSolid);
        drawHandle(surface, px1, py1);
        surface.DrawStyle(style);
        break;
    }
    case tyrImgROITBox: {
        const int32_t style = surface.DrawStyle();
        surface.Line(px1, py1, px2, py2, LineShape::Box);
        surface.DrawStyle(vbSolid);
        drawHandle(surface, px1, py1);
        surface.DrawStyle(style);
        break;
    }
    case tyrImgROITLine: {
        const int32_t style = surface.DrawStyle();
        surface.Line(px1, py1, px2, py2, LineShape::Segment);
        surface.DrawStyle(vbSolid);
        drawHandle(surface, px1, py1);
        surface.DrawStyle(style);
        break;
    }
    case tyrImgROITCircle: {
        const int32_t style = surface.DrawStyle();
        const double cx = tyr::nearestValue((px1 + px2) / 2);
        const double cy = tyr::nearestValue((py1 + py2) / 2);
        // The radius is half the shorter side of the bounding box; the vertical
        // side comes from the public coordinates, which need the parent image.
        double r = std::fabs(px1 - px2) / 2;
        const double rv = std::fabs(double(region.Y1()) - double(region.Y2())) / 2;
        if (rv < r) r = rv;

        surface.Line(cx - r, cy, cx + r, cy, LineShape::Segment);
        surface.Line(cx, cy - r, cx, cy + r, LineShape::Segment);
        surface.Circle(cx, cy, r);
        surface.Line(px1, py1, px2, py2, LineShape::Box);

        surface.FillColor(kCircleFill);
        surface.DrawStyle(vbSolid);

        // The profile starts at the first axis point reached turning
        // counter-clockwise (on screen) from the first corner's direction.
        double mx, my;
        if (px1 <= px2 && py1 <= py2) {
            mx = cx - r, my = cy;
        } else if (px1 <= px2) {
            mx = cx, my = cy + r;
        } else if (py1 <= py2) {
            mx = cx, my = cy - r;
        } else {
            mx = cx + r, my = cy;
        }
        surface.Circle(mx, my, kMarkerRadius);

        // Arrowheads at the lowest, rightmost, highest and leftmost points,
        // pointing along the counter-clockwise run of the profile.
        const double a = kArrowAlong, c = kArrowAcross;
        surface.Line(cx - a, cy + r + c, cx, cy + r);
        surface.Line(cx - a, cy + r - c, cx, cy + r);
        surface.Line(cx + r - c, cy + a, cx + r, cy);
        surface.Line(cx + r + c, cy + a, cx + r, cy);
        surface.Line(cx + a, cy - r - c, cx, cy - r);
        surface.Line(cx + a, cy - r + c, cx, cy - r);
        surface.Line(cx - r - c, cy - a, cx - r, cy);
        surface.Line(cx - r + c, cy - a, cx - r, cy);

        drawHandle(surface, px1, py1);
        surface.DrawStyle(style);
        break;
    }
    default: break;
    }

    surface.ForeColor(savedFore);
}

} // namespace tyrImaging
