#pragma once
#include <QDialog>

namespace tyrCamControls {

// The capture control's About window: modal, fixed size, centred on its owner.
class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* owner);

    static QString ProductName();

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace tyrCamControls
