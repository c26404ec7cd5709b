#pragma once
// The format last chosen for each driver slot, kept while the program runs so
// that reopening a slot brings back the user's choice.
#include <optional>
#include <string>

#include "capture/core/Source.h"

namespace tyrCamControls::sources {

class FormatMemory {
public:
    // The format remembered for `slot`, if it was chosen on a driver of the
    // same name (a slot may hold another device after a camera was unplugged).
    static std::optional<SourceFormat> recall(int slot, const std::string& driverName);
    static void remember(int slot, const std::string& driverName, const SourceFormat& format);
    static void forgetAll();
};

} // namespace tyrCamControls::sources
