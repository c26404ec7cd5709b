#pragma once
// The machine's driver slots, 0 to 9: V4L2 capture devices in /dev/video*
// order, then the test-pattern camera. The format chosen for a slot is kept for
// the life of the program.
#include <memory>
#include <string>
#include <vector>

#include "capture/core/Source.h"

namespace tyrCamControls::sources {

class DriverSlots {
public:
    static constexpr int kSlotCount = 10;
    // A new, closed source for slot `index`, or null when the slot holds none.
    static std::unique_ptr<Source> create(int index);
    // What each filled slot holds, in slot order.
    struct SlotInfo {
        int index = 0;
        std::string name;
        std::string version;
        SourceKind kind = SourceKind::Camera;
        std::string uri; // what opens it again whatever its slot
    };
    static std::vector<SlotInfo> list();
};

} // namespace tyrCamControls::sources
