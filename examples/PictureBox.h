#pragma once
// A picture box: a widget that keeps what is drawn on it in a backing image
// (so it survives repaints), draws in a user coordinate system set with
// Scale, and reports clicks.
#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>

namespace tyrSwitchBoard {

class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    QColor BackColor() const { return mBackColor; }
    void BackColor(const QColor& color);
    QColor ForeColor() const { return mForeColor; }
    void ForeColor(const QColor& color) { mForeColor = color; }

    // Fills the picture with the background colour.
    void Cls();
    // User coordinates: (x1, y1) at the top-left corner of the inner area,
    // (x2, y2) at the bottom-right. Until called, coordinates are pixels.
    void Scale(double x1, double y1, double x2, double y2);
    double ScaleLeft() const { return mLeft; }
    double ScaleTop() const { return mTop; }
    double ScaleWidth() const { return mWidth; }
    double ScaleHeight() const { return mHeight; }

    void Line(double x1, double y1, double x2, double y2, const QColor& color);
    // The outline of the box with corners (x1, y1) and (x2, y2).
    void Box(double x1, double y1, double x2, double y2, const QColor& color);
    // A circle whose radius is measured in horizontal units.
    void Circle(double x, double y, double radius, const QColor& color);

    // Pixel position of a point in user coordinates.
    QPointF toPixels(double x, double y);
    // What has been drawn, brought to the widget's size first (a hidden widget
    // gets no resize events).
    const QImage& image() {
        syncBacking();
        return mImage;
    }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void syncBacking();
    void draw(const std::function<void(class QPainter&)>& paint);

    QImage mImage;
    QColor mBackColor = Qt::white;
    QColor mForeColor = Qt::black;
    double mLeft = 0, mTop = 0, mWidth = 1, mHeight = 1;
    bool mUserScale = false;
    bool mPressed = false;
};

} // namespace tyrSwitchBoard
