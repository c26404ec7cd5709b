#pragma once
// Plotting routines of the example windows: histograms as bars and pixel
// profiles as polylines, drawn on a picture box.
#include <cstdint>

#include <tyr/Variant.h>

namespace tyrSwitchBoard {

class PictureBox;

namespace basPlotHelper {

// The largest value of a one-dimensional array and the index where it first
// occurs, starting at index 1 (or at the lower bound when the array starts
// later). Leaves both untouched when values is not an array or has no element there.
void FindMaxValue(const tyr::Variant& values, double& maxValue, int32_t& maxIndex);

// Draws values(1 .. upper) as the outlines of vertical bars, scaled so that
// the largest reaches the top.
void PlotHistogram(PictureBox& picture, const tyr::Variant& values);

// Draws values(1 .. upper) as a polyline on a 0 to 255 scale; when bMark is
// true, circles the point (markX, markY) in magenta.
void PlotPixelProfile(PictureBox& picture, const tyr::Variant& values, bool bMark, double markX, double markY);

} // namespace basPlotHelper
} // namespace tyrSwitchBoard
