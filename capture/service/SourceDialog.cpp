/*
 * Builds a modal dialog of a source's settings from a list of SourceControl: a checkbox, a combo
 * box or a slider paired with a spin box for each control, plus OK, Cancel and Defaults. Every
 * widget change goes through change(), which passes the value to the apply callback at once and
 * records it in mValues only when the source takes it. A refused value sends the widget back to
 * the last accepted one, and mRestoring keeps that reset from being applied again. mOpenedWith
 * holds the values at opening, which reject() sends back on Cancel.
 */
#include "capture/service/SourceDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tyrCamControls::service {

SourceDialog::SourceDialog(const QString& title, std::vector<SourceControl> controls, Apply apply, QWidget* parent)
    : QDialog(parent), mControls(std::move(controls)), mApply(std::move(apply)) {
    setWindowTitle(title);
    setModal(true);
    auto* form = new QFormLayout;

    // Each widget gets its value before its signal is connected, so building the dialog applies
    // nothing to the source.
    for (const auto& c : mControls) {
        mValues[c.key] = c.value;
        mOpenedWith[c.key] = c.value;
        const QString key = QString::fromStdString(c.key);
        const QString label = QString::fromStdString(c.label);
        const std::string k = c.key;
        switch (c.kind) {
        case SourceControl::Kind::Boolean: {
            auto* box = new QCheckBox(label, this);
            box->setObjectName(key);
            box->setChecked(c.value != 0);
            box->setEnabled(!c.readOnly);
            connect(box, &QCheckBox::toggled, this, [this, k](bool on) { change(k, on ? 1 : 0); });
            form->addRow(box);
            break;
        }
        case SourceControl::Kind::Menu: {
            auto* list = new QComboBox(this);
            list->setObjectName(key);
            for (const auto& [v, text] : c.menu) list->addItem(QString::fromStdString(text), v);
            // findData gives -1 when the current value is not among the menu entries; the first
            // entry is then shown, though mValues keeps the unlisted value.
            list->setCurrentIndex(std::max(0, list->findData(c.value)));
            list->setEnabled(!c.readOnly);
            connect(list, &QComboBox::currentIndexChanged, this,
                    [this, k, list](int) { change(k, list->currentData().toInt()); });
            form->addRow(label + QLatin1Char(':'), list);
            break;
        }
        case SourceControl::Kind::Integer: {
            auto* slider = new QSlider(Qt::Horizontal, this);
            slider->setObjectName(key + QStringLiteral("Slider"));
            auto* spin = new QSpinBox(this);
            spin->setObjectName(key);
            slider->setRange(c.minimum, c.maximum);
            // A step of zero or below becomes 1 for both widgets.
            slider->setSingleStep(std::max(1, c.step));
            slider->setValue(c.value);
            slider->setEnabled(!c.readOnly);
            spin->setRange(c.minimum, c.maximum);
            spin->setSingleStep(std::max(1, c.step));
            spin->setValue(c.value);
            spin->setEnabled(!c.readOnly);
            // Slider and spin box mirror each other, and only the spin box calls change(), so a
            // slider move is applied once; setting an equal value emits nothing, which ends the
            // loop.
            connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
            connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
            connect(spin, &QSpinBox::valueChanged, this, [this, k](int v) { change(k, v); });
            auto* row = new QHBoxLayout;
            row->addWidget(slider, 1);
            row->addWidget(spin);
            form->addRow(label + QLatin1Char(':'), row);
            break;
        }
        }
    }
    // An empty control list still gives a working dialog, with only this note and the buttons.
    if (mControls.empty()) form->addRow(new QLabel(QStringLiteral("This source has no adjustable settings."), this));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    auto* defaults = buttons->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
    defaults->setObjectName(QStringLiteral("cmdDefaults"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Read-only controls keep their values; each other widget is set to its default, and its
    // signal applies it, so a default the source refuses is put back like any other refused
    // change.
    connect(defaults, &QPushButton::clicked, this, [this] {
        for (const auto& c : mControls)
            if (!c.readOnly) show(c, c.defaultValue);
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Example: the source refuses 300 for a spin box that last held 200; mRestoring is set, show()
// puts 200 back, the spin box's signal reaches change(), which returns at once, so apply is not
// called for 200.
void SourceDialog::change(const std::string& key, int value) {
    if (mRestoring) return;
    if (mApply && !mApply(key, value)) {
        // The source kept its old value; show that instead of the refused one.
        mRestoring = true;
        for (const auto& c : mControls)
            if (c.key == key) show(c, mValues[key]);
        mRestoring = false;
        return;
    }
    mValues[key] = value;
}

// Only the widget is set here; a value equal to the widget's current one emits no signal and so
// applies nothing.
void SourceDialog::show(const SourceControl& control, int value) {
    // Setting a widget runs change() through its signal, which applies the value.
    const QString key = QString::fromStdString(control.key);
    switch (control.kind) {
    case SourceControl::Kind::Boolean:
        if (auto* box = findChild<QCheckBox*>(key)) box->setChecked(value != 0);
        break;
    case SourceControl::Kind::Menu:
        // A value missing from the menu leaves the combo box unchanged.
        if (auto* list = findChild<QComboBox*>(key))
            if (const int i = list->findData(value); i >= 0) list->setCurrentIndex(i);
        break;
    case SourceControl::Kind::Integer:
        // The spin box's signal moves the slider too.
        if (auto* spin = findChild<QSpinBox*>(key)) spin->setValue(value);
        break;
    }
}

// A copy of the last values the source took.
std::map<std::string, int> SourceDialog::values() const { return mValues; }

// Only values that differ from the opening ones are sent back, and mValues follows only those the
// source takes, so values() after Cancel tells what the source holds; the widgets are left as they
// were.
void SourceDialog::reject() {
    if (mApply)
        for (const auto& [key, value] : mOpenedWith)
            if (mValues[key] != value && mApply(key, value)) mValues[key] = value;
    QDialog::reject();
}

} // namespace tyrCamControls::service
