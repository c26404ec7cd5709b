#pragma once
// The view's region-type toolbar: four checkable buttons identified by keys,
// with notifications in the host's conventions (mouse positions in twips,
// Button bit 1 left, bit 2 right, bit 4 middle; Shift bit 1 shift, 2 control,
// 4 alt).
#include <QToolBar>
#include <cstdint>
#include <string>

#include <tyr/Event.h>

class QToolButton;

namespace tyrImaging {

class ViewToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit ViewToolbar(QWidget* parent = nullptr);

    // The button with this key ("point", "box", "line", "circle"), or null.
    QToolButton* button(const std::string& key) const;
    // Pressed or released look of the button with this key; an unknown key
    // does nothing.
    void setPressed(const std::string& key, bool pressed);
    bool isPressed(const std::string& key) const;

    // A button was clicked: its key.
    tyr::Event<std::string> ButtonClick;
    // Clicks on the toolbar itself, away from its buttons.
    tyr::Event<> Click;
    tyr::Event<> DblClick;
    // Anywhere on the toolbar, buttons included: Button, Shift, x, y, with x
    // and y in twips from the toolbar's top-left corner.
    tyr::Event<int16_t, int16_t, float, float> MouseDown;
    tyr::Event<int16_t, int16_t, float, float> MouseMove;
    tyr::Event<int16_t, int16_t, float, float> MouseUp;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addKeyedButton(const char* key, const char* toolTip, int picture);

    bool mPressedOnBar = false;
};

// Host conventions for Qt's mouse buttons and keyboard modifiers.
int16_t hostButtons(Qt::MouseButtons buttons);
int16_t hostShift(Qt::KeyboardModifiers modifiers);

} // namespace tyrImaging
