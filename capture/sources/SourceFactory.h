#pragma once
// Every way a program names a source, in one place: a slot number ("0" to
// "9"), "testpattern", a V4L2 device path (/dev/videoN or its stable
// /dev/v4l/by-id link). Names of other kinds of source are looked up here too.
#include <memory>
#include <string>

#include "capture/core/Source.h"
#include "capture/sources/V4l2Io.h"

namespace tyrCamControls::sources {

// A closed source for `name`, or null with `error` saying why.
std::unique_ptr<Source> createSource(const std::string& name, std::string& error);

// The same with the V4L2 devices of `deviceDir` (normally "/dev") reached
// through `io`; a test stands in for the machine's devices with it.
std::unique_ptr<Source> createSource(const std::string& name, std::string& error, const std::shared_ptr<V4l2Io>& io,
                                     const std::string& deviceDir);

} // namespace tyrCamControls::sources
