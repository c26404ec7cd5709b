/*
 * Helpers shared by the example windows: parsing numbers out of text, writing image view settings
 * into a property bag, creating the image view and capture controls through the control registry,
 * and keeping the program-wide camera source. CreateCamora reads that source through CameraSource
 * and SlotOfSource, so CameraSource(const QString&) must be called before windows create their
 * cameras for it to take effect. The file also holds the folder helpers, the message box and the
 * base window that ignores Escape and centres itself.
 */
#include "examples/ExampleSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryFile>
#include <cmath>
#include <limits>

#include <tyr/ControlRegistry.h>
#include <tyr/Nearest.h>

namespace tyrSwitchBoard {

double Val(const QString& text) {
    // Characters outside Latin-1 become '?', which the scan treats as the end of the number.
    const QByteArray s = text.toLatin1();
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    // The sign belongs to the number, so the slice starts here, after the blanks.
    const qsizetype start = i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    // Counts digits on both sides of the point together, so "5.", ".5" and "5" all parse, while
    // "." or "-" alone give 0.
    qsizetype digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // Without a single digit there is no number, whatever follows.
    if (digits == 0) return 0.0;
    // The number ends before the exponent unless the exponent has digits: "1.5e" gives 1.5,
    // "2E+3x" gives 2000.
    qsizetype end = i;
    if (i < n && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        qsizetype j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        qsizetype expDigits = 0;
        while (j < n && s[j] >= '0' && s[j] <= '9') ++j, ++expDigits;
        if (expDigits > 0) end = j;
    }
    // For " -12.5e3abc" the slice is "-12.5e3" and the result is -12500.
    QByteArray number = s.mid(start, end - start);
    // A 'd' or 'D' exponent is accepted as a synonym for 'e', so "1d2" becomes "1e2", that is 100.
    number.replace('d', 'e').replace('D', 'e');
    bool ok = false;
    const double v = number.toDouble(&ok);
    // A failed conversion or an overflow to infinity gives 0 rather than an error.
    return ok && std::isfinite(v) ? v : 0.0;
}

int32_t ValRounded(const QString& text) {
    const double v = Val(text);
    // The bounds are compared as doubles before rounding, so out-of-range text is clamped instead
    // of overflowing the conversion: "3e10" gives 2147483647 and "-3e10" gives -2147483648.
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    if (v <= lo) return std::numeric_limits<int32_t>::min();
    if (v >= hi) return std::numeric_limits<int32_t>::max();
    return tyr::nearest(v);
}

void ViewSettings::fill(tyr::MemoryPropertyBag& bag) const {
    using tyr::Variant;
    // Each key is written with the field's value and a second value passed as its default.
    bag.WriteProperty("backcolor", Variant(int32_t(backColor)), Variant(int32_t(tyr::colors::ButtonFace)));
    bag.WriteProperty("forecolor", Variant(int32_t(foreColor)), Variant(int32_t(tyr::colors::ButtonText)));
    bag.WriteProperty("defaultroitype", Variant(int32_t(defaultROIType)), Variant(int32_t(0)));
    bag.WriteProperty("showtoolbar", Variant(showToolbar), Variant(true));
    bag.WriteProperty("allowcreateroi", Variant(allowCreateROI), Variant(true));
    bag.WriteProperty("allowroimove", Variant(allowROIMove), Variant(true));
    bag.WriteProperty("allowroiremove", Variant(allowROIRemove), Variant(true));
    bag.WriteProperty("autoredraw", Variant(autoRedraw), Variant(true));
    bag.WriteProperty("highlightpixel", Variant(highlightPixel), Variant(false));
}

tyrImaging::tyrImageView* CreateImageView(QWidget* parent, const QString& name, const ViewSettings& settings) {
    // The control is made by its registered class name; a result that is not an image view,
    // including a null result, is deleted and reported by throwing, so callers never get a null
    // pointer.
    QWidget* widget = tyr::ControlRegistry::create("tyrImaging.tyrImageView", parent);
    auto* view = qobject_cast<tyrImaging::tyrImageView*>(widget);
    if (!view) {
        delete widget;
        throw tyr::InvalidProcedureCallError("tyrImaging.tyrImageView did not create an image view");
    }
    view->setObjectName(name);
    tyr::MemoryPropertyBag bag;
    settings.fill(bag);
    // Settings are loaded after naming, from a bag filled just for this call.
    view->ReadProperties(bag);
    return view;
}

tyrCamControls::tyrCamora* CreateCamora(QWidget* parent, const QString& name) {
    QWidget* widget = tyr::ControlRegistry::create("tyrCamControls.tyrCamora", parent);
    auto* camora = qobject_cast<tyrCamControls::tyrCamora*>(widget);
    if (!camora) {
        delete widget;
        throw tyr::InvalidProcedureCallError("tyrCamControls.tyrCamora did not create a capture control");
    }
    camora->setObjectName(name);
    // Properties are read before the source is applied below, so the source replaces the device
    // those defaults select.
    tyr::MemoryPropertyBag bag; // every setting at its default
    camora->ReadProperties(bag);
    // The one place the program's source reaches the examples' cameras.
    if (const auto slot = SlotOfSource(CameraSource()))
        camora->DeviceID(*slot);
    else if (!CameraSource().isEmpty())
        camora->SourceName(CameraSource().toStdString());
    return camora;
}

namespace {
QString& sourceSetting() {
    // A function-local static, created on first use, holds the one source every example shares.
    static QString source;
    return source;
}
} // namespace

void CameraSource(const QString& source) { sourceSetting() = source; }

QString CameraSource() { return sourceSetting(); }

std::optional<int16_t> SlotOfSource(const QString& source) {
    // Surrounding blanks are ignored, so " 3 " selects slot 3.
    const QString text = source.trimmed();
    // Only a single digit counts as a slot number; "12" falls through to the device path search.
    if (text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9'))
        return int16_t(text[0].unicode() - '0');
    // "testpattern" is never looked up as a path; without a test pattern slot it names no slot.
    if (text == QLatin1String("testpattern")) {
        if (const auto slot = tyrCamControls::DeviceList::testPatternSlot()) return int16_t(*slot);
        return std::nullopt;
    }
    // Empty text is rejected before the device list is read.
    if (text.isEmpty()) return std::nullopt;
    // Paths are compared exactly, after trimming only the source; when two devices share a path,
    // the first listed wins.
    for (const auto& device : tyrCamControls::DeviceList::list())
        if (QString::fromStdString(device.path) == text) return int16_t(device.index);
    return std::nullopt;
}

void ShowInformation(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    // exec blocks until the user dismisses the box.
    box.exec();
}

QString ProgramFolder() {
    const QString dir = QCoreApplication::applicationDirPath();
    // When the application directory is unknown, the working directory stands in.
    return dir.isEmpty() ? QDir::currentPath() : dir;
}

bool FolderWritable(const QString& folder) {
    // Permission bits do not tell about read-only mounts; trying does.
    if (!QFileInfo(folder).isDir()) return false;
    // QTemporaryFile replaces the XXXXXX with a unique name and deletes the file when the probe
    // goes out of scope, so the check leaves nothing behind.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".tyr-write-probe-XXXXXX")));
    return probe.open();
}

ExampleWindow::ExampleWindow(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags ? flags
                            : Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                  Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {}

void ExampleWindow::keyPressEvent(QKeyEvent* event) {
    // QDialog closes itself on Escape; ignoring the key here keeps the window open and lets the
    // event go to the parent.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ExampleWindow::centreOnScreen(QSize size) {
    resize(size);
    // Without a primary screen the window is only resized.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The window's centre meets the centre of the available area, the part of the screen not
        // covered by task bars.
        move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

void ExampleWindow::centreOnOwner(QSize size) {
    resize(size);
    if (const QWidget* owner = parentWidget()) {
        // The owner's top-level window is used, so a window owned by a child widget still centres
        // on the whole owner: an owner at (100, 100) sized 800 by 600 has centre (499, 399), and a
        // 400 by 300 window moves to (299, 249).
        const QRect frame = owner->window()->geometry();
        move(frame.center() - QPoint(size.width() / 2, size.height() / 2));
    } else {
        centreOnScreen(size);
    }
}

void SetLabelColors(QLabel* label, QColor text, QColor background) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, text);
    // An invalid colour, the default, turns background filling off so the label shows its parent
    // through it.
    if (background.isValid()) {
        p.setColor(QPalette::Window, background);
        label->setAutoFillBackground(true);
    } else {
        label->setAutoFillBackground(false);
    }
    label->setPalette(p);
}

} // namespace tyrSwitchBoard
