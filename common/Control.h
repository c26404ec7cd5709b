#pragma once
// The container contract of an embeddable control: how the host gives it its
// saved settings and listens for changes.
#include <string>

#include "common/ControlHost.h"
#include "common/PropertyBag.h"

namespace tyr {

class Control {
public:
    virtual ~Control() = default;
    /// A new instance with no saved settings.
    virtual void InitProperties() = 0;
    /// Loads the saved settings; a key that cannot be read is skipped.
    virtual void ReadProperties(PropertyBag& bag) = 0;
    virtual void WriteProperties(PropertyBag& bag) = 0;

    /// The host is not owned; it must outlive the control or be reset to null.
    void SetControlHost(ControlHost* host) noexcept { host_ = host; }
    ControlHost* controlHost() const noexcept { return host_; }

protected:
    void PropertyChanged(const std::string& name) {
        if (host_) host_->PropertyChanged(name);
    }
    bool UserInterfaceDead() const { return host_ && host_->UserInterfaceDead(); }

private:
    ControlHost* host_ = nullptr;
};

} // namespace tyr
