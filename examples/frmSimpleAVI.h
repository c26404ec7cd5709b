#pragma once
// Ten seconds of video into an AVI file with the capture control.
#include <QLineEdit>
#include <QPushButton>

#include "examples/ExampleSupport.h"

namespace tyrSwitchBoard {

class frmSimpleAVI : public ExampleWindow {
    Q_OBJECT
public:
    explicit frmSimpleAVI(QWidget* parent = nullptr);
    ~frmSimpleAVI() override;

    void cmdStartCapture_Click();
    void cmdSize_Click();
    void cmdAdjust_Click();

    QWidget* pctToolbar = nullptr;
    QPushButton* cmdStartCapture = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* txtAVI = nullptr;
    QPushButton* cmdSize = nullptr;
    QPushButton* cmdAdjust = nullptr;
    tyrCamControls::tyrCamora* tyrCamora1 = nullptr;
};

} // namespace tyrSwitchBoard
