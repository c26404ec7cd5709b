/*
 * Fills the driver slots by probing the capture devices in a device folder on every call: from
 * slot 0 up they hold the devices in devicePaths order, the next slot holds the test-pattern
 * camera, and none goes past kSlotCount. create() and list() each probe again, so a device plugged
 * in or out between calls can move later slots. DriverSlots passes the system V4l2Io and "/dev".
 */
#include "capture/sources/DriverSlots.h"

#include <memory>

#include "capture/sources/SlotTable.h"
#include "capture/sources/TestPatternSource.h"
#include "capture/sources/V4l2Source.h"

namespace tyrCamControls::sources {

// Example with two devices: index 0 and 1 give V4l2Source, 2 gives the test pattern, 3 to 9 and
// any index out of range give null.
std::unique_ptr<Source> SlotTable::create(int index, const std::shared_ptr<V4l2Io>& io, const std::string& deviceDir) {
    if (index < 0 || index >= DriverSlots::kSlotCount) return nullptr;
    auto devices = V4l2Source::probe(*io, V4l2Source::devicePaths(deviceDir));
    if (std::size_t(index) < devices.size())
        return std::make_unique<V4l2Source>(io, std::move(devices[std::size_t(index)]), index);
    if (std::size_t(index) == devices.size()) return std::make_unique<TestPatternSource>(index);
    return nullptr;
}

std::vector<DriverSlots::SlotInfo> SlotTable::list(const std::shared_ptr<V4l2Io>& io, const std::string& deviceDir) {
    std::vector<DriverSlots::SlotInfo> filled;
    for (const auto& d : V4l2Source::probe(*io, V4l2Source::devicePaths(deviceDir))) {
        // With ten or more devices every slot holds a camera and the test pattern gets none.
        if (int(filled.size()) == DriverSlots::kSlotCount) return filled;
        filled.push_back({int(filled.size()), d.name(), d.versionText(), SourceKind::Camera, d.uri()});
    }
    if (int(filled.size()) < DriverSlots::kSlotCount)
        filled.push_back({int(filled.size()), TestPatternSource::kName, TestPatternSource::kVersion,
                          SourceKind::TestPattern, TestPatternSource::kUri});
    return filled;
}

std::unique_ptr<Source> DriverSlots::create(int index) { return SlotTable::create(index, V4l2Io::system(), "/dev"); }

std::vector<DriverSlots::SlotInfo> DriverSlots::list() { return SlotTable::list(V4l2Io::system(), "/dev"); }

} // namespace tyrCamControls::sources
