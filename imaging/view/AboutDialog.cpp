/*
 * Builds and places the image view's About window. The constructor sets tool-window flags, the
 * title and modality, then hands a tyr::AboutBox a set of (object name, text) pairs and a logo
 * painted in code, and lets the box fill this dialog. Each time the dialog is shown, showEvent
 * centres it: on its owner's top-level window when that is visible, otherwise on the available
 * area of the dialog's screen.
 */
#include "imaging/view/AboutDialog.h"

#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include "common/AboutBox.h"

namespace tyrImaging {

namespace {

// The logo: an eye-like lens over a grid, drawn so no picture file is needed.
QPixmap logoPicture() {
    // The lens, grid and frame below all use coordinates inside this 48 x 48 square.
    QPixmap logo(48, 48);
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0, 0, 160), 2));
    p.setBrush(QColor(220, 230, 255));
    p.drawRoundedRect(QRectF(3, 3, 42, 42), 6, 6);
    p.setPen(QPen(QColor(0, 0, 160), 1, Qt::DotLine));
    // Grid lines fall at 12, 21, 30 and 39, all inside the frame that spans 3 to 45.
    for (int i = 12; i < 42; i += 9) {
        p.drawLine(i, 5, i, 43);
        p.drawLine(5, i, 43, i);
    }
    p.setPen(QPen(QColor(200, 0, 0), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(24, 24), 11, 11);
    p.setBrush(QColor(200, 0, 0));
    p.drawEllipse(QPointF(24, 24), 3, 3);
    return logo;
}

} // namespace

AboutDialog::AboutDialog(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About tyrImageView"));
    setModal(true);

    tyr::AboutBox box;
    box.product = {QStringLiteral("lblProduct"),
                   QStringLiteral("tyrImaging image view control (tyrImageView) %1").arg(QStringLiteral("0.1"))};
    box.notice = {QStringLiteral("lblNotice"),
                  QStringLiteral("Shows an image with its regions of interest. All rights reserved.")};
    box.ruleName = QStringLiteral("linRule");
    box.logoName = QStringLiteral("imgLogo");
    box.logo = logoPicture();
    box.maker = {QStringLiteral("lblCompany"), QStringLiteral("The tyr developers")};
    box.location = {QStringLiteral("lblLocation"), QStringLiteral("Machine vision for Linux desktops")};
    box.web = {QStringLiteral("lblWeb"), QStringLiteral("See README.md in the tyr source tree")};
    box.fill(*this);
}

void AboutDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centring uses the owner's top-level window, not the owner widget itself, which may be a
    // small child.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QRect area;
    if (owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (const QScreen* s = screen())
        area = s->availableGeometry();
    // With no visible owner and no screen, area stays invalid and the dialog keeps the position
    // the system gave it.
    if (area.isValid()) {
        QRect frame = frameGeometry();
        // moveCenter keeps the frame's size and only shifts it.
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }
}

} // namespace tyrImaging
