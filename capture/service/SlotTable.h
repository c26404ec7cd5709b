#pragma once
// How the driver slots are filled: the capture devices found in a device
// folder, in numeric order, then the test-pattern camera. DriverSlots uses the
// machine's /dev through libv4l2; tests use a folder and devices of their own.
#include <memory>
#include <string>
#include <vector>

#include "capture/service/CaptureDriver.h"
#include "capture/service/V4l2Io.h"

namespace tyrCamControls::service {

class SlotTable {
public:
    static std::unique_ptr<CaptureDriver> create(int index, const std::shared_ptr<V4l2Io>& io,
                                                 const std::string& deviceDir);
    static std::vector<DriverSlots::SlotInfo> list(const std::shared_ptr<V4l2Io>& io, const std::string& deviceDir);
};

} // namespace tyrCamControls::service
