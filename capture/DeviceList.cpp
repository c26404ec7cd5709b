#include <tyr/DeviceList.h>

#include "capture/service/CaptureDriver.h"
#include "capture/service/TestPatternDriver.h"

namespace tyrCamControls {

std::vector<DeviceInfo> DeviceList::list() {
    std::vector<DeviceInfo> devices;
    for (const service::DriverSlots::SlotInfo& slot : service::DriverSlots::list()) {
        const bool pattern = slot.name == service::TestPatternDriver::kName;
        DeviceInfo info;
        info.index = slot.index;
        info.name = slot.name;
        info.version = slot.version;
        info.kind = pattern ? DeviceKind::TestPattern : DeviceKind::Camera;
        if (pattern) info.path = "testpattern";
        devices.push_back(std::move(info));
    }
    return devices;
}

std::optional<int> DeviceList::testPatternSlot() {
    for (const DeviceInfo& device : list())
        if (device.kind == DeviceKind::TestPattern) return device.index;
    return std::nullopt;
}

} // namespace tyrCamControls
