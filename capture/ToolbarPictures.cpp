/*
 * Paints the toolbar pictures into 16 x 16 transparent pixmaps with antialiasing off, so every
 * outline lands on whole pixels.
 */
#include "capture/ToolbarPictures.h"

#include <QPainter>

namespace tyrCamControls {

namespace {

QPixmap BlankPicture() {
    QPixmap pm(16, 16);
    // A new QPixmap's contents are undefined until it is filled.
    pm.fill(Qt::transparent);
    return pm;
}

} // namespace

QPixmap CameraPicture() {
    QPixmap pm = BlankPicture();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor outline(0x20, 0x20, 0x20);
    p.setPen(outline);
    p.setBrush(QColor(0x60, 0x60, 0x60));
    p.drawRect(5, 3, 5, 2);  // viewfinder hump
    p.drawRect(1, 5, 13, 8); // body
    p.setBrush(QColor(0xE0, 0xE0, 0xE0));
    p.drawEllipse(5, 6, 6, 6); // lens
    p.setBrush(QColor(0x30, 0x50, 0x90));
    p.drawEllipse(7, 8, 2, 2);
    // Without a pen the flash fills exactly its 2 x 1 pixels.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF0, 0xD0, 0x40));
    p.drawRect(2, 6, 2, 1); // flash
    return pm;
}

QPixmap CopyPicture() {
    QPixmap pm = BlankPicture();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    // With a one-pixel pen, an 8 x 10 rectangle covers 9 x 11 pixels, so the front page at (6, 5)
    // ends at (14, 15), inside the 16 x 16 picture.
    const auto page = [&p](int x, int y) {
        p.setPen(QColor(0x20, 0x20, 0x20));
        p.setBrush(Qt::white);
        p.drawRect(x, y, 8, 10);
        p.setPen(QColor(0x30, 0x50, 0x90));
        // Text lines fall on rows y+3, y+5 and y+7, each running from x+2 to x+6.
        for (int line = y + 3; line <= y + 8; line += 2) p.drawLine(x + 2, line, x + 6, line);
    };
    page(1, 1); // the original behind
    // Drawn second, so it covers the lower right of the page behind.
    page(6, 5); // its copy in front
    return pm;
}

} // namespace tyrCamControls
