#pragma once
// The host's store of one control instance's settings, as named values. Keys
// match without regard to letter case; a value equal to its default need not be
// stored.
#include <string>

#include <tyr/Export.h>
#include <tyr/Variant.h>

namespace tyr {

/// The host's store of one control instance's settings, as named values.
/// Hosts implement it over their own storage or use MemoryPropertyBag or
/// SettingsPropertyBag.
class TYR_EXPORT PropertyBag {
public:
    virtual ~PropertyBag() = default;
    /// The stored value, or defaultValue when the key is not stored.
    virtual Variant ReadProperty(const std::string& name, const Variant& defaultValue = Variant()) = 0;
    /// Stores `value` under `name`; a value equal to defaultValue need not be stored.
    virtual void WriteProperty(const std::string& name, const Variant& value,
                               const Variant& defaultValue = Variant()) = 0;
};

} // namespace tyr
