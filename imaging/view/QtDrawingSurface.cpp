/*
 * Implements the picture surface on Qt. Each drawing call turns its floating-point coordinates
 * into whole pixels, rasterises the shape into a Stroke of pixel points clipped to the backing
 * image, and plot combines each point with the pixel already there through the current raster
 * operation, then asks for a repaint of the touched rectangle. The device context writes into the
 * same backing image and is given shown and syncBacking as callbacks. paintEvent first lets a
 * pending Paint handler redraw into the freshly cleared image, then copies the image inside the
 * frame. Mouse and key events are translated into button, shift and key codes and raised on the
 * DrawingSurface events.
 */
#include "imaging/view/QtDrawingSurface.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <tyr/Nearest.h>

namespace tyrImaging {

// The pixels of one shape; every point lies inside the backing image, because each rasteriser
// clips before adding.
struct QtDrawingSurface::Stroke {
    std::vector<QPoint> points;
};

namespace {

// Surface coordinates far outside any image are clamped so that every step
// below stays within 64-bit arithmetic; nothing there is visible anyway.
constexpr double kFar = double(int64_t(1) << 40);

// NaN becomes 0, and clamping to plus or minus 2^40 keeps the differences and products taken later
// well inside 64-bit range.
int64_t toPixel(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(tyr::nearestValue(std::clamp(v, -kFar, kFar)));
}

// Dotted pens run three pixels on, three off, along each shape.
bool dotOn(int64_t index) {
    // The remainder keeps the sign of a negative index, so -1 gives -1, which is moved to 5 (off);
    // indexes 0 to 2 are on and 3 to 5 off.
    const int64_t m = index % 6;
    return (m < 0 ? m + 6 : m) < 3;
}

// Rounded quotient, halves away from zero, the same whichever sign the inputs have.
int64_t roundDiv(__int128 num, __int128 den) {
    const bool neg = (num < 0) != (den < 0);
    if (num < 0) num = -num;
    if (den < 0) den = -den;
    // Example: 5 / 2 gives (10 + 2) / 4 = 3, and -5 / 2 gives -3; 7 / 3 gives (14 + 3) / 6 = 2.
    // The 128-bit type keeps 2 * num from overflowing.
    const __int128 q = (2 * num + den) / (2 * den);
    return static_cast<int64_t>(neg ? -q : q);
}

// Collects a shape's visible pixels into out; when dotted, each pixel's index along the shape
// decides whether it is kept.
struct Raster {
    int width;
    int height;
    bool dotted;
    std::vector<QPoint>& out;

    bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    void put(int64_t x, int64_t y, int64_t index) {
        if (inside(x, y) && (!dotted || dotOn(index))) out.emplace_back(int(x), int(y));
    }

    // A segment including both end points; pixel i sits i steps along the
    // major axis. Only the steps that can reach the image are visited.
    void segment(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t indexBase = 0) {
        // With endpoints clamped to 2^40, dx and dy fit easily in 64 bits.
        const int64_t dx = x2 - x1, dy = y2 - y1;
        const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
        if (n == 0) {
            put(x1, y1, indexBase);
            return;
        }
        // lo and hi bound the steps visited; limit narrows them per axis so that a segment
        // starting far off the image costs only about its visible part.
        int64_t lo = 0, hi = n;
        auto limit = [&](int64_t start, int64_t delta, int extent) {
            if (delta == 0) return;
            // Steps i where start + i * delta / n lies in [-1, extent], widened by one.
            const double a = (-1.0 - double(start)) * double(n) / double(delta);
            const double b = (double(extent) - double(start)) * double(n) / double(delta);
            const double first = std::floor(std::min(a, b)) - 1, last = std::ceil(std::max(a, b)) + 1;
            // A first step beyond n leaves lo = n + 1, which makes the loop below empty.
            if (first > double(lo)) lo = first > double(n) ? n + 1 : int64_t(first);
            // Likewise a last step below 0 leaves hi = -1 and nothing is visited.
            if (last < double(hi)) hi = last < 0 ? -1 : int64_t(last);
        };
        limit(x1, dx, width);
        limit(y1, dy, height);
        for (int64_t i = lo; i <= hi; ++i)
            put(x1 + roundDiv(__int128(i) * dx, n), y1 + roundDiv(__int128(i) * dy, n), indexBase + i);
    }

    // The box outline, walked once around from the top-left corner so that no
    // pixel is visited twice (XOR would cancel it).
    void box(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
        // Corners may come in any order; the walk always starts at the top-left.
        const int64_t left = std::min(x1, x2), right = std::max(x1, x2);
        const int64_t top = std::min(y1, y2), bottom = std::max(y1, y2);
        const int64_t w = right - left, h = bottom - top;
        // A box with no width or no height is a single line; walking its four sides would put the
        // same pixels twice.
        if (w == 0 || h == 0) {
            segment(left, top, right, bottom);
            return;
        }
        auto run = [&](int64_t from, int64_t to, auto&& at) {
            for (int64_t v = from; v <= to; ++v) at(v);
        };
        // Clamping to one pixel beyond each edge keeps the loops short for huge boxes; -1 and
        // width themselves are outside, so put drops them.
        auto clampX = [&](int64_t v) { return std::clamp<int64_t>(v, -1, width); };
        auto clampY = [&](int64_t v) { return std::clamp<int64_t>(v, -1, height); };
        // The indices run on without a break around the box: top 0 to w, right w + 1 to w + h,
        // bottom up to 2w + h, left up to 2w + 2h - 1. Example: w = 3, h = 2 gives ten pixels,
        // indexed 0 to 9.
        run(clampX(left), clampX(right), [&](int64_t x) { put(x, top, x - left); });
        run(clampY(top + 1), clampY(bottom), [&](int64_t y) { put(right, y, w + (y - top)); });
        run(clampX(left), clampX(right - 1), [&](int64_t x) { put(x, bottom, w + h + (right - x)); });
        run(clampY(top + 1), clampY(bottom - 1), [&](int64_t y) { put(left, y, 2 * w + h + (bottom - y)); });
    }

    // Circle outline: every visible column and every visible row contributes
    // its crossing points, which leaves no gaps at any radius.
    static void circlePoints(int width, int height, int64_t cx, int64_t cy, int64_t r, std::vector<QPoint>& pts) {
        auto add = [&](int64_t x, int64_t y) {
            if (x >= 0 && y >= 0 && x < width && y < height) pts.emplace_back(int(x), int(y));
        };
        // A zero radius is the single centre pixel.
        if (r == 0) {
            add(cx, cy);
            return;
        }
        const double rr = double(r) * double(r);
        const int64_t x0 = std::max<int64_t>(cx - r, 0), x1 = std::min<int64_t>(cx + r, width - 1);
        for (int64_t x = x0; x <= x1; ++x) {
            const double d = double(x - cx);
            // Example: r = 5 and a column 3 from the centre gives dy = sqrt(25 - 9) = 4, so (cx ±
            // 3, cy ∓ 4) and (cx ± 3, cy ± 4). The row pass finds the steep parts that a column
            // pass alone would leave with gaps.
            const int64_t dy = std::llround(std::sqrt(std::max(0.0, rr - d * d)));
            add(x, cy - dy);
            add(x, cy + dy);
        }
        const int64_t y0 = std::max<int64_t>(cy - r, 0), y1 = std::min<int64_t>(cy + r, height - 1);
        for (int64_t y = y0; y <= y1; ++y) {
            const double d = double(y - cy);
            const int64_t dx = std::llround(std::sqrt(std::max(0.0, rr - d * d)));
            add(cx - dx, y);
            add(cx + dx, y);
        }
        // Both passes meet at the same pixels; sorting by row then column lets unique drop the
        // repeats, which XOR would otherwise cancel, and gives Circle an order to binary-search.
        std::sort(pts.begin(), pts.end(),
                  [](QPoint a, QPoint b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); });
        pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    }
};

// Must order points exactly like the sort in circlePoints, or the binary search in Circle misses
// ring pixels.
bool pointLess(QPoint a, QPoint b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); }

// GDI's sixteen binary raster operations of pen P on destination D.
uint32_t mix(int32_t mode, uint32_t p, uint32_t d) {
    switch (mode) {
    case 1: return 0;         // black
    case 2: return ~(p | d);  // not merge pen
    case 3: return d & ~p;    // mask not pen
    case 4: return ~p;        // not copy pen
    case 5: return p & ~d;    // mask pen not
    case 6: return ~d;        // not
    case 7: return p ^ d;     // xor pen
    case 8: return ~(p & d);  // not mask pen
    case 9: return p & d;     // mask pen
    case 10: return ~(p ^ d); // not xor pen
    case 11: return d;        // nop
    case 12: return d | ~p;   // merge not pen
    case 14: return p | ~d;   // merge pen not
    case 15: return p | d;    // merge pen
    case 16: return 0xFFFFFF; // white
    default: return p;        // copy pen
    }
}

// The one button whose state changed, for press and release.
int16_t buttonBit(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}

// Every button held, for moves.
int16_t buttonBits(Qt::MouseButtons b) {
    int16_t r = 0;
    if (b & Qt::LeftButton) r |= 1;
    if (b & Qt::RightButton) r |= 2;
    if (b & Qt::MiddleButton) r |= 4;
    return r;
}

int16_t shiftBits(Qt::KeyboardModifiers m) {
    int16_t r = 0;
    if (m & Qt::ShiftModifier) r |= 1;
    if (m & Qt::ControlModifier) r |= 2;
    if (m & Qt::AltModifier) r |= 4;
    return r;
}

// Virtual key codes as hosts of the toolkit know them.
int16_t keyCode(int key) {
    // Qt's codes for letters and digits are already their upper-case ASCII values; F1 to F24 are
    // numbered on from 0x70.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return int16_t(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return int16_t(0x70 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_CapsLock: return 0x14;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    // Anything else keeps its low 15 bits so it stays a non-negative int16_t.
    default: return int16_t(key & 0x7FFF);
    }
}

} // namespace

// The single-line box frame matches the default mBorderStyle of 1. The contents are covered by the
// backing image and QFrame draws the frame, so the widget paints opaquely.
QtDrawingSurface::QtDrawingSurface(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    mDC = std::make_unique<tyr::DeviceContext>(
        &mBacking, [this](int x, int y, int w, int h) { shown(QRect(x, y, w, h)); }, [this] { syncBacking(); });
    // Creates the first backing image at the current inner size and marks Paint as pending.
    syncBacking();
}

QtDrawingSurface::~QtDrawingSurface() = default;

// Delegated to the device context, which wraps mBacking.
int32_t QtDrawingSurface::hDC() const { return mDC->hDC(); }

// The window is named by the widget's address: unique while it lives and
// valid without creating a native window.
uintptr_t QtDrawingSurface::hWnd() const { return reinterpret_cast<uintptr_t>(static_cast<const QWidget*>(this)); }

QRgb QtDrawingSurface::resolveColor(tyr::Color color) const {
    // Ordinary colours are split into their red, green and blue parts; only system colours go
    // through the palette.
    if (!tyr::isSystemColor(color)) return qRgb(tyr::redOf(color), tyr::greenOf(color), tyr::blueOf(color));
    const QPalette& pal = palette();
    auto role = [&](QPalette::ColorRole r, QPalette::ColorGroup g = QPalette::Active) { return pal.color(g, r).rgb(); };
    // The low byte selects a system colour; each known one maps to an Active palette role (one to
    // the Disabled text), and the rest use tyr's fallback colour.
    switch (color & 0xFF) {
    case 0x01: return role(QPalette::Window);
    case 0x02: return role(QPalette::Highlight);
    case 0x04: return role(QPalette::Window);
    case 0x05: return role(QPalette::Base);
    case 0x06: return role(QPalette::Shadow);
    case 0x07: return role(QPalette::WindowText);
    case 0x08: return role(QPalette::Text);
    case 0x09: return role(QPalette::HighlightedText);
    case 0x0C: return role(QPalette::Dark);
    case 0x0D: return role(QPalette::Highlight);
    case 0x0E: return role(QPalette::HighlightedText);
    case 0x0F: return role(QPalette::Button);
    case 0x10: return role(QPalette::Dark);
    case 0x11: return role(QPalette::Text, QPalette::Disabled);
    case 0x12: return role(QPalette::ButtonText);
    case 0x14: return role(QPalette::Light);
    case 0x15: return role(QPalette::Shadow);
    case 0x16: return role(QPalette::Midlight);
    case 0x17: return role(QPalette::ToolTipText);
    case 0x18: return role(QPalette::ToolTipBase);
    default: {
        const tyr::Color c = tyr::systemColorFallback(color);
        return qRgb(tyr::redOf(c), tyr::greenOf(c), tyr::blueOf(c));
    }
    }
}

void QtDrawingSurface::BackColor(tyr::Color color) {
    mBackColor = color;
    // The drawing is cleared at once and Paint is raised on the next paint event so the owner
    // draws on the new background.
    clearBacking();
    mNeedsPaint = true;
    update();
}

void QtDrawingSurface::BorderStyle(int32_t style) {
    // Values other than 0 and 1 are ignored.
    if (style != 0 && style != 1) return;
    mBorderStyle = style;
    if (style == 0)
        setFrameStyle(QFrame::NoFrame);
    else
        setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    // Adding or removing the frame changes the inner size, so the backing image must follow.
    syncBacking();
    update();
}

// The contents rectangle excludes the frame: a 100-pixel-wide widget with the single-line border
// reports 98.
double QtDrawingSurface::ScaleWidth() const { return contentsRect().width(); }
double QtDrawingSurface::ScaleHeight() const { return contentsRect().height(); }

void QtDrawingSurface::syncBacking() {
    // expandedTo guards against a negative contents size when the widget is smaller than its
    // frame.
    const QSize inner = contentsRect().size().expandedTo(QSize(0, 0));
    // Nothing changes when the size already matches, unless the image is missing while the inner
    // area is not empty.
    if (mBacking.size() == inner && !(mBacking.isNull() && !inner.isEmpty())) return;
    // An empty inner area keeps a null image; plot then draws nothing.
    mBacking = inner.isEmpty() ? QImage() : QImage(inner, QImage::Format_RGB32);
    clearBacking();
    mNeedsPaint = true;
}

void QtDrawingSurface::clearBacking() {
    if (!mBacking.isNull()) mBacking.fill(QColor::fromRgb(resolveColor(mBackColor)));
}

void QtDrawingSurface::Cls() {
    syncBacking();
    clearBacking();
    update();
}

void QtDrawingSurface::raisePaint() {
    // Handlers draw onto a cleared background. mNeedsPaint is cleared before raising, so a paint
    // event during the handler does not raise Paint again.
    clearBacking();
    mNeedsPaint = false;
    // Sets mInPaint for the handler's duration and resets it even if the handler throws; while it
    // is set, shown does not schedule updates.
    struct Flag {
        bool& f;
        explicit Flag(bool& flag) : f(flag) { f = true; }
        ~Flag() { f = false; }
    } inPaint(mInPaint);
    Paint.raise();
}

void QtDrawingSurface::Refresh() {
    syncBacking();
    raisePaint();
    // repaint shows the new drawing immediately when visible; a hidden widget only queues an
    // update.
    if (isVisible())
        repaint();
    else
        update();
}

void QtDrawingSurface::shown(const QRect& area) {
    // area is in backing-image pixels; shifting by the contents origin gives widget coordinates,
    // skipping the frame.
    if (!mInPaint) update(area.translated(contentsRect().topLeft()));
}

void QtDrawingSurface::plot(const Stroke& stroke, QRgb color) {
    if (stroke.points.empty() || mBacking.isNull()) return;
    // Only the 24 colour bits take part; the alpha byte is forced to 0xFF when written back.
    const uint32_t pen = color & 0x00FFFFFFu;
    int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (QPoint p : stroke.points) {
        auto* row = reinterpret_cast<uint32_t*>(mBacking.scanLine(p.y()));
        const uint32_t dest = row[p.x()] & 0x00FFFFFFu;
        row[p.x()] = 0xFF000000u | (mix(mDrawMode, pen, dest) & 0x00FFFFFFu);
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    // Repaints only the bounding rectangle of the touched pixels.
    shown(QRect(QPoint(left, top), QPoint(right, bottom)));
}

// Fills go through the same draw mode as outlines.
void QtDrawingSurface::fill(const Stroke& stroke, QRgb color) { plot(stroke, color); }

void QtDrawingSurface::Line(double x1, double y1, double x2, double y2, LineShape shape,
                            std::optional<tyr::Color> color) {
    syncBacking();
    const QRgb pen = resolveColor(color.value_or(mForeColor));
    const int64_t ax = toPixel(x1), ay = toPixel(y1), bx = toPixel(x2), by = toPixel(y2);
    const int w = mBacking.width(), h = mBacking.height();

    // A filled box covers both corners inclusive, clipped to the image, and uses the stroke colour
    // regardless of DrawStyle and FillColor.
    if (shape == LineShape::BoxFill) {
        Stroke area;
        const int64_t l = std::max<int64_t>(std::min(ax, bx), 0), r = std::min<int64_t>(std::max(ax, bx), w - 1);
        const int64_t t = std::max<int64_t>(std::min(ay, by), 0), b = std::min<int64_t>(std::max(ay, by), h - 1);
        for (int64_t y = t; y <= b; ++y)
            for (int64_t x = l; x <= r; ++x) area.points.emplace_back(int(x), int(y));
        fill(area, pen);
        return;
    }

    Stroke outline;
    Raster raster{w, h, mDrawStyle == vbDot, outline.points};
    if (shape == LineShape::Segment) {
        raster.segment(ax, ay, bx, by);
    } else {
        // The interior exists only when the corners differ by at least 2 in both directions; it is
        // inset by one pixel so fill and outline never share a pixel, and the fill is applied
        // before the outline.
        if (!mFillTransparent && std::llabs(ax - bx) >= 2 && std::llabs(ay - by) >= 2) {
            Stroke inner;
            const int64_t l = std::max<int64_t>(std::min(ax, bx) + 1, 0),
                          r = std::min<int64_t>(std::max(ax, bx) - 1, w - 1);
            const int64_t t = std::max<int64_t>(std::min(ay, by) + 1, 0),
                          b = std::min<int64_t>(std::max(ay, by) - 1, h - 1);
            for (int64_t y = t; y <= b; ++y)
                for (int64_t x = l; x <= r; ++x) inner.points.emplace_back(int(x), int(y));
            fill(inner, resolveColor(mFillColor));
        }
        raster.box(ax, ay, bx, by);
    }
    plot(outline, pen);
}

void QtDrawingSurface::Circle(double x, double y, double radius, std::optional<tyr::Color> color) {
    syncBacking();
    const QRgb pen = resolveColor(color.value_or(mForeColor));
    const int64_t cx = toPixel(x), cy = toPixel(y);
    // A negative radius uses its magnitude; NaN gives radius 0.
    const int64_t r = toPixel(std::isnan(radius) ? 0.0 : std::fabs(radius));
    const int w = mBacking.width(), h = mBacking.height();

    std::vector<QPoint> ring;
    Raster::circlePoints(w, h, cx, cy, r, ring);

    // The fill takes, on each row, the pixels within floor(sqrt(r² − dy²)) of the centre and skips
    // every ring pixel, so an XOR fill and outline never touch the same pixel. Radius 0 gets no
    // fill.
    if (!mFillTransparent && r > 0) {
        Stroke inner;
        const double rr = double(r) * double(r);
        const int64_t y0 = std::max<int64_t>(cy - r, 0), y1 = std::min<int64_t>(cy + r, h - 1);
        for (int64_t py = y0; py <= y1; ++py) {
            const double dy = double(py - cy);
            const int64_t half = int64_t(std::floor(std::sqrt(std::max(0.0, rr - dy * dy))));
            const int64_t x0 = std::max<int64_t>(cx - half, 0), x1 = std::min<int64_t>(cx + half, w - 1);
            for (int64_t px = x0; px <= x1; ++px) {
                const QPoint p{int(px), int(py)};
                if (!std::binary_search(ring.begin(), ring.end(), p, pointLess)) inner.points.push_back(p);
            }
        }
        fill(inner, resolveColor(mFillColor));
    }

    Stroke outline;
    if (mDrawStyle == vbDot) {
        // The dot pattern follows the arc length, so it does not depend on
        // which part of the circle is visible.
        for (QPoint p : ring) {
            // Angle from 0 to 2π times r is the arc length in pixels. Example: r = 10 at a quarter
            // turn gives 15.7, floor 15, and 15 mod 6 = 3, so that pixel is off.
            double angle = std::atan2(double(p.y() - cy), double(p.x() - cx));
            if (angle < 0) angle += 2 * std::numbers::pi;
            if (dotOn(int64_t(std::floor(angle * double(r))))) outline.points.push_back(p);
        }
    } else {
        outline.points = std::move(ring);
    }
    plot(outline, pen);
}

void QtDrawingSurface::Move(double left, double top, double width, double height) {
    // Limits to plus or minus 2^24 so the values fit int; a negative width or height becomes 0.
    auto px = [](double v) { return int(std::clamp<int64_t>(toPixel(v), -(1 << 24), 1 << 24)); };
    setGeometry(px(left), px(top), std::max(0, px(width)), std::max(0, px(height)));
}

void QtDrawingSurface::paintEvent(QPaintEvent* event) {
    // QFrame draws the border; syncBacking then catches any size change before drawing.
    QFrame::paintEvent(event);
    syncBacking();
    if (mNeedsPaint) {
        // An error of a Paint handler cannot travel through the event loop;
        // whatever the handler drew before it is still shown.
        try {
            raisePaint();
        } catch (const std::exception&) {
        }
    }
    QPainter painter(this);
    // A null backing image draws nothing, leaving only the frame.
    painter.drawImage(contentsRect().topLeft(), mBacking);
}

void QtDrawingSurface::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    syncBacking();
}

void QtDrawingSurface::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Paint is raised on the next paint event, so the owner draws once the widget is visible.
    mNeedsPaint = true;
}

void QtDrawingSurface::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // A system background colour depends on the palette, so a palette change means clearing and
    // redrawing; other colours are unaffected.
    if (event->type() == QEvent::PaletteChange && tyr::isSystemColor(mBackColor)) {
        clearBacking();
        mNeedsPaint = true;
        update();
    }
}

void QtDrawingSurface::raiseMouse(tyr::Event<int16_t, int16_t, float, float>& ev, int16_t button, QMouseEvent* e) {
    // Positions are relative to the inner area, so (0, 0) is backing pixel (0, 0).
    const QPointF at = e->position() - QPointF(contentsRect().topLeft());
    int16_t shift = shiftBits(e->modifiers());
    float x = float(at.x()), y = float(at.y());
    ev.raise(button, shift, x, y);
}

void QtDrawingSurface::mousePressEvent(QMouseEvent* e) {
    mPressedInside = true;
    raiseMouse(MouseDown, buttonBit(e->button()), e);
}

void QtDrawingSurface::mouseMoveEvent(QMouseEvent* e) { raiseMouse(MouseMove, buttonBits(e->buttons()), e); }

void QtDrawingSurface::mouseReleaseEvent(QMouseEvent* e) {
    raiseMouse(MouseUp, buttonBit(e->button()), e);
    // A click is a press and release on the surface; the release that ends a
    // double click is not another click.
    const bool click = mPressedInside && !mSkipClick && rect().contains(e->position().toPoint());
    mPressedInside = false;
    mSkipClick = false;
    if (click) Click.raise();
}

void QtDrawingSurface::mouseDoubleClickEvent(QMouseEvent*) {
    mPressedInside = true;
    // The press that makes a double click sets mSkipClick, so its release raises MouseUp but not
    // Click.
    mSkipClick = true;
    DblClick.raise();
}

void QtDrawingSurface::keyPressEvent(QKeyEvent* e) {
    int16_t code = keyCode(e->key());
    int16_t shift = shiftBits(e->modifiers());
    KeyDown.raise(code, shift);
    const QString text = e->text();
    // Only the first character is reported, and only when its code is below 256.
    if (!text.isEmpty() && text.at(0).unicode() < 256) {
        int16_t ascii = int16_t(text.at(0).unicode());
        KeyPress.raise(ascii);
    }
}

void QtDrawingSurface::keyReleaseEvent(QKeyEvent* e) {
    // Auto-repeat releases are dropped, so a held key gives repeated KeyDown and one KeyUp.
    if (e->isAutoRepeat()) return;
    int16_t code = keyCode(e->key());
    int16_t shift = shiftBits(e->modifiers());
    KeyUp.raise(code, shift);
}

} // namespace tyrImaging
