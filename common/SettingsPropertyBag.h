#pragma once
#include <memory>
#include <string>

#include <tyr/Export.h>
#include <tyr/PropertyBag.h>

class QSettings;
class QString;

namespace tyr {

/// A property bag kept in a settings file (INI format), so that a host can keep
/// a control instance's settings between runs. Each instance lives in its own
/// group of the file. Keys match without regard to letter case, whatever the
/// file holds; a value equal to its default is removed instead of stored.
///
/// Values are kept as text. Reading converts the text to the type of the
/// default when it can; otherwise the text itself comes back, and the caller's
/// conversion decides.
class TYR_EXPORT SettingsPropertyBag : public PropertyBag {
public:
    /// The bag of `group` in the file `fileName` (created when first written).
    explicit SettingsPropertyBag(const std::string& fileName, const std::string& group = {});
    ~SettingsPropertyBag() override;
    SettingsPropertyBag(const SettingsPropertyBag&) = delete;
    SettingsPropertyBag& operator=(const SettingsPropertyBag&) = delete;

    Variant ReadProperty(const std::string& name, const Variant& defaultValue = Variant()) override;
    /// Throws TypeMismatchError for an array other than a byte array.
    void WriteProperty(const std::string& name, const Variant& value, const Variant& defaultValue = Variant()) override;

    /// Writes pending changes to the file; false when the file cannot be written
    /// or could not be read as a settings file.
    bool sync();
    /// Whether a value is stored under `name` (letter case ignored).
    bool contains(const std::string& name) const;

private:
    /// The stored key that matches `name` regardless of case, or empty.
    QString storedKey(const std::string& name) const;

    std::unique_ptr<QSettings> mSettings;
};

} // namespace tyr
