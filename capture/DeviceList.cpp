#include <tyr/DeviceList.h>

#include "capture/sources/DriverSlots.h"

namespace tyrCamControls {

std::vector<DeviceInfo> DeviceList::list() {
    std::vector<DeviceInfo> devices;
    for (const sources::DriverSlots::SlotInfo& slot : sources::DriverSlots::list()) {
        const bool pattern = slot.kind == SourceKind::TestPattern;
        DeviceInfo info;
        info.index = slot.index;
        info.name = slot.name;
        info.version = slot.version;
        info.kind = pattern ? DeviceKind::TestPattern : DeviceKind::Camera;
        info.path = slot.uri;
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
