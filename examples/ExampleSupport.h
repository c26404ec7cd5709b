#pragma once
// What every example window shares: placing the controls by class name with
// their saved settings, reading numbers out of text boxes, and the message box.
#include <QDialog>
#include <QLabel>
#include <QString>
#include <cstdint>
#include <optional>

#include <tyr/MemoryPropertyBag.h>
#include <tyr/tyrCapLib.h>
#include <tyr/tyrImaging.h>

class QWidget;

namespace tyrSwitchBoard {

// The program's title; message boxes carry it.
inline constexpr const char* kProgramTitle = "CamoraExamples";

// The leading number of a text, as a reader of the text would take it:
// leading blanks, a sign, digits with an optional decimal point and exponent;
// whatever follows is ignored. 0 when the text does not start with a number.
double Val(const QString& text);
// Val rounded to the nearest integer (halves to even), held in the 32-bit range.
int32_t ValRounded(const QString& text);

// Saved settings of an image view, written the way a host stores them (lower
// case keys; the view matches keys regardless of case).
struct ViewSettings {
    tyr::Color backColor = tyr::colors::ButtonFace;
    tyr::Color foreColor = tyr::colors::ButtonText;
    tyrImaging::tyrImgROIType defaultROIType = tyrImaging::tyrImgROITPoint;
    bool showToolbar = true;
    bool allowCreateROI = true;
    bool allowROIMove = true;
    bool allowROIRemove = true;
    bool autoRedraw = true;
    bool highlightPixel = false;

    void fill(tyr::MemoryPropertyBag& bag) const;
};

// Creates "tyrImaging.tyrImageView" on `parent`, names it and loads `settings`.
tyrImaging::tyrImageView* CreateImageView(QWidget* parent, const QString& name, const ViewSettings& settings);
// Creates "tyrCamControls.tyrCamora" on `parent`, names it and loads a new
// instance's saved settings (toolbar shown, device 0, save to file), on the
// slot of CameraSource() when it names one, otherwise opening CameraSource()
// itself (a file, a folder, a URL) when one is set.
tyrCamControls::tyrCamora* CreateCamora(QWidget* parent, const QString& name);

// The source every example opens its camera on (tyrSwitchBoard --source);
// empty for each camera's own device slot. CreateCamora applies it.
void CameraSource(const QString& source);
QString CameraSource();
// The device slot a source names: a slot number "0" to "9", "testpattern", or
// the path a listed device is known by; none for anything else (a file, a
// folder, a URL), which the camera control opens by name instead.
std::optional<int16_t> SlotOfSource(const QString& source);

// A modal message box with the information icon.
void ShowInformation(QWidget* parent, const QString& title, const QString& text);

// Where the program lives; the detector and the regions example write files there.
QString ProgramFolder();
// Whether a new file can be created in `folder`.
bool FolderWritable(const QString& folder);

// The window every example derives from: a top-level window owned by the
// switchboard, with minimise and maximise boxes, that Escape does not close.
class ExampleWindow : public QDialog {
    Q_OBJECT
public:
    explicit ExampleWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Runs a handler of a widget event. The example program reports nothing:
    // an error raised inside leaves the window as it was.
    template <class F>
    static void guarded(F&& handler) noexcept {
        try {
            handler();
        } catch (...) {
        }
    }
    // Places the window's client area of `size` in the middle of the screen.
    void centreOnScreen(QSize size);
    // Places it in the middle of its owner.
    void centreOnOwner(QSize size);
};

// A label with a solid background (or transparent) and a text colour.
void SetLabelColors(QLabel* label, QColor text, QColor background = QColor());

} // namespace tyrSwitchBoard
