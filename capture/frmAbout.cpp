/*
 * Builds the modal About dialog. MakerLogo() draws a 48-pixel logo in code, and the constructor
 * hands the product, notice, maker and version texts together with their widget object names to
 * tyr::AboutBox, which lays them out on the dialog. showEvent then centres the dialog on its
 * owner's window each time it is shown.
 */
#include "capture/frmAbout.h"

#include <QPainter>
#include <QPixmap>

#include "common/AboutBox.h"

namespace tyrCamControls {

namespace {

// The pixmap starts transparent, so only the disc and the arrow show and the corners take the
// dialog's background.
QPixmap MakerLogo() {
    QPixmap pm(48, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1F, 0x4E, 0x9A));
    // The disc is inset by 2 pixels on each side of the 48-pixel square, which leaves room for the
    // antialiased edge.
    p.drawEllipse(2, 2, 44, 44);
    // An arrow pointing up, the rune the toolkit is named after.
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // All three strokes start at (24, 12), the tip: one shaft down to y 38 and two barbs 10 pixels
    // out and down.
    p.drawLine(24, 12, 24, 38);
    p.drawLine(24, 12, 14, 22);
    p.drawLine(24, 12, 34, 22);
    return pm;
}

} // namespace

QString frmAbout::ProductName() { return QStringLiteral("tyrCamora"); }

// The flags give a tool window with only a title and a close button, and a size the user cannot
// change.
frmAbout::frmAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About ") + ProductName());
    setModal(true);

    // Each text is paired with an object name, and AboutBox gives the widget it creates that name,
    // so the widgets can be found by name.
    tyr::AboutBox box;
    box.product = {QStringLiteral("lblProduct"), ProductName() + QStringLiteral(" video capture control")};
    box.notice = {QStringLiteral("lblRights"),
                  QStringLiteral("Copyright (C) the tyr developers. All rights reserved.")};
    box.ruleName = QStringLiteral("shpRule");
    box.logoName = QStringLiteral("pctLogo");
    box.logo = MakerLogo();
    box.logoAlignment = Qt::AlignTop;
    box.maker = {QStringLiteral("lblMaker"), QStringLiteral("tyr machine vision")};
    box.makerFamily = QStringLiteral("Arial");
    box.location = {QStringLiteral("lblCity"), QStringLiteral("Linux edition")};
    // The version comes from qVersion(), so it shows the Qt library loaded at run time, not the
    // one the program was built against.
    box.web = {QStringLiteral("lblWeb"), QStringLiteral("Built with Qt ") + QString::fromLatin1(qVersion())};
    box.fill(*this);
}

// The base handler runs first, then the dialog is moved; this happens on every show, not only the
// first.
void frmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWidget* owner = parentWidget()) {
        // The centring uses the frame of the owner's top-level window, decorations included. An
        // owner that is a child widget therefore still centres the dialog on the whole window.
        const QRect ownerFrame = owner->window()->frameGeometry();
        QRect frame = frameGeometry();
        frame.moveCenter(ownerFrame.center());
        move(frame.topLeft());
    }
}

} // namespace tyrCamControls
