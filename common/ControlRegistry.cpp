#include "common/ControlRegistry.h"

#include <map>

#include "common/CaseInsensitive.h"
#include "common/Error.h"

namespace tyr {

namespace {
std::map<std::string, ControlFactory, LessIgnoreCase>& factories() {
    static std::map<std::string, ControlFactory, LessIgnoreCase> map;
    return map;
}
} // namespace

void ControlRegistry::add(const std::string& className, ControlFactory factory) {
    factories()[className] = std::move(factory);
}

QWidget* ControlRegistry::create(const std::string& className, QWidget* parent) {
    auto it = factories().find(className);
    if (it == factories().end()) throw InvalidProcedureCallError("Invalid class string: " + className);
    return it->second(parent);
}

bool ControlRegistry::contains(const std::string& className) { return factories().count(className) != 0; }

std::vector<std::string> ControlRegistry::classNames() {
    std::vector<std::string> names;
    for (const auto& [name, f] : factories()) names.push_back(name);
    return names;
}

} // namespace tyr
