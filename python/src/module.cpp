// The Python module tyr._tyr, wrapped by the package tyr (python/tyr).
#include <pybind11/pybind11.h>

#include <tyr/Error.h>

#include "FrameBindings.h"
#include "ImageBindings.h"

namespace py = pybind11;

PYBIND11_MODULE(_tyr, m) {
    m.doc() = "tyr: images and frames for machine vision (the C++ libraries tyrImaging and tyrCapLib).";
    // The exception object is static so the translator lambda below can use it without capturing
    // it, and so it lasts beyond this init function.
    static py::exception<tyrpy::ImageError> error(m, "Error");
    // Both ImageError and tyr::Error reach Python as tyr.Error with the same message. Any other
    // exception leaves the lambda and is left to pybind11's other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const tyrpy::ImageError& e) {
            error(e.what());
        } catch (const tyr::Error& e) {
            error(e.what());
        }
    });
    tyrpy::bindImage(m);
    tyrpy::bindFrames(m);
}
