#pragma once
// The drivers' modal source dialog: one widget per adjustable setting of the
// picture source. Changes take effect while the dialog is open, so the user
// sees them in the preview; Cancel puts back the values the dialog opened with.
#include <QDialog>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tyrCamControls::service {

struct SourceControl {
    enum class Kind { Integer, Boolean, Menu };
    std::string key; // object name of the control's widget
    std::string label;
    Kind kind = Kind::Integer;
    int minimum = 0;
    int maximum = 1;
    int step = 1;
    int defaultValue = 0;
    int value = 0;
    std::vector<std::pair<int, std::string>> menu; // value and text of each entry
    bool readOnly = false;
};

class SourceDialog : public QDialog {
public:
    // `apply` is called with a control's key and new value; it answers whether
    // the source took the value.
    using Apply = std::function<bool(const std::string& key, int value)>;

    // Widgets, by object name: each control's key (a QSpinBox with a QSlider
    // named key + "Slider", a QCheckBox or a QComboBox), "cmdDefaults" and the
    // button box "buttons".
    SourceDialog(const QString& title, std::vector<SourceControl> controls, Apply apply, QWidget* parent = nullptr);

    // Current value of every control, by key.
    std::map<std::string, int> values() const;

    void reject() override;

private:
    void change(const std::string& key, int value);
    void show(const SourceControl& control, int value);

    std::vector<SourceControl> mControls;
    Apply mApply;
    std::map<std::string, int> mValues;
    std::map<std::string, int> mOpenedWith;
    bool mRestoring = false;
};

} // namespace tyrCamControls::service
