#pragma once
// The format last chosen for each driver slot, kept while the program runs so
// that reopening a slot brings back the user's choice.
#include <optional>
#include <string>

#include "capture/service/CaptureDriver.h"

namespace tyrCamControls::service {

class FormatMemory {
public:
    // The format remembered for `slot`, if it was chosen on a driver of the
    // same name (a slot may hold another device after a camera was unplugged).
    static std::optional<VideoFormat> recall(int slot, const std::string& driverName);
    static void remember(int slot, const std::string& driverName, const VideoFormat& format);
    static void forgetAll();
};

} // namespace tyrCamControls::service
