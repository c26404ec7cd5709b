#pragma once
#include <map>
#include <string>

#include "common/CaseInsensitive.h"
#include "common/PropertyBag.h"

namespace tyr {

/// A property bag held in memory, for hosts that keep settings themselves.
class MemoryPropertyBag : public PropertyBag {
public:
    Variant ReadProperty(const std::string& name, const Variant& defaultValue = Variant()) override {
        auto it = values_.find(name);
        return it == values_.end() ? defaultValue : it->second;
    }
    void WriteProperty(const std::string& name, const Variant& value, const Variant& defaultValue = Variant()) override {
        if (value == defaultValue)
            values_.erase(name);
        else
            values_[name] = value;
    }
    bool contains(const std::string& name) const { return values_.count(name) != 0; }
    std::size_t size() const noexcept { return values_.size(); }
    const std::map<std::string, Variant, LessIgnoreCase>& values() const noexcept { return values_; }

private:
    std::map<std::string, Variant, LessIgnoreCase> values_;
};

} // namespace tyr
