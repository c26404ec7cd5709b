// The simple snapshot and AVI examples on the test-pattern camera.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include "ExampleTestSupport.h"
#include "capture/service/CaptureWindow.h"
#include "examples/frmSimpleAVI.h"
#include "examples/frmSimpleSnap.h"

namespace {

using namespace tyrSwitchBoard;
using namespace extest;

// Runs only when device 0 is the test pattern, set to the still scene at 320x240 in 24 bits.
class SimpleCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PatternIsDeviceZero()) GTEST_SKIP() << "device 0 is a real camera here";
        UsePattern(Scene(false, false, false, 0), PatternFormat(320, 240, 24));
    }
};

// The snapshot is read from the camera control's capture window as an RGB32 image. Half a radius
// above the dial's centre must be the white needle, and half a radius to the right must be the
// dial's face colour.
TEST_F(SimpleCapture, SnapShotShowsTheFrameInTheVideoAreaAndCopiesIt) {
    frmSimpleSnap form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("This is a test form"));
    EXPECT_TRUE(form.cmdCopy->isDefault());
    EXPECT_EQ(form.tyrCamora1->objectName(), QStringLiteral("tyrCamora1"));
    ASSERT_TRUE(form.tyrCamora1->DriverOpen()); // opened on load
    EXPECT_EQ(form.tyrCamora1->pos(), QPoint(0, 32));

    form.cmdSnapShot_Click();
    auto* window = form.tyrCamora1->findChild<tyrCamControls::service::CaptureWindow*>();
    ASSERT_NE(window, nullptr);
    const QImage shown = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(320, 240));
    // The still scene: the needle points straight up from the dial's centre.
    const TestPatternLayout l = TestPatternSource::layout(320, 240);
    EXPECT_EQ(shown.pixelColor(l.dialCentreX, l.dialCentreY - l.dialRadius / 2), QColor(255, 255, 255));
    EXPECT_EQ(shown.pixelColor(l.dialCentreX + l.dialRadius / 2, l.dialCentreY), QColor(40, 45, 50));

    // The clipboard is cleared first, so stale content cannot match the copied snapshot.
    QApplication::clipboard()->clear();
    form.cmdCopy_Click();
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(copied, shown);
}

// The click handler reads the check box state, which is set first because setChecked does not call
// the handler. A rate of 100 ms means ten frames a second.
TEST_F(SimpleCapture, PreviewFollowsTheCheckBoxAtTenFramesASecond) {
    frmSimpleSnap form;
    form.chkPreview->setChecked(true);
    form.chkPreview_Click();
    EXPECT_TRUE(form.tyrCamora1->PreviewMode());
    EXPECT_EQ(form.tyrCamora1->PreviewRateMs(), 100);
    form.chkPreview->setChecked(false);
    form.chkPreview_Click();
    EXPECT_FALSE(form.tyrCamora1->PreviewMode());
}

// Destroying the first form must close its device before the camera control goes, or the second
// form could not open the same device.
TEST_F(SimpleCapture, ClosingTheWindowClosesTheDevice) {
    auto form = std::make_unique<frmSimpleSnap>();
    QPointer<tyrCamControls::tyrCamora> camora = form->tyrCamora1;
    ASSERT_TRUE(camora->DriverOpen());
    // Unload runs before the control goes: a second window can open the device.
    form.reset();
    frmSimpleAVI next;
    EXPECT_TRUE(next.tyrCamora1->DriverOpen());
}

// Start must return within 2 s even though the capture runs up to 10 s, at 100000 µs per frame,
// which is ten frames a second.
TEST_F(SimpleCapture, StartRecordsTenFramesASecondIntoTheNamedFileAndReturnsAtOnce) {
    frmSimpleAVI form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Simple 10 second AVI capture using TYR Camora"));
    EXPECT_EQ(form.txtAVI->text(), QDir(QDir::homePath()).filePath(QStringLiteral("test.avi")));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("ten seconds.avi"));
    form.txtAVI->setText(path);

    QElapsedTimer clock;
    clock.start();
    form.cmdStartCapture_Click();
    EXPECT_LT(clock.elapsed(), 2000);
    const auto setup = form.tyrCamora1->CaptureSetup();
    EXPECT_EQ(setup->RequestedMicroSecPerFrame, 100000);
    EXPECT_TRUE(setup->YieldAnotherThread);
    EXPECT_TRUE(setup->TimeLimitEnabled);
    EXPECT_EQ(setup->TimeLimitInSeconds, 10);
    EXPECT_TRUE(form.tyrCamora1->SaveToAVIFile());
    EXPECT_EQ(QString::fromStdString(form.tyrCamora1->AVIFilePath()), path);

    // After about 0.7 s the capture is stopped and given 100 ms more. The file must then begin
    // with "RIFF" and carry "AVI " at bytes 8 to 11; bytes 4 to 7 hold a size and are not checked.
    QTest::qWait(700);
    form.tyrCamora1->StopCapture();
    QTest::qWait(100);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(12);
    EXPECT_EQ(head.left(4), QByteArray("RIFF"));
    EXPECT_EQ(head.mid(8, 4), QByteArray("AVI "));
}

} // namespace
