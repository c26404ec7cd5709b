#include <memory>

#include "capture/service/CaptureDriver.h"
#include "capture/service/TestPatternDriver.h"

namespace tyrCamControls::service {

std::unique_ptr<CaptureDriver> DriverSlots::create(int index) {
    if (index < 0 || index >= kSlotCount) return nullptr;
    if (index == 0) return std::make_unique<TestPatternDriver>(index);
    return nullptr;
}

std::vector<DriverSlots::SlotInfo> DriverSlots::list() {
    return {SlotInfo{0, TestPatternDriver::kName, TestPatternDriver::kVersion}};
}

} // namespace tyrCamControls::service
