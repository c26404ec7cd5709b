#pragma once
// A motion detector: three times a second a frame is compared with the one
// before by mean squared error; above the user's threshold the window reports
// a trigger, logs it and, when asked, records ten seconds of video.
#include <QCheckBox>
#include <QDateTime>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>

#include "examples/ExampleSupport.h"

namespace tyrSwitchBoard {

// The round red lamp that blinks while the window watches.
class Shape : public QWidget {
    Q_OBJECT
public:
    explicit Shape(QWidget* parent = nullptr) : QWidget(parent) {}
    QColor FillColor = QColor(255, 0, 0);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class frmDetector : public ExampleWindow {
    Q_OBJECT
public:
    // The log keeps growing only while it is shorter than this.
    static constexpr int kMaxLogLength = 25000;

    explicit frmDetector(QWidget* parent = nullptr);
    ~frmDetector() override;

    void tmrCheck_Timer();
    void tyrCamora1_AcquiredVideo(tyr::Variant& vVideoData, int32_t& lImageHeight, int32_t& lImageWidth,
                                  int32_t& lBitsPerPixel, tyr::Variant& vPaletteArray);
    void cmdSize_Click();
    void cmdAdjust_Click();

    // "Triggered at hh:mm:ss mm/dd/yyyy" for a trigger at `when`.
    static QString TriggerLine(const QDateTime& when);
    // "capture file hh-mm-ss mm-dd-yyyy.avi" for a recording started at `when`.
    static QString CaptureFileName(const QDateTime& when);
    // The folder recordings go to: the program's folder, or the user's video
    // folder where the program's cannot be written.
    static QString RecordingFolder();

    bool recording() const { return mRecording; }

    QWidget* pctToolbar = nullptr;
    Shape* shp = nullptr;
    QLabel* lblReport = nullptr;
    QGroupBox* Frame1 = nullptr;
    QPushButton* cmdSize = nullptr;
    QPushButton* cmdAdjust = nullptr;
    QCheckBox* chkConvert = nullptr;
    QLabel* Label1 = nullptr;
    QTimer* tmrCheck = nullptr;
    QWidget* pctLeft = nullptr;
    QLineEdit* txtThreshold = nullptr;
    QLabel* lblTriggered = nullptr;
    QCheckBox* chkAVI = nullptr;
    QPlainTextEdit* txtHistory = nullptr;
    tyrCamControls::tyrCamora* tyrCamora1 = nullptr;
    tyrImaging::tyrImageView* tyrImageView1 = nullptr;
    tyrImaging::tyrImageView* tyrImageView2 = nullptr;

private:
    void AppendToLog(const QString& line);

    using Clock = std::chrono::steady_clock;
    bool mAlternate = false;
    bool mRecording = false;
    Clock::time_point mRecordingStart{};
    tyr::Connection mAcquiredVideo;
};

} // namespace tyrSwitchBoard
