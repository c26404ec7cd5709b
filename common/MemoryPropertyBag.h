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
        auto it = mValues.find(name);
        return it == mValues.end() ? defaultValue : it->second;
    }
    /// Stores `value`, or removes the key when the value equals defaultValue.
    void WriteProperty(const std::string& name, const Variant& value,
                       const Variant& defaultValue = Variant()) override {
        if (value == defaultValue)
            mValues.erase(name);
        else
            mValues[name] = value;
    }
    /// Whether a value is stored under `name` (letter case ignored).
    bool contains(const std::string& name) const { return mValues.count(name) != 0; }
    /// Number of stored values.
    std::size_t size() const noexcept { return mValues.size(); }
    /// The stored values by name.
    const std::map<std::string, Variant, LessIgnoreCase>& values() const noexcept { return mValues; }

private:
    std::map<std::string, Variant, LessIgnoreCase> mValues;
};

} // namespace tyr
