#pragma once
// The histogram tool window: the grey-level histogram of a view's image as
// bars; redrawn when shown, resized or clicked.
#include <QPointer>

#include "examples/ExampleSupport.h"
#include "examples/PictureBox.h"

namespace tyrSwitchBoard {

class frmHistogram : public ExampleWindow {
    Q_OBJECT
public:
    explicit frmHistogram(QWidget* owner = nullptr);

    // The view whose image is plotted.
    QPointer<tyrImaging::tyrImageView> tyrImg;

    void Picture1_Click() { UpdateHistogram(); }
    void UpdateHistogram();

    PictureBox* Picture1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool mLoaded = false;
};

} // namespace tyrSwitchBoard
