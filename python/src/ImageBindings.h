#pragma once
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

namespace tyrpy {

/// A failed operation of the image object; tyr.Error in Python.
struct ImageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// tyr.Image and its enumerations.
void bindImage(pybind11::module_& m);

} // namespace tyrpy
