/*
 * Builds the view's toolbar of four checkable region-type buttons and turns Qt mouse events on the
 * bar and its buttons into notifications in the host's conventions. The constructor adds each
 * button through addKeyedButton, which names the action and its button widget after the key,
 * forwards the action's trigger as ButtonClick with that key, and puts the toolbar's own event
 * filter on the button. eventFilter watches the bar and every button, maps positions into bar
 * coordinates in twips, and raises MouseDown, MouseMove and MouseUp. mPressedOnBar links a press
 * to its release so that Click fires only for both on the bar itself. button, setPressed and
 * isPressed find buttons by scanning the actions for the key as object name.
 */
#include "imaging/view/ViewToolbar.h"

#include <QAction>
#include <QMouseEvent>
#include <QPixmap>
#include <QToolButton>

#include "imaging/view/ToolbarIcons.h"

namespace tyrImaging {

// Each held Qt button sets its own bit, so left and middle together give 1 | 4 = 5.
int16_t hostButtons(Qt::MouseButtons buttons) {
    int16_t b = 0;
    if (buttons & Qt::LeftButton) b |= 1;
    if (buttons & Qt::RightButton) b |= 2;
    if (buttons & Qt::MiddleButton) b |= 4;
    return b;
}

int16_t hostShift(Qt::KeyboardModifiers modifiers) {
    int16_t s = 0;
    if (modifiers & Qt::ShiftModifier) s |= 1;
    if (modifiers & Qt::ControlModifier) s |= 2;
    if (modifiers & Qt::AltModifier) s |= 4;
    return s;
}

// The order of the addKeyedButton calls sets the buttons' order on the bar; the picture numbers do
// not follow that order.
ViewToolbar::ViewToolbar(QWidget* parent) : QToolBar(parent) {
    setObjectName(QStringLiteral("tbar"));
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(kToolbarPictureSize, kToolbarPictureSize));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    addKeyedButton("point", "Add Point", 2);
    addKeyedButton("box", "Add Box", 1);
    addKeyedButton("line", "Add Line", 3);
    addKeyedButton("circle", "Add Circle", 4);
    // Filtering the bar itself lets presses on empty parts of the bar reach eventFilter with
    // watched equal to this.
    installEventFilter(this);
}

void ViewToolbar::addKeyedButton(const char* key, const char* toolTip, int picture) {
    QAction* action = addAction(QIcon(QPixmap::fromImage(toolbarPicture(picture))), QString::fromLatin1(toolTip));
    action->setObjectName(QString::fromLatin1(key));
    action->setToolTip(QString::fromLatin1(toolTip));
    action->setCheckable(true);
    // The key is copied into a string so the lambda keeps its own value for as long as the
    // connection lasts.
    const std::string k = key;
    connect(action, &QAction::triggered, this, [this, k] {
        std::string clicked = k;
        ButtonClick.raise(clicked);
    });
    // The tool button made for the action also gets the filter, so presses on buttons raise the
    // mouse notifications too.
    if (QWidget* w = widgetForAction(action)) {
        w->setObjectName(QString::fromLatin1(key));
        w->installEventFilter(this);
    }
}

// Only the first action with a matching name counts, and the result is null if its widget is not a
// QToolButton.
QToolButton* ViewToolbar::button(const std::string& key) const {
    for (QAction* action : actions())
        if (action->objectName().toStdString() == key) return qobject_cast<QToolButton*>(widgetForAction(action));
    return nullptr;
}

// Every action with a matching name is set, not only the first.
void ViewToolbar::setPressed(const std::string& key, bool pressed) {
    for (QAction* action : actions())
        if (action->objectName().toStdString() == key) action->setChecked(pressed);
}

bool ViewToolbar::isPressed(const std::string& key) const {
    for (QAction* action : actions())
        if (action->objectName().toStdString() == key) return action->isChecked();
    return false;
}

bool ViewToolbar::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonDblClick)
        return QToolBar::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return QToolBar::eventFilter(watched, event);
    auto* me = static_cast<QMouseEvent*>(event);
    const bool onBar = widget == this;
    // Button positions are mapped into bar coordinates, so every notification measures from the
    // bar's top-left corner.
    const QPointF pos = onBar ? me->position() : widget->mapTo(this, me->position());
    // A twip is 1/1440 inch. For example, 48 px at 96 dpi gives 48 * 1440 / 96 = 720.
    float x = static_cast<float>(pos.x() * 1440.0 / logicalDpiX());
    float y = static_cast<float>(pos.y() * 1440.0 / logicalDpiY());
    int16_t shift = hostShift(me->modifiers());
    switch (type) {
    case QEvent::MouseButtonPress: {
        // A press or release reports the one button that changed (button()); a move reports every
        // button held (buttons()).
        int16_t b = hostButtons(me->button());
        mPressedOnBar = onBar;
        MouseDown.raise(b, shift, x, y);
        break;
    }
    case QEvent::MouseMove: {
        int16_t b = hostButtons(me->buttons());
        MouseMove.raise(b, shift, x, y);
        break;
    }
    case QEvent::MouseButtonRelease: {
        int16_t b = hostButtons(me->button());
        MouseUp.raise(b, shift, x, y);
        // A press on a button clears mPressedOnBar, so a press on a button followed by a release
        // on the bar is no click. The flag is cleared on every release.
        const bool click = onBar && mPressedOnBar && rect().contains(me->position().toPoint());
        mPressedOnBar = false;
        if (click) Click.raise();
        break;
    }
    case QEvent::MouseButtonDblClick:
        if (onBar) DblClick.raise();
        break;
    default: break;
    }
    // The event always goes on to the base filter, so the buttons still check and trigger as
    // usual.
    return QToolBar::eventFilter(watched, event);
}

} // namespace tyrImaging
