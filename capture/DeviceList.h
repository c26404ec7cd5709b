#pragma once
// The driver slots of this machine, as a host lists them before it opens one:
// the V4L2 cameras in order, then the built-in test-pattern camera.
#include <cstdint>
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

/// One format a device delivers.
struct TYR_EXPORT DeviceFormat {
    int32_t width = 0;        ///< Pixels per row.
    int32_t height = 0;       ///< Rows.
    int32_t bitsPerPixel = 0; ///< 8 (grey) or 24, as frames reach the host.
    /// What the device sends before conversion: "BGR3", "GREY", "YUYV", "MJPG", ...
    std::string nativeFormat;
    /// The frame intervals the device offers at this size, shortest first.
    std::vector<uint32_t> microSecPerFrame;
};

/// One filled driver slot.
struct TYR_EXPORT DeviceInfo {
    int index = 0;                        ///< The slot, 0 to 9: what DeviceID and Camera take.
    std::string name;                     ///< The driver's name, as ctyrVideoDriver::DriverName reads it.
    std::string version;                  ///< The driver's version text.
    DeviceKind kind = DeviceKind::Camera; ///< Camera or test pattern.
    /// What opens the device again whatever its slot: "testpattern", or a
    /// V4L2 device's /dev/v4l/by-id path (its /dev/video path when it has none).
    std::string path;
    /// Every format the device offers.
    std::vector<DeviceFormat> formats;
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
