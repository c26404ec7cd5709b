#pragma once
// The drivers' modal format dialog: picture size, colour depth and frame rate,
// offering only the combinations the driver listed.
#include <QDialog>
#include <vector>

#include "capture/service/CaptureDriver.h"

class QComboBox;

namespace tyrCamControls::service {

class FormatDialog : public QDialog {
public:
    // Widgets, by object name: "lstSize", "lstDepth", "lstRate", and the
    // button box "buttons".
    FormatDialog(std::vector<VideoFormat> formats, const VideoFormat& current, QWidget* parent = nullptr);

    // The combination shown when the dialog closed (palette left empty).
    VideoFormat selectedFormat() const;

private:
    void fillDepthsAndRates();
    int selectedWidth() const;
    int selectedHeight() const;

    std::vector<VideoFormat> mFormats;
    QComboBox* mSize = nullptr;
    QComboBox* mDepth = nullptr;
    QComboBox* mRate = nullptr;
};

} // namespace tyrCamControls::service
