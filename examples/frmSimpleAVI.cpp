/*
 * Builds a capture window with a toolbar over a capture control, which records about ten seconds
 * of video to the AVI file named in the text box. The driver is opened in the constructor and
 * closed in the destructor, so the Start, size and adjust buttons act on an open driver while the
 * window exists. Start sets the rate, the time limit, the path and saving to file before it starts
 * capturing.
 */
#include "examples/frmSimpleAVI.h"

#include <QDir>
#include <QLabel>

namespace tyrSwitchBoard {

frmSimpleAVI::frmSimpleAVI(QWidget* parent) : ExampleWindow(parent) {
    setObjectName(QStringLiteral("frmSimpleAVI"));
    setWindowTitle(QStringLiteral("Simple 10 second AVI capture using TYR Camora"));
    resize(572, 354);

    pctToolbar = new QWidget(this);
    pctToolbar->setObjectName(QStringLiteral("pctToolbar"));
    pctToolbar->setGeometry(0, 0, 572, 32);
    cmdStartCapture = new QPushButton(QStringLiteral("Start"), pctToolbar);
    cmdStartCapture->setObjectName(QStringLiteral("cmdStartCapture"));
    cmdStartCapture->setGeometry(4, 3, 60, 26);
    Label1 = new QLabel(QStringLiteral("Filename for AVI:"), pctToolbar);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(72, 3, 92, 26);
    // Defaults to test.avi in the user's home folder; the user may edit it before pressing Start.
    txtAVI = new QLineEdit(QDir(QDir::homePath()).filePath(QStringLiteral("test.avi")), pctToolbar);
    txtAVI->setObjectName(QStringLiteral("txtAVI"));
    txtAVI->setGeometry(166, 4, 240, 24);
    cmdSize = new QPushButton(QStringLiteral("size..."), pctToolbar);
    cmdSize->setObjectName(QStringLiteral("cmdSize"));
    cmdSize->setGeometry(414, 3, 70, 26);
    cmdAdjust = new QPushButton(QStringLiteral("adjust..."), pctToolbar);
    cmdAdjust->setObjectName(QStringLiteral("cmdAdjust"));
    cmdAdjust->setGeometry(488, 3, 70, 26);

    tyrCamora1 = CreateCamora(this, QStringLiteral("tyrCamora1"));
    tyrCamora1->move(0, 32);

    connect(cmdStartCapture, &QPushButton::clicked, this, [this] { cmdStartCapture_Click(); });
    connect(cmdSize, &QPushButton::clicked, this, [this] { cmdSize_Click(); });
    connect(cmdAdjust, &QPushButton::clicked, this, [this] { cmdAdjust_Click(); });

    tyrCamora1->DriverOpen(true);
}

// The destructor body runs before the base class deletes the child widgets, so the control still
// exists when its driver is closed.
frmSimpleAVI::~frmSimpleAVI() { tyrCamora1->DriverOpen(false); }

void frmSimpleAVI::cmdStartCapture_Click() {
    guarded([this] {
        // When CaptureSetup gives nothing, the rate and time limit are skipped and capture starts
        // with the control's existing settings.
        if (const auto setup = tyrCamora1->CaptureSetup()) {
            setup->RequestedMicroSecPerFrame = 100000; // 10 frames a second
            setup->YieldAnotherThread = true;
            setup->TimeLimitEnabled = true;
            // At 100000 microseconds per frame with a 10 second limit, about 100 frames are
            // recorded.
            setup->TimeLimitInSeconds = 10;
        }
        // Read at click time, so the path as edited is used; toStdString converts it to UTF-8.
        tyrCamora1->AVIFilePath(txtAVI->text().toStdString());
        tyrCamora1->SaveToAVIFile(true);
        tyrCamora1->StartCapture();
    });
}

void frmSimpleAVI::cmdSize_Click() {
    guarded([this] { tyrCamora1->ShowSizeAndQualityDialog(); });
}

void frmSimpleAVI::cmdAdjust_Click() {
    guarded([this] { tyrCamora1->ShowAdjustmentsDialog(); });
}

} // namespace tyrSwitchBoard
