#pragma once
// Controls are created by class name ("tyrImaging.tyrImageView"). Each library
// registers its controls when it is loaded.
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tyr {

/// Makes a new control as a child of `parent`.
using ControlFactory = std::function<QWidget*(QWidget* parent)>;

/// The process-wide table of controls by class name: "tyrImaging.tyrImageView"
/// and "tyrCamControls.tyrCamora" are there as soon as their library is loaded.
class ControlRegistry {
public:
    /// Registers (or replaces) the factory of `className`.
    static void add(const std::string& className, ControlFactory factory);
    /// A new control owned by `parent` (Qt ownership). Throws
    /// InvalidProcedureCallError for an unknown class name. Names match without
    /// regard to letter case.
    static QWidget* create(const std::string& className, QWidget* parent);
    /// Whether a control of that class name is registered (letter case ignored).
    static bool contains(const std::string& className);
    /// The registered class names.
    static std::vector<std::string> classNames();
};

/// Registers a control at library load: a static instance per control class.
struct ControlRegistration {
    /// Registers `factory` under `className`.
    ControlRegistration(const std::string& className, ControlFactory factory) {
        ControlRegistry::add(className, std::move(factory));
    }
};

} // namespace tyr
