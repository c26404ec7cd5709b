/*
 * Plots arrays held in variants onto a picture box: FindMaxValue scans for the largest element,
 * PlotHistogram uses it to scale vertical bars, and PlotPixelProfile joins the values with lines
 * on a fixed 0 to 255 scale. All three read only one-dimensional, non-empty arrays and start at
 * index 1 or the array's lower bound, whichever is later. Both plot routines clear the picture and
 * set its scale on every call.
 */
#include "examples/basPlotHelper.h"

#include <algorithm>

#include "examples/PictureBox.h"

namespace tyrSwitchBoard::basPlotHelper {

namespace {

// The one-dimensional array a value holds, or null.
const tyr::SafeArray* vectorOf(const tyr::Variant& values) {
    const tyr::SafeArray* a = values.array();
    // Values that are not arrays, have several dimensions or hold no element are all treated as no
    // data.
    if (!a || a->dimensions() != 1 || a->empty()) return nullptr;
    return a;
}

double at(const tyr::SafeArray& a, int32_t i) { return a.get({i}).toDouble(); }

// The plots count from index 1; an array that starts later counts from its start.
int32_t firstIndex(const tyr::SafeArray& a) { return std::max<int32_t>(1, a.lbound()); }

} // namespace

void FindMaxValue(const tyr::Variant& values, double& maxValue, int32_t& maxIndex) {
    const tyr::SafeArray* a = vectorOf(values);
    if (!a) return;
    const int32_t first = firstIndex(*a);
    // An array with bounds 0 to 0 has no element from index 1 on, so both outputs stay as the
    // caller set them.
    if (first > a->ubound()) return;
    maxValue = at(*a, first);
    maxIndex = first;
    for (int32_t i = first + 1; i <= a->ubound(); ++i) {
        const double v = at(*a, i);
        // The comparison is strict, so among equal maxima the first index is kept.
        if (v > maxValue) {
            maxValue = v;
            maxIndex = i;
        }
    }
}

void PlotHistogram(PictureBox& picture, const tyr::Variant& values) {
    double maxValue = 0;
    int32_t maxIndex = 0;
    FindMaxValue(values, maxValue, maxIndex);
    // The picture is cleared before the data check, so invalid values leave an empty picture.
    picture.Cls();
    const tyr::SafeArray* a = vectorOf(values);
    if (!a) return;
    const int32_t first = firstIndex(*a), upper = a->ubound();
    // A flat histogram still gets a scale: zero-height bars along the bottom.
    const double top = maxValue > 0 ? maxValue : 1.0;
    // The y axis runs from top down to 0, so bars grow upward; the right edge is at least one unit
    // past the first index so the horizontal extent is never zero.
    picture.Scale(first, top, std::max(upper, first + 1), 0);
    // Bar i spans x from i to i + 1 and rises to values(i); with values 2, 8, 4 at indexes 1 to 3
    // the middle bar reaches the top.
    for (int32_t i = first; i <= upper; ++i) picture.Box(i + 1, 0, i, at(*a, i), picture.ForeColor());
}

void PlotPixelProfile(PictureBox& picture, const tyr::Variant& values, bool bMark, double markX, double markY) {
    picture.Cls();
    const tyr::SafeArray* a = vectorOf(values);
    // Without an array the scale still spans 1 to 2 so a mark can be drawn.
    const int32_t first = a ? firstIndex(*a) : 1;
    const int32_t upper = a ? a->ubound() : 1;
    picture.Scale(first, 255, std::max(upper, first + 1), 0);
    // At least two points are needed before any line is drawn.
    if (a && upper >= first + 1) {
        double px = first, py = at(*a, first);
        for (int32_t i = first + 1; i <= upper; ++i) {
            const double y = at(*a, i);
            picture.Line(px, py, i, y, picture.ForeColor());
            px = i;
            py = y;
        }
    }
    // The radius of 5 is in horizontal plot units, that is index steps.
    if (bMark) picture.Circle(markX, markY, 5, QColor(255, 0, 255));
}

} // namespace tyrSwitchBoard::basPlotHelper
