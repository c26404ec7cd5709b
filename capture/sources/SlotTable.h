#pragma once
// How the driver slots are filled: the capture devices found in a device
// folder, in numeric order, then the test-pattern camera. DriverSlots uses the
// machine's /dev; tests use a folder and devices of their own.
#include <memory>
#include <string>
#include <vector>

#include "capture/sources/DriverSlots.h"
#include "capture/sources/V4l2Io.h"

namespace tyrCamControls::sources {

class SlotTable {
public:
    static std::unique_ptr<Source> create(int index, const std::shared_ptr<V4l2Io>& io, const std::string& deviceDir);
    static std::vector<DriverSlots::SlotInfo> list(const std::shared_ptr<V4l2Io>& io, const std::string& deviceDir);
};

} // namespace tyrCamControls::sources
