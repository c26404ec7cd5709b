/*
 * Maps slot indices to capture drivers. The V4L2 devices found by probing a device directory take
 * the first slots, in probe order, and the slot right after them holds a test-pattern driver.
 * Create and list build the same layout, both capped at kSlotCount, and DriverSlots runs them on
 * the system I/O and /dev.
 */
#include <memory>

#include "capture/service/CaptureDriver.h"
#include "capture/service/SlotTable.h"
#include "capture/service/TestPatternDriver.h"
#include "capture/service/V4l2Driver.h"

namespace tyrCamControls::service {

std::unique_ptr<CaptureDriver> SlotTable::create(int index, const std::shared_ptr<V4l2Io>& io,
                                                 const std::string& deviceDir) {
    if (index < 0 || index >= DriverSlots::kSlotCount) return nullptr;
    // Each call probes afresh. With two devices found, indices 0 and 1 give V4L2 drivers, 2 gives
    // the test pattern and 3 gives null.
    auto devices = V4l2Driver::probe(*io, V4l2Driver::devicePaths(deviceDir));
    if (std::size_t(index) < devices.size())
        return std::make_unique<V4l2Driver>(io, std::move(devices[std::size_t(index)]), index);
    if (std::size_t(index) == devices.size()) return std::make_unique<TestPatternDriver>(index);
    return nullptr;
}

std::vector<DriverSlots::SlotInfo> SlotTable::list(const std::shared_ptr<V4l2Io>& io, const std::string& deviceDir) {
    std::vector<DriverSlots::SlotInfo> filled;
    for (const auto& d : V4l2Driver::probe(*io, V4l2Driver::devicePaths(deviceDir))) {
        // Once the devices fill every slot, the test pattern gets no entry.
        if (int(filled.size()) == DriverSlots::kSlotCount) return filled;
        filled.push_back({int(filled.size()), d.name(), d.versionText()});
    }
    // The entry's index is devices.size(), the same index at which create returns the test-pattern
    // driver.
    if (int(filled.size()) < DriverSlots::kSlotCount)
        filled.push_back({int(filled.size()), TestPatternDriver::kName, TestPatternDriver::kVersion});
    return filled;
}

std::unique_ptr<CaptureDriver> DriverSlots::create(int index) {
    return SlotTable::create(index, V4l2Io::system(), "/dev");
}

std::vector<DriverSlots::SlotInfo> DriverSlots::list() { return SlotTable::list(V4l2Io::system(), "/dev"); }

} // namespace tyrCamControls::service
