#pragma once
// Reads up to three digits: one sub-image is learned per digit, and each
// marked region is compared with all ten by mean squared error.
#include <QCheckBox>
#include <QPushButton>
#include <array>
#include <optional>

#include "examples/BoxTemplate.h"
#include "examples/ExampleSupport.h"

namespace tyrSwitchBoard {

class frmCharRec : public ExampleWindow {
    Q_OBJECT
public:
    explicit frmCharRec(QWidget* parent = nullptr);
    ~frmCharRec() override;

    void cmdSnapShot_Click();
    void cmdSize_Click();
    void cmdAdjust_Click();
    void cmdHelp_Click();
    void cmdEvaluateROI_Click(int index);
    void tyrImageView2_Click(int index);
    void tyrImageView1_ROIUserAddBegin(bool& Cancel);
    void tyrCamora1_AcquiredVideo(tyr::Variant& vVideoData, int32_t& lImageHeight, int32_t& lImageWidth,
                                  int32_t& lBitsPerPixel, tyr::Variant& vPaletteArray);

    QWidget* pctToolbar = nullptr;
    QPushButton* cmdSnapShot = nullptr;
    QPushButton* cmdSize = nullptr;
    QPushButton* cmdAdjust = nullptr;
    QCheckBox* chkAuto = nullptr;
    QPushButton* cmdHelp = nullptr;
    tyrCamControls::tyrCamora* tyrCamora1 = nullptr;
    QWidget* pctLeft = nullptr;
    QLabel* lblReport = nullptr;
    std::array<tyrImaging::tyrImageView*, 10> tyrImageView2{};
    std::array<QPushButton*, 3> cmdEvaluateROI{};
    tyrImaging::tyrImageView* tyrImageView1 = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Compares region n of the working view with every learned digit; the best
    // match goes to digit, one line per compared digit to report.
    void EvaluateRegion(int32_t n, int32_t& digit, QString& report);

    std::optional<BoxTemplate> mBoxes;
    tyr::Connection mAcquiredVideo, mAddBegin;
    std::array<tyr::Connection, 10> mLearnClicks;
};

} // namespace tyrSwitchBoard
