#pragma once
// The processing tool window: applies one of seven operations of the image
// object to the image of a view.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <array>

#include "examples/ExampleSupport.h"

namespace tyrSwitchBoard {

class frmProcess : public ExampleWindow {
    Q_OBJECT
public:
    explicit frmProcess(QWidget* owner = nullptr);

    // The view whose image is processed.
    QPointer<tyrImaging::tyrImageView> tyrImg;

    void lstOperations_Click();
    void cmdOk_Click();

    QLabel* Label1 = nullptr;
    QComboBox* lstOperations = nullptr;
    QPushButton* cmdOk = nullptr;
    QCheckBox* chkThreshold = nullptr;
    QLineEdit* txtThreshold = nullptr;
    QLineEdit* txtThreshold2 = nullptr;
    QComboBox* lstColorConvert = nullptr;
    QWidget* pctCustom = nullptr;
    std::array<QLineEdit*, 10> txtCust{};

private:
    void ApplyCustomConvolution(bool useThreshold);
};

} // namespace tyrSwitchBoard
