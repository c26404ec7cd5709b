#pragma once
// Services that the container hosting a control offers it.
#include <string>

#include <tyr/Export.h>

namespace tyr {

/// Services that the container hosting a control offers it. Hosts derive from
/// it to hear of setting changes; the defaults do nothing.
class TYR_EXPORT ControlHost {
public:
    virtual ~ControlHost() = default;
    /// A persisted property of the control changed.
    virtual void PropertyChanged(const std::string& /*propertyName*/) {}
    /// The ambient flag that the host's user interface is dead (design mode or
    /// shut down): controls then skip interactive work such as opening devices.
    virtual bool UserInterfaceDead() const { return false; }
};

} // namespace tyr
