/*
 * Implements the picture box: drawing calls paint into a backing image, and paintEvent copies that
 * image onto the widget. Each call that touches the image first runs syncBacking, which resizes
 * the image to the widget while keeping its drawing at the top-left. Coordinates given to Line,
 * Box and Circle go through toPixels, which maps them with the rectangle last set by Scale. Mouse
 * press and release together decide when clicked is emitted.
 */
#include "examples/PictureBox.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <functional>

namespace tyrSwitchBoard {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    // The backing image covers the whole widget, so Qt need not erase the background before
    // painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The image starts at 1 by 1 and grows to the widget's size on first use.
    mImage = QImage(QSize(1, 1), QImage::Format_RGB32);
    mImage.fill(mBackColor);
}

void PictureBox::BackColor(const QColor& color) {
    mBackColor = color;
    Cls();
}

void PictureBox::Cls() {
    syncBacking();
    mImage.fill(mBackColor);
    update();
}

void PictureBox::Scale(double x1, double y1, double x2, double y2) {
    mLeft = x1;
    mTop = y1;
    // Width and height may be negative: a bottom value below the top value makes y grow upward.
    mWidth = x2 - x1;
    mHeight = y2 - y1;
    mUserScale = true;
}

QPointF PictureBox::toPixels(double x, double y) {
    syncBacking();
    // Before Scale is called, coordinates pass through as pixels.
    if (!mUserScale) return {x, y};
    const double w = mImage.width(), h = mImage.height();
    // With Scale(1, 255, 10, 0) on a 90 by 255 picture, (1, 0) maps to (0, 255), the bottom-left
    // corner; a zero extent maps every point to 0 on that axis.
    const double px = mWidth != 0 ? (x - mLeft) * w / mWidth : 0.0;
    const double py = mHeight != 0 ? (y - mTop) * h / mHeight : 0.0;
    return {px, py};
}

void PictureBox::draw(const std::function<void(QPainter&)>& paint) {
    syncBacking();
    {
        // The painter is scoped so it finishes with the image before update schedules the repaint.
        QPainter p(&mImage);
        p.setRenderHint(QPainter::Antialiasing, false);
        paint(p);
    }
    update();
}

void PictureBox::Line(double x1, double y1, double x2, double y2, const QColor& color) {
    const QPointF a = toPixels(x1, y1), b = toPixels(x2, y2);
    draw([&](QPainter& p) {
        // A pen width of 0 draws one-pixel lines whatever the painter's transform.
        p.setPen(QPen(color, 0));
        p.drawLine(a, b);
    });
}

void PictureBox::Box(double x1, double y1, double x2, double y2, const QColor& color) {
    const QPointF a = toPixels(x1, y1), b = toPixels(x2, y2);
    draw([&](QPainter& p) {
        p.setPen(QPen(color, 0));
        p.setBrush(Qt::NoBrush);
        // Normalising lets the corners be given in any order, which a negative scale produces.
        p.drawRect(QRectF(a, b).normalized());
    });
}

void PictureBox::Circle(double x, double y, double radius, const QColor& color) {
    const QPointF c = toPixels(x, y);
    syncBacking();
    // The radius follows the horizontal scale only, and its absolute value is taken so a reversed
    // x axis still gives a positive radius.
    const double r = std::abs(mUserScale && mWidth != 0 ? radius * mImage.width() / mWidth : radius);
    draw([&](QPainter& p) {
        p.setPen(QPen(color, 0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, r, r);
    });
}

void PictureBox::paintEvent(QPaintEvent*) {
    syncBacking();
    QPainter p(this);
    p.drawImage(0, 0, mImage);
}

void PictureBox::resizeEvent(QResizeEvent*) { syncBacking(); }

void PictureBox::syncBacking() {
    // A widget of zero size still keeps a 1 by 1 image.
    const QSize size = this->size().expandedTo(QSize(1, 1));
    if (size == mImage.size()) return;
    QImage bigger(size, QImage::Format_RGB32);
    // Growing fills the new area with the background colour; shrinking crops what falls outside.
    bigger.fill(mBackColor);
    {
        QPainter p(&bigger);
        p.drawImage(0, 0, mImage);
    }
    mImage = std::move(bigger);
}

void PictureBox::mousePressEvent(QMouseEvent* event) { mPressed = event->button() == Qt::LeftButton; }

void PictureBox::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs a left-button press and a left-button release inside the widget; releasing
    // outside cancels it.
    const bool click = mPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    mPressed = false;
    if (click) Q_EMIT clicked();
}

} // namespace tyrSwitchBoard
