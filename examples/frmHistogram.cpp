/*
 * Tool window that plots the grey-level histogram of the linked view's image into a picture box
 * filling the window. The first show draws it, and later resizes and clicks redraw it. With no
 * linked view or no image, an empty variant is passed to the plotter.
 */
#include "examples/frmHistogram.h"

#include <QResizeEvent>

#include "examples/basPlotHelper.h"

namespace tyrSwitchBoard {

frmHistogram::frmHistogram(QWidget* owner)
    : ExampleWindow(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmHistogram"));
    setWindowTitle(QStringLiteral("Histogram (click to update)"));
    setSizeGripEnabled(true);
    Picture1 = new PictureBox(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->BackColor(Qt::black);
    Picture1->ForeColor(QColor(0, 255, 255));
    Picture1->setGeometry(0, 0, 312, 213);
    connect(Picture1, &PictureBox::clicked, this, [this] { Picture1_Click(); });
    resize(312, 213);
}

void frmHistogram::UpdateHistogram() {
    guarded([this] {
        tyr::Variant hist;
        // tyrImg is a QPointer, so a deleted view reads as null here.
        if (tyrImg) {
            if (const auto image = tyrImg->Image()) image->Histogram(hist);
        }
        basPlotHelper::PlotHistogram(*Picture1, hist);
    });
}

void frmHistogram::showEvent(QShowEvent* event) {
    ExampleWindow::showEvent(event);
    // Only the first show draws; hiding and reshowing later does not redraw.
    if (mLoaded) return;
    mLoaded = true; // Load
    UpdateHistogram();
}

void frmHistogram::resizeEvent(QResizeEvent* event) {
    ExampleWindow::resizeEvent(event);
    Picture1->setGeometry(0, 0, event->size().width(), event->size().height());
    // Resizes that arrive before the first show skip plotting. The picture box is still stretched
    // to the window.
    if (mLoaded) UpdateHistogram();
}

} // namespace tyrSwitchBoard
