#pragma once
// The modal format dialog of a source: picture size, colour depth and frame
// rate, offering only the combinations the source lists (its formats, and the
// frame intervals each one offers).
#include <QDialog>
#include <vector>

#include "capture/core/Source.h"

class QComboBox;

namespace tyrCamControls {

class FormatDialog : public QDialog {
public:
    // Widgets, by object name: "lstSize", "lstDepth", "lstRate", and the
    // button box "buttons".
    FormatDialog(std::vector<SourceFormat> formats, const SourceFormat& current, QWidget* parent = nullptr);

    // The combination shown when the dialog closed (palette left empty).
    SourceFormat selectedFormat() const;

private:
    void fillDepthsAndRates();
    int selectedWidth() const;
    int selectedHeight() const;

    std::vector<SourceFormat> mFormats;
    QComboBox* mSize = nullptr;
    QComboBox* mDepth = nullptr;
    QComboBox* mRate = nullptr;
};

} // namespace tyrCamControls
