#pragma once
// The simplest use of the capture control: preview, a still picture in the
// control's own video area, and a copy to the clipboard.
#include <QCheckBox>
#include <QPushButton>

#include "examples/ExampleSupport.h"

namespace tyrSwitchBoard {

class frmSimpleSnap : public ExampleWindow {
    Q_OBJECT
public:
    explicit frmSimpleSnap(QWidget* parent = nullptr);
    ~frmSimpleSnap() override;

    void cmdSnapShot_Click();
    void cmdCopy_Click();
    void chkPreview_Click();
    void cmdSize_Click();
    void cmdAdjust_Click();

    QWidget* pctToolbar = nullptr;
    QPushButton* cmdSnapShot = nullptr;
    QPushButton* cmdCopy = nullptr;
    QCheckBox* chkPreview = nullptr;
    QPushButton* cmdSize = nullptr;
    QPushButton* cmdAdjust = nullptr;
    tyrCamControls::tyrCamora* tyrCamora1 = nullptr;
};

} // namespace tyrSwitchBoard
