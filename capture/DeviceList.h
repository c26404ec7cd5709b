#pragma once
// The driver slots of this machine, as a host lists them before it opens one:
// the V4L2 cameras in order, then the built-in test-pattern camera.
#include <optional>
#include <string>
#include <vector>

#include <tyr/Export.h>

namespace tyrCamControls {

/// What stands behind a driver slot.
enum class DeviceKind {
    Camera,      ///< a V4L2 capture device
    TestPattern, ///< the built-in test-pattern camera
};

/// One filled driver slot.
struct TYR_EXPORT DeviceInfo {
    int index = 0;                        ///< The slot, 0 to 9: what DeviceID and Camera take.
    std::string name;                     ///< The driver's name, as ctyrVideoDriver::DriverName reads it.
    std::string version;                  ///< The driver's version text.
    DeviceKind kind = DeviceKind::Camera; ///< Camera or test pattern.
};

/// The machine's driver slots.
class TYR_EXPORT DeviceList {
public:
    /// Every filled slot, in slot order. Looks at the devices now: a camera
    /// plugged in later shows up in the next list.
    static std::vector<DeviceInfo> list();
    /// The slot of the test-pattern camera, if a slot is left for it.
    static std::optional<int> testPatternSlot();
};

} // namespace tyrCamControls
