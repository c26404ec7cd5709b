#pragma once
// The modal source dialog, built from the controls a source describes: one
// widget per setting. Changes take effect while the dialog is open, so the user
// sees them in the preview; Cancel puts back the values the dialog opened with.
#include <QDialog>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "capture/core/Source.h"

namespace tyrCamControls {

class SourceDialog : public QDialog {
public:
    // `apply` is called with a control's id and new value; it answers whether
    // the source took the value.
    using Apply = std::function<bool(const std::string& id, int64_t value)>;

    // Widgets, by object name: each control's id (a QSpinBox with a QSlider
    // named id + "Slider", a QCheckBox, or a QComboBox whose entry index is
    // the value), "cmdDefaults" and the button box "buttons".
    SourceDialog(const QString& title, std::vector<SourceControl> controls, Apply apply, QWidget* parent = nullptr);

    // Current value of every control, by id.
    std::map<std::string, int64_t> values() const;

    void reject() override;

private:
    void change(const std::string& id, int64_t value);
    void show(const SourceControl& control, int64_t value);

    std::vector<SourceControl> mControls;
    Apply mApply;
    std::map<std::string, int64_t> mValues;
    std::map<std::string, int64_t> mOpenedWith;
    bool mRestoring = false;
};

} // namespace tyrCamControls
