/*
 * Declares the find window. Its click handlers are bound in the constructor, and its widgets are
 * public members created there. The BoxTemplate sits in an optional so it is built only after the
 * working view exists. The two connections route camera frames and region-adding requests to that
 * template.
 */
#pragma once
// Learns one sub-image from a box region and finds it again in a new frame.
#include <QPushButton>
#include <optional>

#include "examples/BoxTemplate.h"
#include "examples/ExampleSupport.h"

namespace tyrSwitchBoard {

class frmFind : public ExampleWindow {
    Q_OBJECT
public:
    explicit frmFind(QWidget* parent = nullptr);
    ~frmFind() override;

    void cmdSnapShot_Click();
    void cmdSize_Click();
    void cmdAdjust_Click();
    void cmdLearn_Click();
    void cmdFind_Click();
    void tyrImageView1_ROIUserAddBegin(bool& Cancel);
    void tyrCamora1_AcquiredVideo(tyr::Variant& vVideoData, int32_t& lImageHeight, int32_t& lImageWidth,
                                  int32_t& lBitsPerPixel, tyr::Variant& vPaletteArray);

    QWidget* pctToolbar = nullptr;
    QPushButton* cmdSnapShot = nullptr;
    QPushButton* cmdSize = nullptr;
    QPushButton* cmdAdjust = nullptr;
    tyrCamControls::tyrCamora* tyrCamora1 = nullptr;
    QWidget* pctLeft = nullptr;
    QPushButton* cmdFind = nullptr;
    QLabel* lblReport = nullptr;
    QPushButton* cmdLearn = nullptr;
    QLabel* Label1 = nullptr;
    tyrImaging::tyrImageView* tyrImageView2 = nullptr;
    tyrImaging::tyrImageView* tyrImageView1 = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::optional<BoxTemplate> mBoxes;
    tyr::Connection mAcquiredVideo, mAddBegin;
};

} // namespace tyrSwitchBoard
