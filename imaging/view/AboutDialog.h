#pragma once
// The image view's About window: a fixed-size tool window centred on its owner.
#include <QDialog>

namespace tyrImaging {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* owner);

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace tyrImaging
