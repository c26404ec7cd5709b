/*
 * Paints each toolbar picture on request into a transparent 16 x 16 premultiplied ARGB image with
 * a one-pixel black pen and no brush; the index picks the shape, and any index outside 1 to 4
 * gives a null image.
 */
#include "imaging/view/ToolbarIcons.h"

#include <QPainter>
#include <QPen>

namespace tyrImaging {

QImage toolbarPicture(int index) {
    if (index < 1 || index > 4) return {};
    QImage picture(kToolbarPictureSize, kToolbarPictureSize, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    QPen pen(Qt::black);
    pen.setWidth(1);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (index) {
    case 1: p.drawRect(2, 3, 11, 9); break;
    case 2:
        // Kept small so that it reads as a marker, not as a "close" glyph.
        p.drawLine(5, 5, 10, 10);
        p.drawLine(5, 10, 10, 5);
        break;
    case 3:
        // Without antialiasing the diagonal covers exactly one pixel per row.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.drawLine(1, 1, 14, 14);
        break;
    case 4:
        p.setRenderHint(QPainter::Antialiasing, true);
        // The half-pixel offsets place the one-pixel antialiased stroke on pixel centres.
        p.drawEllipse(QRectF(1.5, 3.5, 12.0, 9.0));
        break;
    }
    return picture;
}

} // namespace tyrImaging
