#pragma once
// Regions of interest on a fixed test picture: the pixel under a point, the
// sub-image under a box, and the pixel profile along a line or a circle with
// its brightest pixel found and highlighted.
#include <QLabel>

#include "examples/ExampleSupport.h"
#include "examples/PictureBox.h"

namespace tyrSwitchBoard {

class frmRegions : public ExampleWindow {
    Q_OBJECT
public:
    explicit frmRegions(QWidget* parent = nullptr);

    void tyrImageView1_ROIUserAddBegin(bool& Cancel);
    void tyrImageView1_ROIUserAddEnd() { ShowRegionInfo(); }
    void tyrImageView1_ROIUserMoveEnd() { ShowRegionInfo(); }

    // The explanation shown for a region type (empty for an unknown type).
    static QString RegionTypeText(tyrImaging::tyrImgROIType type);

    QLabel* Label1 = nullptr;
    QLabel* Picture1 = nullptr;
    QLabel* Label3 = nullptr;
    tyrImaging::tyrImageView* tyrImageView2 = nullptr;
    QLabel* Label2 = nullptr;
    PictureBox* pctPlot = nullptr;
    QLabel* lblMax = nullptr;
    QLabel* Label4 = nullptr;
    tyrImaging::tyrImageView* tyrImageView1 = nullptr;
    QLabel* lblInfo = nullptr;

private:
    void LoadTestPicture();
    void ShowRegionInfo();

    tyr::Connection mAddBegin, mAddEnd, mMoveEnd;
};

} // namespace tyrSwitchBoard
