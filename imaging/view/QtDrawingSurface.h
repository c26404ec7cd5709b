#pragma once
// The picture surface on Qt: a child widget that draws into a backing image
// (Format_RGB32) and shows it. Drawing is not retained: when the surface is
// shown, resized, refreshed or its background changes, the backing image is
// cleared to BackColor and Paint is raised so the owner draws everything
// again. Strokes are rasterised here, pixel by pixel, so that XOR drawing
// twice always restores the pixels and dotted pens look the same everywhere.
#include <QFrame>
#include <QImage>
#include <memory>

#include "imaging/view/DrawingSurface.h"
#include <tyr/DeviceContext.h>

namespace tyrImaging {

class QtDrawingSurface : public QFrame, public DrawingSurface {
    Q_OBJECT
public:
    explicit QtDrawingSurface(QWidget* parent = nullptr);
    ~QtDrawingSurface() override;

    int32_t hDC() const override;
    uintptr_t hWnd() const override;

    tyr::Color BackColor() const override { return mBackColor; }
    void BackColor(tyr::Color color) override;
    tyr::Color ForeColor() const override { return mForeColor; }
    void ForeColor(tyr::Color color) override { mForeColor = color; }
    int32_t BorderStyle() const override { return mBorderStyle; }
    void BorderStyle(int32_t style) override;
    double ScaleWidth() const override;
    double ScaleHeight() const override;
    int32_t DrawStyle() const override { return mDrawStyle; }
    void DrawStyle(int32_t style) override { mDrawStyle = style; }
    int32_t DrawMode() const override { return mDrawMode; }
    void DrawMode(int32_t mode) override { mDrawMode = mode; }
    void FillColor(tyr::Color color) override { mFillColor = color; }
    tyr::Color FillColor() const { return mFillColor; }
    bool FillTransparent() const override { return mFillTransparent; }
    void FillTransparent(bool transparent) override { mFillTransparent = transparent; }

    void Line(double x1, double y1, double x2, double y2, LineShape shape = LineShape::Segment,
              std::optional<tyr::Color> color = std::nullopt) override;
    void Circle(double x, double y, double radius, std::optional<tyr::Color> color = std::nullopt) override;
    void Move(double left, double top, double width, double height) override;

    // Clears the drawing to BackColor without raising Paint.
    void Cls();
    // Clears the drawing and raises Paint now, so the owner redraws at once.
    void Refresh();

    // The backing image everything is drawn into (inner size, Format_RGB32).
    // Brought to the current inner size first, even while the widget is hidden.
    const QImage& image() {
        syncBacking();
        return mBacking;
    }
    // A colour as shown: system colours (top bit set) resolved through the palette.
    QRgb resolveColor(tyr::Color color) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    struct Stroke;
    // Makes the backing image match the inner size; a new image starts cleared
    // and asks for Paint.
    void syncBacking();
    void clearBacking();
    void raisePaint();
    // Applies one shape's pixels in the current draw mode and shows the change.
    void plot(const Stroke& stroke, QRgb color);
    void fill(const Stroke& stroke, QRgb color);
    void shown(const QRect& area);
    void raiseMouse(tyr::Event<int16_t, int16_t, float, float>& event, int16_t button, QMouseEvent* e);

    QImage mBacking;
    std::unique_ptr<tyr::DeviceContext> mDC;
    tyr::Color mBackColor = 0xFFFFFF;
    tyr::Color mForeColor = 0x0000FF;
    tyr::Color mFillColor = 0x000000;
    int32_t mBorderStyle = 1;
    int32_t mDrawStyle = vbDot;
    int32_t mDrawMode = vbCopyPen;
    bool mFillTransparent = true;
    bool mNeedsPaint = true;
    bool mInPaint = false;
    bool mSkipClick = false;
    bool mPressedInside = false;
};

} // namespace tyrImaging
