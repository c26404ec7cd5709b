/*
 * Builds a window with a toolbar of snapshot, copy, preview, size and adjust controls over a
 * capture control. The driver is opened at the end of the constructor, after the buttons are
 * connected, and closed in the destructor. Each handler calls capture control methods inside
 * guarded.
 */
#include "examples/frmSimpleSnap.h"

namespace tyrSwitchBoard {

frmSimpleSnap::frmSimpleSnap(QWidget* parent) : ExampleWindow(parent) {
    setObjectName(QStringLiteral("frmSimpleSnap"));
    setWindowTitle(QStringLiteral("This is a test form"));
    resize(572, 354);

    pctToolbar = new QWidget(this);
    pctToolbar->setObjectName(QStringLiteral("pctToolbar"));
    pctToolbar->setGeometry(0, 0, 572, 32);
    // Each toolbar button sits on pctToolbar 3 pixels down and 26 high; only its left edge and
    // width vary.
    auto button = [this](const char* name, const char* text, int left, int width) {
        auto* b = new QPushButton(QString::fromLatin1(text), pctToolbar);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(left, 3, width, 26);
        return b;
    };
    cmdSnapShot = button("cmdSnapShot", "Snap Shot", 4, 80);
    cmdCopy = button("cmdCopy", "Copy to Clipboard", 88, 120);
    // Copy to Clipboard is the default button, so Enter in the window presses it.
    cmdCopy->setDefault(true);
    chkPreview = new QCheckBox(QStringLiteral("Preview"), pctToolbar);
    chkPreview->setObjectName(QStringLiteral("chkPreview"));
    chkPreview->setGeometry(216, 3, 80, 26);
    cmdSize = button("cmdSize", "size...", 300, 70);
    cmdAdjust = button("cmdAdjust", "adjust...", 374, 70);

    tyrCamora1 = CreateCamora(this, QStringLiteral("tyrCamora1"));
    tyrCamora1->move(0, 32);

    connect(cmdSnapShot, &QPushButton::clicked, this, [this] { cmdSnapShot_Click(); });
    connect(cmdCopy, &QPushButton::clicked, this, [this] { cmdCopy_Click(); });
    // clicked fires when the user toggles the box, not when setChecked is called from code.
    connect(chkPreview, &QCheckBox::clicked, this, [this] { chkPreview_Click(); });
    connect(cmdSize, &QPushButton::clicked, this, [this] { cmdSize_Click(); });
    connect(cmdAdjust, &QPushButton::clicked, this, [this] { cmdAdjust_Click(); });

    // Load
    tyrCamora1->DriverOpen(true);
}

frmSimpleSnap::~frmSimpleSnap() {
    // Unload
    tyrCamora1->DriverOpen(false);
}

void frmSimpleSnap::cmdSnapShot_Click() {
    guarded([this] { tyrCamora1->SnapShot(); });
}

void frmSimpleSnap::cmdCopy_Click() {
    guarded([this] { tyrCamora1->CopyImage(); });
}

// The preview rate is set to 100 ms on every click, ahead of the mode; the mode follows the box,
// so checking starts preview and unchecking stops it.
void frmSimpleSnap::chkPreview_Click() {
    guarded([this] {
        tyrCamora1->PreviewRateMs(100);
        tyrCamora1->PreviewMode(chkPreview->isChecked());
    });
}

void frmSimpleSnap::cmdSize_Click() {
    guarded([this] { tyrCamora1->ShowSizeAndQualityDialog(); });
}

void frmSimpleSnap::cmdAdjust_Click() {
    guarded([this] { tyrCamora1->ShowAdjustmentsDialog(); });
}

} // namespace tyrSwitchBoard
