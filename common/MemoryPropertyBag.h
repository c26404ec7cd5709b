#pragma once
#include <map>
#include <string>

#include <tyr/CaseInsensitive.h>
#include <tyr/Export.h>
#include <tyr/PropertyBag.h>

namespace tyr {

/// A property bag held in memory, for hosts that keep settings themselves.
class TYR_EXPORT MemoryPropertyBag : public PropertyBag {
public:
    /// The stored value, or defaultValue when the key is not stored.
    Variant ReadProperty(const std::string& name, const Variant& defaultValue = Variant()) override {
        auto it = values_.find(name);
        return it == values_.end() ? defaultValue : it->second;
    }
    /// Stores `value`, or removes the key when the value equals defaultValue.
    void WriteProperty(const std::string& name, const Variant& value,
                       const Variant& defaultValue = Variant()) override {
        if (value == defaultValue)
            values_.erase(name);
        else
            values_[name] = value;
    }
    /// Whether a value is stored under `name` (letter case ignored).
    bool contains(const std::string& name) const { return values_.count(name) != 0; }
    /// Number of stored values.
    std::size_t size() const noexcept { return values_.size(); }
    /// The stored values by name.
    const std::map<std::string, Variant, LessIgnoreCase>& values() const noexcept { return values_; }

private:
    std::map<std::string, Variant, LessIgnoreCase> values_;
};

} // namespace tyr
