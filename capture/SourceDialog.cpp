/*
 * Builds the source dialog's widgets from the control list and sends each edit to the source at
 * once through the apply callback. mValues holds, for each id, the value the source has accepted,
 * and mOpenedWith the value at opening. change() pushes an edit; if the source refuses it, the
 * held value is shown again while mRestoring is set, so that redisplay is not applied a second
 * time. Defaults sets widgets and so runs through change(), while reject() applies mOpenedWith
 * directly for each id whose value moved.
 */
#include "capture/SourceDialog.h"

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
#include <algorithm>
#include <climits>

namespace tyrCamControls {

SourceDialog::SourceDialog(const QString& title, std::vector<SourceControl> controls, Apply apply, QWidget* parent)
    : QDialog(parent), mControls(std::move(controls)), mApply(std::move(apply)) {
    setWindowTitle(title);
    setModal(true);
    auto* form = new QFormLayout;

    for (const auto& c : mControls) {
        // Both maps start at the control's reported value; a later control with the same id
        // overwrites an earlier one.
        mValues[c.id] = c.value;
        mOpenedWith[c.id] = c.value;
        const QString key = QString::fromStdString(c.id);
        const QString label = QString::fromStdString(c.name);
        const std::string k = c.id;
        switch (c.type) {
        case SourceControl::Type::Boolean: {
            auto* box = new QCheckBox(label, this);
            box->setObjectName(key);
            box->setChecked(c.value != 0);
            box->setEnabled(!c.readOnly);
            // A checkbox reports its state to change() as 1 or 0. Its initial state is set before
            // this connection, so building the dialog applies nothing.
            connect(box, &QCheckBox::toggled, this, [this, k](bool on) { change(k, on ? 1 : 0); });
            form->addRow(box);
            break;
        }
        case SourceControl::Type::Menu: {
            auto* list = new QComboBox(this);
            list->setObjectName(key);
            for (const std::string& text : c.menuItems) list->addItem(QString::fromStdString(text));
            // Clamps the value into the list's index range: 5 with three entries selects 2, and an
            // empty menu gives 0.
            list->setCurrentIndex(int(std::clamp<int64_t>(c.value, 0, std::max<int64_t>(0, list->count() - 1))));
            list->setEnabled(!c.readOnly);
            connect(list, &QComboBox::currentIndexChanged, this, [this, k](int index) { change(k, index); });
            form->addRow(label + QLatin1Char(':'), list);
            break;
        }
        case SourceControl::Type::Integer: {
            auto* slider = new QSlider(Qt::Horizontal, this);
            slider->setObjectName(key + QStringLiteral("Slider"));
            auto* spin = new QSpinBox(this);
            spin->setObjectName(key);
            // Qt's widgets hold int; device ranges beyond it are clipped.
            const auto clip = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
            // A step of 0 or below becomes 1.
            const int step = clip(std::max<int64_t>(1, c.step));
            slider->setRange(clip(c.minimum), clip(c.maximum));
            slider->setSingleStep(step);
            slider->setValue(clip(c.value));
            slider->setEnabled(!c.readOnly);
            spin->setRange(clip(c.minimum), clip(c.maximum));
            spin->setSingleStep(step);
            spin->setValue(clip(c.value));
            spin->setEnabled(!c.readOnly);
            // Slider and spin box mirror each other. Only the spin box reaches change(), so one
            // drag applies each value once, and the loop ends because setting an unchanged value
            // emits nothing.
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
    // With no controls, the dialog shows only this note and its buttons.
    if (mControls.empty()) form->addRow(new QLabel(QStringLiteral("This source has no adjustable settings."), this));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    auto* defaults = buttons->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
    defaults->setObjectName(QStringLiteral("cmdDefaults"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Read-only controls are skipped. Each reset goes through its widget's signal, so every
    // default is applied to the source and may be refused like any other edit.
    connect(defaults, &QPushButton::clicked, this, [this] {
        for (const auto& c : mControls)
            if (!c.readOnly) show(c, c.defaultValue);
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void SourceDialog::change(const std::string& key, int64_t value) {
    // Ignores the signals raised while a refused value is being redisplayed.
    if (mRestoring) return;
    // Without a callback, every edit is simply recorded.
    if (mApply && !mApply(key, value)) {
        // The source kept its old value; show that instead of the refused one.
        mRestoring = true;
        for (const auto& c : mControls)
            if (c.id == key) show(c, mValues[key]);
        mRestoring = false;
        return;
    }
    // Recorded only once the source has taken it, so mValues always holds the accepted values.
    mValues[key] = value;
}

void SourceDialog::show(const SourceControl& control, int64_t value) {
    // Setting a widget runs change() through its signal, which applies the value.
    const QString key = QString::fromStdString(control.id);
    switch (control.type) {
    case SourceControl::Type::Boolean:
        // Widgets are found by the object name set in the constructor. For Integer this finds the
        // spin box, named by the id, rather than the slider, named id plus "Slider". Setting a
        // value the widget already shows emits no signal and so applies nothing.
        if (auto* box = findChild<QCheckBox*>(key)) box->setChecked(value != 0);
        break;
    case SourceControl::Type::Menu:
        if (auto* list = findChild<QComboBox*>(key))
            if (value >= 0 && value < list->count()) list->setCurrentIndex(int(value));
        break;
    case SourceControl::Type::Integer:
        if (auto* spin = findChild<QSpinBox*>(key)) spin->setValue(int(value));
        break;
    }
}

std::map<std::string, int64_t> SourceDialog::values() const { return mValues; }

void SourceDialog::reject() {
    // Only ids whose value moved are sent back. mValues changes only when the source takes the old
    // value, so values() after Cancel reports what the source holds.
    if (mApply)
        for (const auto& [key, value] : mOpenedWith)
            if (mValues[key] != value && mApply(key, value)) mValues[key] = value;
    QDialog::reject();
}

} // namespace tyrCamControls
