#pragma once
#include <pybind11/pybind11.h>

namespace tyrpy {

/// tyr.devices() and tyr.frames(): the machine's cameras and their frames as
/// NumPy arrays, without a display.
void bindFrames(pybind11::module_& m);

} // namespace tyrpy
