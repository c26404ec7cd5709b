#pragma once
// Controls are created by class name ("tyrImaging.tyrImageView"). Each library
// registers its controls when it is loaded.
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tyr {

using ControlFactory = std::function<QWidget*(QWidget* parent)>;

class ControlRegistry {
public:
    static void add(const std::string& className, ControlFactory factory);
    /// A new control owned by `parent` (Qt ownership). Throws
    /// InvalidProcedureCallError for an unknown class name. Names match without
    /// regard to letter case.
    static QWidget* create(const std::string& className, QWidget* parent);
    static bool contains(const std::string& className);
    static std::vector<std::string> classNames();
};

/// Registers a control at library load: a static instance per control class.
struct ControlRegistration {
    ControlRegistration(const std::string& className, ControlFactory factory) {
        ControlRegistry::add(className, std::move(factory));
    }
};

} // namespace tyr
