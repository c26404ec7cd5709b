#pragma once
// The container contract of an embeddable control: how the host gives it its
// saved settings and listens for changes.
#include <string>

#include <tyr/ControlHost.h>
#include <tyr/Export.h>
#include <tyr/PropertyBag.h>

namespace tyr {

/// The container contract of an embeddable control (tyrImaging::tyrImageView,
/// tyrCamControls::tyrCamora). A host calls InitProperties on a control it
/// places for the first time, or ReadProperties with the settings it saved,
/// and WriteProperties when it saves them.
class TYR_EXPORT Control {
public:
    virtual ~Control() = default;
    /// A new instance with no saved settings.
    virtual void InitProperties() = 0;
    /// Loads the saved settings; a key that cannot be read is skipped.
    virtual void ReadProperties(PropertyBag& bag) = 0;
    /// Stores the settings, each with its default (a value equal to its
    /// default need not be stored).
    virtual void WriteProperties(PropertyBag& bag) = 0;

    /// The host is not owned; it must outlive the control or be reset to null.
    void SetControlHost(ControlHost* host) noexcept { mHost = host; }
    /// The host given by SetControlHost, or null.
    ControlHost* controlHost() const noexcept { return mHost; }

protected:
    /// Tells the host that the persisted setting `name` changed.
    void PropertyChanged(const std::string& name) {
        if (mHost) mHost->PropertyChanged(name);
    }
    /// Whether the host says its user interface is dead.
    bool UserInterfaceDead() const { return mHost && mHost->UserInterfaceDead(); }

private:
    ControlHost* mHost = nullptr;
};

} // namespace tyr
