#pragma once
// Controls are created by class name ("tyrImaging.tyrImageView"). A library
// registers its controls through its registration function; the umbrella
// headers call it when the host program starts, and the registry calls it
// itself (loading the library first) when a name of a known library is asked
// for before that. So creation by name works however the host was linked.
#include <functional>
#include <string>
#include <vector>

#include <tyr/Export.h>

class QWidget;

namespace tyr {

/// Makes a new control as a child of `parent`.
using ControlFactory = std::function<QWidget*(QWidget* parent)>;

/// The process-wide table of controls by class name: "tyrImaging.tyrImageView"
/// and "tyrCamControls.tyrCamora". Safe to use from any thread; the controls it
/// makes are widgets, made on the thread that owns `parent`.
class TYR_EXPORT ControlRegistry {
public:
    /// Registers (or replaces) the factory of `className`.
    static void add(const std::string& className, ControlFactory factory);
    /// A new control owned by `parent` (Qt ownership). Throws
    /// InvalidProcedureCallError ("Invalid class string: ...") for an unknown
    /// class name. Names match without regard to letter case. A name whose
    /// library ("tyrImaging", "tyrCamControls") has not registered yet loads
    /// and registers that library first.
    static QWidget* create(const std::string& className, QWidget* parent);
    /// Whether a control of that class name is registered (letter case
    /// ignored), after the same loading as create.
    static bool contains(const std::string& className);
    /// The registered class names.
    static std::vector<std::string> classNames();
};

} // namespace tyr
