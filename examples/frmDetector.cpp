/*
 * Builds the motion-detector window and runs its watch loop. Each 333 ms timer tick asks the
 * camera for a snapshot. Each delivered frame is written alternately into one of two hidden views,
 * so the pair holds the two newest frames. When both views hold images, their mean squared error
 * is shown and compared with the threshold box. A larger value marks a trigger, appends a
 * timestamped log line and, if the AVI box is ticked, starts a recording. While mRecording is set,
 * frames are ignored and ticks only check whether ten seconds have passed so the capture can be
 * stopped.
 */
#include "examples/frmDetector.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QStandardPaths>

#include <tyr/Nearest.h>

namespace tyrSwitchBoard {

// Fills an ellipse inside the widget's rectangle. The half-pixel inset keeps the one-pixel
// antialiased outline inside the widget rather than clipped at its edges.
void Shape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(FillColor);
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

frmDetector::frmDetector(QWidget* parent) : ExampleWindow(parent) {
    setObjectName(QStringLiteral("frmDetector"));
    setWindowTitle(QStringLiteral("This is a test form"));
    QFont formFont(QStringLiteral("Arial"));
    formFont.setPointSizeF(8.25);
    setFont(formFont);
    resize(572, 368);

    pctToolbar = new QWidget(this);
    pctToolbar->setObjectName(QStringLiteral("pctToolbar"));
    pctToolbar->setGeometry(0, 0, 572, 57);

    shp = new Shape(pctToolbar);
    shp->setObjectName(QStringLiteral("shp"));
    shp->setGeometry(8, 19, 19, 19);

    lblReport = new QLabel(QStringLiteral(" Watching..."), pctToolbar);
    lblReport->setObjectName(QStringLiteral("lblReport"));
    lblReport->setGeometry(34, 16, 160, 25);
    SetLabelColors(lblReport, QColor(0, 255, 0), Qt::black);

    Frame1 = new QGroupBox(QStringLiteral("Camera"), pctToolbar);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(202, 2, 366, 52);
    cmdSize = new QPushButton(QStringLiteral("size..."), Frame1);
    cmdSize->setObjectName(QStringLiteral("cmdSize"));
    cmdSize->setGeometry(6, 20, 60, 25);
    cmdAdjust = new QPushButton(QStringLiteral("adjust..."), Frame1);
    cmdAdjust->setObjectName(QStringLiteral("cmdAdjust"));
    cmdAdjust->setGeometry(70, 20, 60, 25);
    chkConvert = new QCheckBox(QStringLiteral("Convert 24 bit color"), Frame1);
    chkConvert->setObjectName(QStringLiteral("chkConvert"));
    chkConvert->setGeometry(136, 16, 130, 18);
    // Cameras deliver 24-bit colour by default, and frames are compared only
    // as 8-bit images.
    chkConvert->setChecked(true);
    Label1 = new QLabel(QStringLiteral("Make sure you are in 64 or 256 color mode!!!"), Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setGeometry(136, 33, 226, 16);
    SetLabelColors(Label1, QColor(255, 255, 0), Qt::black);

    pctLeft = new QWidget(this);
    pctLeft->setObjectName(QStringLiteral("pctLeft"));
    // The panel starts below the 57-pixel toolbar and takes the rest of the 368-pixel form, so it
    // is 311 pixels tall.
    pctLeft->setGeometry(0, 57, 202, 368 - 57);
    auto* lblSensitivity = new QLabel(QStringLiteral("Trigger Sensitivity (Higher means Less Sensitive)"), pctLeft);
    lblSensitivity->setObjectName(QStringLiteral("Label2"));
    lblSensitivity->setWordWrap(true);
    lblSensitivity->setGeometry(6, 4, 190, 30);
    txtThreshold = new QLineEdit(QStringLiteral("2000"), pctLeft);
    txtThreshold->setObjectName(QStringLiteral("txtThreshold"));
    txtThreshold->setGeometry(6, 36, 90, 22);
    lblTriggered = new QLabel(pctLeft);
    lblTriggered->setObjectName(QStringLiteral("lblTriggered"));
    lblTriggered->setGeometry(6, 62, 190, 30);
    QFont triggeredFont(QStringLiteral("Arial"));
    triggeredFont.setPointSizeF(15.75);
    lblTriggered->setFont(triggeredFont);
    SetLabelColors(lblTriggered, QColor(255, 0, 0), Qt::black);
    chkAVI = new QCheckBox(QStringLiteral("Capture to AVI file for 10 seconds"), pctLeft);
    chkAVI->setObjectName(QStringLiteral("chkAVI"));
    chkAVI->setGeometry(6, 96, 194, 20);
    auto* lblLog = new QLabel(QStringLiteral("Activity Log"), pctLeft);
    lblLog->setObjectName(QStringLiteral("Label3"));
    lblLog->setGeometry(6, 120, 190, 16);
    txtHistory = new QPlainTextEdit(pctLeft);
    txtHistory->setObjectName(QStringLiteral("txtHistory"));
    txtHistory->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtHistory->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The log starts below its label at 138 and is 311 - 144 = 167 pixels tall, ending 6 pixels
    // above the panel's bottom.
    txtHistory->setGeometry(6, 138, 190, pctLeft->height() - 144);

    ViewSettings holder;
    holder.backColor = tyr::colors::White;
    holder.autoRedraw = false;
    // Both views use the same settings and stay hidden. They serve only as the two frame buffers
    // compared in tyrCamora1_AcquiredVideo.
    tyrImageView1 = CreateImageView(this, QStringLiteral("tyrImageView1"), holder);
    tyrImageView2 = CreateImageView(this, QStringLiteral("tyrImageView2"), holder);
    tyrImageView1->hide();
    tyrImageView2->hide();

    tyrCamora1 = CreateCamora(this, QStringLiteral("tyrCamora1"));
    // The connection is kept so the destructor can disconnect it before the camera driver is
    // closed.
    mAcquiredVideo = tyrCamora1->AcquiredVideo.connect(
        [this](tyr::Variant& data, int32_t& height, int32_t& width, int32_t& bits, tyr::Variant& palette) {
            tyrCamora1_AcquiredVideo(data, height, width, bits, palette);
        });

    tmrCheck = new QTimer(this);
    tmrCheck->setObjectName(QStringLiteral("tmrCheck"));
    // 333 ms gives about three snapshots a second. It is also the lamp's on and off period.
    tmrCheck->setInterval(333);
    connect(tmrCheck, &QTimer::timeout, this, [this] { tmrCheck_Timer(); });
    connect(cmdSize, &QPushButton::clicked, this, [this] { cmdSize_Click(); });
    connect(cmdAdjust, &QPushButton::clicked, this, [this] { cmdAdjust_Click(); });

    // Load
    tyrCamora1->DriverOpen(true);
    // The camera control is placed right of the left panel and under the toolbar. The timer starts
    // last, so the first tick finds the driver already open.
    tyrCamora1->move(pctLeft->width(), pctToolbar->height());
    tmrCheck->start();
}

frmDetector::~frmDetector() {
    // The timer is stopped first so no tick snaps or ends a capture during teardown. Frame
    // delivery is then disconnected before the driver closes.
    tmrCheck->stop();
    mAcquiredVideo.disconnect();
    // A recording still running ends with the window.
    if (mRecording) tyrCamora1->StopCapture();
    tyrCamora1->DriverOpen(false);
}

QString frmDetector::TriggerLine(const QDateTime& when) {
    // Renders hours, minutes and seconds on a 24-hour clock, then month/day/year with a four-digit
    // year.
    return QStringLiteral("Triggered at ") + when.toString(QStringLiteral("HH:mm:ss MM/dd/yyyy"));
}

QString frmDetector::CaptureFileName(const QDateTime& when) {
    // Uses the same fields as TriggerLine, but with hyphens instead of colons and slashes so the
    // stamp can sit in a file name.
    return QStringLiteral("capture file ") + when.toString(QStringLiteral("HH-mm-ss MM-dd-yyyy")) +
           QStringLiteral(".avi");
}

QString frmDetector::RecordingFolder() {
    const QString program = ProgramFolder();
    // The program's folder is used when writable. Otherwise the platform's movies location is
    // used, or the home directory when that location is empty. The chosen folder is created if
    // missing.
    if (FolderWritable(program)) return program;
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty()) videos = QDir::homePath();
    QDir().mkpath(videos);
    return videos;
}

void frmDetector::AppendToLog(const QString& line) {
    // Once the text reaches kMaxLogLength characters, new lines are dropped and old ones kept, so
    // the log holds the earliest entries.
    if (txtHistory->toPlainText().size() >= kMaxLogLength) return;
    // Appends through a cursor moved to the end, so the line lands last wherever the user clicked,
    // and then scrolls it into view.
    QTextCursor end = txtHistory->textCursor();
    end.movePosition(QTextCursor::End);
    end.insertText(line + QLatin1Char('\n'));
    txtHistory->setTextCursor(end);
    txtHistory->ensureCursorVisible();
}

void frmDetector::tmrCheck_Timer() {
    guarded([this] {
        // While a recording runs, no snapshot is requested. The tick only ends the capture once
        // more than ten seconds have passed since it started, which returns the loop to snapshots
        // on the next tick.
        if (mRecording) {
            if (Clock::now() - mRecordingStart > std::chrono::seconds(10)) {
                tyrCamora1->StopCapture();
                mRecording = false;
            }
        } else {
            tyrCamora1->SnapShot();
        }
    });
    // Flips on every tick, so the lamp spends 333 ms visible and 333 ms hidden.
    shp->setVisible(!shp->isVisible());
}

void frmDetector::tyrCamora1_AcquiredVideo(tyr::Variant& vVideoData, int32_t& lImageHeight, int32_t& lImageWidth,
                                           int32_t& lBitsPerPixel, tyr::Variant& vPaletteArray) {
    if (mRecording) return; // frames of the running recording

    // mAlternate picks the buffer: false writes view 2, true writes view 1, and then it flips.
    // Successive frames therefore land in 2, 1, 2, 1, and the compare always sees the newest frame
    // against the one before.
    const auto target = mAlternate ? tyrImageView1->Image() : tyrImageView2->Image();
    if (!target) return;
    target->IntializeFromRawData(vVideoData, lImageHeight, lImageWidth, lBitsPerPixel, vPaletteArray);
    // Conversion happens before the compare, so both buffers are 256-colour images while the box
    // stays ticked.
    if (chkConvert->isChecked()) target->ConvertTo256Colors(tyrImaging::tyrImgConvertRed);
    mAlternate = !mAlternate;

    const auto first = tyrImageView1->Image();
    const auto second = tyrImageView2->Image();
    // The comparison needs an image in both views. Otherwise this frame only refreshes its buffer.
    if (!first || !second) return;
    double mse = 0;
    // A failed comparison leaves the report, title and trigger label as they were.
    if (!first->CompareImageByPixelAndReturnMSE(second, mse, 0, 0)) return;

    // The MSE is rounded to the nearest whole value and shown with no decimals.
    lblReport->setText(QStringLiteral("MSE: ") + QString::number(tyr::nearestValue(mse), 'f', 0));
    setWindowTitle(QStringLiteral("Watching..."));

    // Only a value strictly above the threshold triggers. With the default 2000, an MSE of 2000
    // clears the label and 2001 triggers.
    if (!(mse > Val(txtThreshold->text()))) {
        lblTriggered->clear();
        return;
    }
    lblTriggered->setText(QStringLiteral("Triggered!"));
    AppendToLog(TriggerLine(QDateTime::currentDateTime()));

    if (!chkAVI->isChecked()) return;
    // Set before the capture starts, so frames arriving during it are dropped and the timer
    // switches to its ten-second check.
    mRecording = true;
    // These settings are applied only when the camera returns a capture setup. Otherwise the
    // capture runs with whatever settings it already has.
    if (const auto setup = tyrCamora1->CaptureSetup()) {
        setup->YieldAnotherThread = true;
        setup->AbortWithLeftMouse = false;
        setup->AbortWithRightMouse = false;
        // 1,000,000 / 200,000 microseconds per frame = 5 frames a second.
        setup->RequestedMicroSecPerFrame = 200000; // 5 frames a second
    }
    tyrCamora1->SaveToAVIFile(true);
    const QString path = QDir(RecordingFolder()).filePath(CaptureFileName(QDateTime::currentDateTime()));
    tyrCamora1->AVIFilePath(path.toStdString());
    tyrCamora1->StartCapture();
    // The start time is taken after StartCapture returns, so the ten seconds count from then.
    mRecordingStart = Clock::now();
    // The path is read back from the camera rather than reusing `path`, so the title and log show
    // the path the camera holds.
    const QString actual = QString::fromStdString(tyrCamora1->AVIFilePath());
    setWindowTitle(QStringLiteral("Capturing AVI: ") + actual);
    AppendToLog(QStringLiteral("Captured  AVI file: ") + actual);
}

void frmDetector::cmdSize_Click() {
    guarded([this] { tyrCamora1->ShowSizeAndQualityDialog(); });
}

void frmDetector::cmdAdjust_Click() {
    guarded([this] { tyrCamora1->ShowAdjustmentsDialog(); });
}

} // namespace tyrSwitchBoard
