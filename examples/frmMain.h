#pragma once
// The image-processing bench: frames go into a view, the processing window
// applies the image object's operations to it, the histogram window plots it.
#include <QPointer>
#include <QPushButton>

#include "examples/ExampleSupport.h"

namespace tyrSwitchBoard {

class frmProcess;
class frmHistogram;

class frmMain : public ExampleWindow {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    void cmdSnapShot_Click();
    void cmdSize_Click();
    void cmdAdjust_Click();
    void cmdProcess_Click();
    void cmdHistogram_Click();
    void tyrCamora1_AcquiredVideo(tyr::Variant& vVideoData, int32_t& lImageHeight, int32_t& lImageWidth,
                                  int32_t& lBitsPerPixel, tyr::Variant& vPaletteArray);

    // The windows opened from here (null until opened, or once closed).
    frmProcess* processWindow() const;
    frmHistogram* histogramWindow() const;

    QWidget* pctToolbar = nullptr;
    QPushButton* cmdSnapShot = nullptr;
    QPushButton* cmdSize = nullptr;
    QPushButton* cmdAdjust = nullptr;
    QPushButton* cmdProcess = nullptr;
    QPushButton* cmdHistogram = nullptr;
    tyrCamControls::tyrCamora* tyrCamora1 = nullptr;
    tyrImaging::tyrImageView* tyrImageView1 = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<frmProcess> mProcess;
    QPointer<frmHistogram> mHistogram;
    tyr::Connection mAcquiredVideo;
};

} // namespace tyrSwitchBoard
