// The motion detector: comparing consecutive frames, the trigger rule, the
// log, and recordings; on handed-in frames and on the live test pattern.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "ExampleTestSupport.h"
#include "examples/frmDetector.h"
#include <tyr/Nearest.h>

namespace {

using namespace tyrSwitchBoard;
using namespace extest;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Fixture for the detector tests. It skips a test unless device 0 is the test pattern. Otherwise
// device 0 is set to open at 320x240, 24 bits, showing the still scene. Tests that need movement
// call UsePattern with `moving` themselves before they build a form.
class Detector : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PatternIsDeviceZero()) GTEST_SKIP() << "device 0 is a real camera here";
        UsePattern(still, format);
    }
    // `still` has no noise, object, counter or needle. `moving` differs only by the moving object,
    // so any error between two of its frames comes from the object alone.
    const TestPatternSettings still = Scene(false, false, false, 0);
    const TestPatternSettings moving = Scene(false, true, false, 0);
    const SourceFormat format = PatternFormat(320, 240, 24);
};

// Needs no device. Fixed times pin both formats. 14:05:09 on 7 March 1998 gives "03/07/1998" in
// the log line, which shows zero padding and month before day. The file name uses the same fields
// with hyphens in place of colons and slashes.
TEST(DetectorTimes, LogLineAndFileNameFormats) {
    const QDateTime when(QDate(1998, 3, 7), QTime(14, 5, 9));
    EXPECT_EQ(frmDetector::TriggerLine(when), QStringLiteral("Triggered at 14:05:09 03/07/1998"));
    EXPECT_EQ(frmDetector::CaptureFileName(when), QStringLiteral("capture file 14-05-09 03-07-1998.avi"));
    const QDateTime late(QDate(2024, 12, 31), QTime(23, 59, 58));
    EXPECT_EQ(frmDetector::TriggerLine(late), QStringLiteral("Triggered at 23:59:58 12/31/2024"));
}

// The constructor already opens the driver and starts the 333 ms check timer. The camera control
// sits right of the 202-pixel left panel and below the 57-pixel toolbar.
TEST_F(Detector, LayoutAndStartingState) {
    frmDetector form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("This is a test form"));
    EXPECT_EQ(form.lblReport->text(), QStringLiteral(" Watching..."));
    EXPECT_EQ(form.txtThreshold->text(), QStringLiteral("2000"));
    EXPECT_TRUE(form.lblTriggered->text().isEmpty());
    EXPECT_EQ(form.tmrCheck->interval(), 333);
    EXPECT_TRUE(form.tmrCheck->isActive());
    EXPECT_TRUE(form.tyrCamora1->DriverOpen());
    EXPECT_EQ(form.tyrCamora1->pos(), QPoint(form.pctLeft->width(), form.pctToolbar->height()));
    EXPECT_EQ(form.pctLeft->width(), 202);
    EXPECT_EQ(form.pctToolbar->height(), 57);
    EXPECT_FALSE(form.tyrImageView1->isVisibleTo(&form));
    EXPECT_FALSE(form.tyrImageView1->AutoRedraw());
    EXPECT_EQ(form.tyrImageView2->BackColor(), tyr::colors::White);
}

// The timer is stopped so that only frames handed in by the test reach the handler. The order of
// deliveries matters, because each frame is compared with the one delivered before it.
TEST_F(Detector, ComparesEachFrameWithThePreviousAndTriggersOnlyAboveTheThreshold) {
    frmDetector form;
    form.tmrCheck->stop();
    // Turns a time in seconds into the pattern's microsecond clock, so 0.5 becomes 500000.
    const auto at = [&](const TestPatternSettings& scene, double seconds) {
        return PatternFrame(scene, format, microseconds(int64_t(seconds * 1e6)));
    };

    // The first frame has nothing to be compared with: nothing is shown.
    Deliver(form, at(still, 0));
    EXPECT_EQ(form.lblReport->text(), QStringLiteral(" Watching..."));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("This is a test form"));
    // After one frame the first view is still empty, while the second already holds the converted
    // frame.
    EXPECT_TRUE(form.tyrImageView1->Image()->ImageWidth() == 0);
    EXPECT_EQ(form.tyrImageView2->Image()->BitsPerPixel(), 8); // converted to its red plane

    Deliver(form, at(still, 0.5));
    // Two identical still frames give an error of 0. The title switches to "Watching..." and
    // nothing triggers.
    EXPECT_EQ(form.lblReport->text(), QStringLiteral("MSE: 0"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Watching..."));
    EXPECT_TRUE(form.lblTriggered->text().isEmpty());

    // The object moving in: the error between the last two frames.
    auto previous = std::make_shared<tyrImaging::ctyrImage>();
    auto next = std::make_shared<tyrImaging::ctyrImage>();
    // Two moving frames 0.1 s apart. The test computes their error itself: it loads both, converts
    // each to its red plane, and compares pixel by pixel. The check that it exceeds 1 makes sure
    // the object moved, so the threshold cases below mean something.
    Frame a = at(moving, 0.9), b = at(moving, 1.0);
    ASSERT_TRUE(previous->IntializeFromRawData(a.data, a.height, a.width, a.bits, a.palette));
    ASSERT_TRUE(next->IntializeFromRawData(b.data, b.height, b.width, b.bits, b.palette));
    ASSERT_TRUE(previous->ConvertTo256Colors(tyrImaging::tyrImgConvertRed));
    ASSERT_TRUE(next->ConvertTo256Colors(tyrImaging::tyrImgConvertRed));
    double mse = 0;
    ASSERT_TRUE(previous->CompareImageByPixelAndReturnMSE(next, mse));
    ASSERT_GT(mse, 1.0);

    // An error equal to the threshold does not trigger.
    form.txtThreshold->setText(QStringLiteral("1e9"));
    // A threshold of 1e9 cannot be reached. This delivery only makes `a` the previous frame.
    Deliver(form, a);
    EXPECT_TRUE(form.lblTriggered->text().isEmpty());
    // Seventeen significant digits let the text parse back to the same double, so the error equals
    // the threshold exactly.
    form.txtThreshold->setText(QString::number(mse, 'g', 17));
    Deliver(form, b);
    // The report shows the error rounded to a whole number by nearestValue.
    EXPECT_EQ(form.lblReport->text(), QStringLiteral("MSE: ") + QString::number(tyr::nearestValue(mse), 'f', 0));
    EXPECT_TRUE(form.lblTriggered->text().isEmpty());
    EXPECT_TRUE(form.txtHistory->toPlainText().isEmpty());

    // Just below it does; the log gets a line, and without chkAVI nothing is recorded.
    form.txtThreshold->setText(QString::number(mse - 0.5, 'f', 3) + QStringLiteral(" units"));
    // The trailing " units" is ignored because only the leading number of the text counts. The
    // threshold is therefore mse - 0.5 written to three decimals.
    Deliver(form, a); // compared with b: the same error
    EXPECT_EQ(form.lblTriggered->text(), QStringLiteral("Triggered!"));
    // SkipEmptyParts keeps a trailing newline from counting as a second line.
    const QStringList lines = form.txtHistory->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Triggered at \\d\\d:\\d\\d:\\d\\d \\d\\d/\\d\\d/\\d{4}$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    // chkAVI is unchecked, so the trigger must not start a recording.
    EXPECT_FALSE(form.recording());

    // A still pair clears the label again.
    Deliver(form, at(still, 0));
    // The first still frame is compared with moving frame `a`. Only the second,
    // still-against-still comparison is checked.
    Deliver(form, at(still, 1));
    EXPECT_EQ(form.lblReport->text(), QStringLiteral("MSE: 0"));
    EXPECT_TRUE(form.lblTriggered->text().isEmpty());
}

// "sensitive" has no leading number, so the threshold is 0. Two identical frames then give an
// error of 0, which is not above it.
TEST_F(Detector, NonNumericThresholdCountsAsZeroAndAFullLogTakesNoMoreLines) {
    frmDetector form;
    form.tmrCheck->stop();
    form.txtThreshold->setText(QStringLiteral("sensitive"));
    Deliver(form, PatternFrame(still, format, microseconds(0)));
    Deliver(form, PatternFrame(still, format, microseconds(0)));
    EXPECT_TRUE(form.lblTriggered->text().isEmpty()); // an error of 0 is not above 0

    // The log is prefilled to exactly kMaxLogLength characters. The triggering frame below must
    // leave its length unchanged, so no line is appended.
    form.txtHistory->setPlainText(QString(frmDetector::kMaxLogLength, QLatin1Char('x')));
    // A moving frame at 0.3 s compared with the still one gives an error above 0, so it triggers.
    Deliver(form, PatternFrame(moving, format, microseconds(300000)));
    EXPECT_EQ(form.lblTriggered->text(), QStringLiteral("Triggered!"));
    EXPECT_EQ(form.txtHistory->toPlainText().size(), frmDetector::kMaxLogLength);
}

TEST_F(Detector, FramesCompareOnlyAsEightBitImages) {
    frmDetector form;
    form.tmrCheck->stop();
    // With chkConvert off the frames stay 24-bit, and the form compares none of them.
    form.chkConvert->setChecked(false);
    Deliver(form, PatternFrame(still, format, microseconds(0)));
    Deliver(form, PatternFrame(moving, format, microseconds(500000)));
    EXPECT_EQ(form.lblReport->text(), QStringLiteral(" Watching...")); // 24-bit frames: no comparison
}

// Frames come from the driver here: tmrCheck_Timer is called by hand, and qWait lets the resulting
// frame events arrive. In the still block, six calls toggle the lamp `shp` six times, so it ends
// as it began.
TEST_F(Detector, LiveCameraTriggersOnTheMovingObjectButNotOnAStillScene) {
    {
        frmDetector form;
        form.tmrCheck->stop();
        form.txtThreshold->setText(QStringLiteral("10"));
        const bool lampBefore = form.shp->isVisibleTo(&form);
        for (int i = 0; i < 6; ++i) {
            form.tmrCheck_Timer();
            QTest::qWait(60);
        }
        EXPECT_EQ(form.shp->isVisibleTo(&form), lampBefore); // six blinks
        EXPECT_EQ(form.lblReport->text(), QStringLiteral("MSE: 0"));
        EXPECT_TRUE(form.lblTriggered->text().isEmpty());
        EXPECT_TRUE(form.txtHistory->toPlainText().isEmpty());
    }
    // The scene has to be set before the next form opens device 0.
    UsePattern(moving, format);
    frmDetector form; // the object crosses during the first 2.5 s after the device opens
    form.tmrCheck->stop();
    form.txtThreshold->setText(QStringLiteral("10"));
    bool triggered = false;
    // Stops at the first trigger or after 20 calls, about 1.6 s of waiting in all. That lies
    // inside the 2.5 s crossing.
    for (int i = 0; i < 20 && !triggered; ++i) {
        form.tmrCheck_Timer();
        triggered = form.lblTriggered->text() == QStringLiteral("Triggered!");
        QTest::qWait(80);
    }
    EXPECT_TRUE(triggered);
    EXPECT_TRUE(form.txtHistory->toPlainText().startsWith(QStringLiteral("Triggered at ")));
}

TEST_F(Detector, TriggerWithAviRecordsIntoTheProgramFolderAndStopsGrabbing) {
    UsePattern(moving, format);
    QString path;
    {
        frmDetector form;
        form.tmrCheck->stop();
        form.chkAVI->setChecked(true);
        form.txtThreshold->setText(QStringLiteral("10"));
        // Stops as soon as recording starts, or after 20 calls. The assertion below fails the test
        // if no recording started.
        for (int i = 0; i < 20 && !form.recording(); ++i) {
            form.tmrCheck_Timer(); // the recording starts inside the snapshot's frame event
            QTest::qWait(80);
        }
        ASSERT_TRUE(form.recording());
        // The file must be in the program's folder, and its name must follow the CaptureFileName
        // pattern.
        path = QString::fromStdString(form.tyrCamora1->AVIFilePath());
        const QFileInfo info(path);
        EXPECT_EQ(QDir(info.absolutePath()), QDir(QCoreApplication::applicationDirPath()));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^capture file \\d\\d-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d{4}\\.avi$"))
                        .match(info.fileName())
                        .hasMatch())
            << info.fileName().toStdString();
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Capturing AVI: ") + path);
        EXPECT_TRUE(form.txtHistory->toPlainText().contains(QStringLiteral("Captured  AVI file: ") + path + "\n"));
        const auto setup = form.tyrCamora1->CaptureSetup();
        // 200000 µs per frame is 5 frames per second.
        EXPECT_EQ(setup->RequestedMicroSecPerFrame, 200000);
        EXPECT_TRUE(setup->YieldAnotherThread);
        EXPECT_FALSE(setup->AbortWithLeftMouse);
        EXPECT_FALSE(setup->AbortWithRightMouse);

        // While recording no frame is grabbed and the labels stay as they were.
        const QString report = form.lblReport->text();
        // While recording, neither a timer call nor a handed-in still frame may change the report,
        // and the recording must continue.
        QTest::qWait(300);
        form.tmrCheck_Timer();
        Deliver(form, PatternFrame(still, format, microseconds(0)));
        EXPECT_EQ(form.lblReport->text(), report);
        EXPECT_TRUE(form.recording());
        QTest::qWait(500);
    } // closing the window ends the recording
    // Opened after the form is destroyed, because the recording ends then. A RIFF AVI file has
    // "RIFF" in bytes 0–3 and "AVI " in bytes 8–11.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(12);
    EXPECT_EQ(head.left(4), QByteArray("RIFF"));
    EXPECT_EQ(head.mid(8, 4), QByteArray("AVI "));
    // One 320x240 24-bit frame is 230400 bytes.
    EXPECT_GT(file.size(), 320 * 240 * 3); // at least one frame
    file.close();
    // Removes the file so repeated runs do not leave captures in the program folder.
    QFile::remove(path);
}

} // namespace
