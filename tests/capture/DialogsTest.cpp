// The format and source dialogs, built by the capture window from what its
// source describes: the formats it lists and its controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "capture/service/CaptureStructures.h"
#include "capture/service/CaptureWindow.h"
#include "capture/sources/FakeV4l2Device.h"
#include "capture/sources/TestPatternSource.h"
#include "capture/sources/V4l2Source.h"

using namespace tyrCamControls;
using namespace tyrCamControls::service;
using tyrCamControls::sources::TestPatternSource;

namespace {

// Runs `drive` on the modal dialog as soon as it is shown.
void whenModal(std::function<void(QDialog*)> drive) {
    // The zero-delay timer is queued before the blocking dialog call. It then runs inside that
    // dialog's modal event loop, where the dialog is already the active modal widget. Queued after
    // the call, it would run only once the dialog had closed. ASSERT_NE returns only from the
    // lambda, so with no modal dialog `drive` is skipped.
    QTimer::singleShot(0, [drive] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        drive(dialog);
    });
}

// Each test gets a capture window on a fresh parent widget, connected to a test-pattern source at
// 160 x 120, 24 bits. The dialogs start from that format.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        parent = std::make_unique<QWidget>();
        window = new CaptureWindow(QStringLiteral("dialogs"), parent.get(), 0);
        auto source = std::make_unique<TestPatternSource>();
        pattern = source.get();
        // DriverConnect takes the source by unique_ptr, so `pattern` keeps a plain pointer to it.
        // The tests read and change the source's format and settings through that pointer while
        // the window holds the source.
        ASSERT_TRUE(window->DriverConnect(std::move(source), 5));
        SourceFormat f;
        f.width = 160;
        f.height = 120;
        f.bitsPerPixel = 24;
        // 33333 microseconds per frame is about 30 frames per second.
        f.microSecPerFrame = 33333;
        // The format is set on the source after connecting. The format dialog reads it, which is
        // why it opens on "160 x 120".
        ASSERT_TRUE(pattern->setFormat(f));
    }

    std::unique_ptr<QWidget> parent;
    CaptureWindow* window = nullptr;
    TestPatternSource* pattern = nullptr;
};

} // namespace

// DriverGetCaps reports each dialog flag as nonzero. Here both flags are set because the
// test-pattern source lists formats and has controls.
TEST_F(Dialogs, TheWindowOffersBothDialogsOfASourceThatDescribesThem) {
    CAPDRIVERCAPS caps{};
    ASSERT_TRUE(window->DriverGetCaps(caps));
    EXPECT_NE(caps.fHasDlgVideoFormat, 0);
    EXPECT_NE(caps.fHasDlgVideoSource, 0);
}

TEST_F(Dialogs, FormatDialogOffersTheFormatsAndAppliesTheChoice) {
    whenModal([](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Video Format"));
        auto* size = d->findChild<QComboBox*>("lstSize");
        auto* depth = d->findChild<QComboBox*>("lstDepth");
        auto* rate = d->findChild<QComboBox*>("lstRate");
        ASSERT_TRUE(size && depth && rate);
        // 3 sizes, 2 depths and 4 rates are what the test-pattern source lists. The depth items
        // carry the bit count as data, and the rate items carry microseconds per frame, so 100000
        // means 10 frames per second.
        EXPECT_EQ(size->count(), 3);
        EXPECT_EQ(size->currentText(), "160 x 120");
        EXPECT_EQ(depth->count(), 2);
        EXPECT_EQ(rate->count(), 4);
        size->setCurrentIndex(size->findText("640 x 480"));
        depth->setCurrentIndex(depth->findData(8));
        rate->setCurrentIndex(rate->findData(100000u));
        d->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
    });
    // OK makes DlgVideoFormat return true. The chosen size, depth and rate reach both the source
    // and the window's status.
    EXPECT_TRUE(window->DlgVideoFormat());
    EXPECT_EQ(pattern->format().width, 640);
    EXPECT_EQ(pattern->format().height, 480);
    EXPECT_EQ(pattern->format().bitsPerPixel, 8);
    EXPECT_EQ(pattern->format().microSecPerFrame, 100000u);
    CAPSTATUS status{};
    ASSERT_TRUE(window->GetStatus(status));
    EXPECT_EQ(status.uiImageWidth, 640u);

    // A changed size followed by Cancel returns false and leaves the source at the 640 width
    // chosen before.
    whenModal([](QDialog* d) {
        d->findChild<QComboBox*>("lstSize")->setCurrentIndex(
            d->findChild<QComboBox*>("lstSize")->findText("320 x 240"));
        d->reject();
    });
    EXPECT_FALSE(window->DlgVideoFormat());
    EXPECT_EQ(pattern->format().width, 640);
}

// The source dialog edits the scene's settings live. Accept keeps them, Cancel puts back the
// settings the dialog opened with, and the Defaults button restores noise on and a needle of 6
// degrees per second.
TEST_F(Dialogs, SourceDialogAdjustsTheSceneAndCancelPutsItBack) {
    whenModal([](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Video Source"));
        auto* noise = d->findChild<QCheckBox*>("noise");
        auto* object = d->findChild<QCheckBox*>("movingObject");
        auto* counter = d->findChild<QCheckBox*>("counter");
        auto* speed = d->findChild<QSpinBox*>("needleSpeed");
        ASSERT_TRUE(noise && object && counter && speed);
        EXPECT_EQ(noise->text(), QStringLiteral("Noise"));
        EXPECT_TRUE(noise->isChecked());
        noise->setChecked(false);
        object->setChecked(false);
        speed->setValue(90);
        d->accept();
    });
    EXPECT_TRUE(window->DlgVideoSource());
    EXPECT_FALSE(pattern->settings().noise);
    EXPECT_FALSE(pattern->settings().movingObject);
    EXPECT_TRUE(pattern->settings().counter);
    EXPECT_EQ(pattern->settings().needleDegreesPerSecond, 90);

    // The lambda captures a copy of the pointer rather than `this`, so it can read the settings
    // while the dialog is open.
    TestPatternSource* source = pattern;
    whenModal([source](QDialog* d) {
        d->findChild<QCheckBox*>("counter")->setChecked(false);
        EXPECT_FALSE(source->settings().counter) << "changes show while the dialog is open";
        d->reject();
    });
    EXPECT_FALSE(window->DlgVideoSource());
    // Cancel undid only this session's change to the counter. The needle speed of 90 accepted in
    // the earlier session stays.
    EXPECT_TRUE(pattern->settings().counter);
    EXPECT_EQ(pattern->settings().needleDegreesPerSecond, 90);

    whenModal([](QDialog* d) {
        d->findChild<QPushButton*>("cmdDefaults")->click();
        d->accept();
    });
    EXPECT_TRUE(window->DlgVideoSource());
    EXPECT_TRUE(pattern->settings().noise);
    EXPECT_EQ(pattern->settings().needleDegreesPerSecond, 6);
}

// A V4L2 camera's dialogs come from what the device reports: its controls
// (VIDIOC_QUERYCTRL, VIDIOC_QUERYMENU) and its sizes.
class V4l2Dialogs : public ::testing::Test {
protected:
    // The camera is a V4l2Source over the fake I/O layer. Its device info names /dev/video0, the
    // fake device that `cam` refers to.
    void SetUp() override {
        parent = std::make_unique<QWidget>();
        window = new CaptureWindow(QStringLiteral("dialogs"), parent.get(), 0);
        ASSERT_TRUE(window->DriverConnect(
            std::make_unique<sources::V4l2Source>(io, sources::V4l2DeviceInfo{"/dev/video0", "", "", "", 0}), 1));
    }

    std::shared_ptr<fake::Io> io = std::make_shared<fake::Io>();
    // Members initialize in declaration order, so `io` must stay above `cam`. operator[] creates
    // the /dev/video0 entry that `cam` then refers to.
    fake::Device& cam = io->devices["/dev/video0"];
    std::unique_ptr<QWidget> parent;
    CaptureWindow* window = nullptr;
};

// controls[1] is the brightness and controls[4] the power-line frequency of the fake device. Each
// dialog change is written to the device at once. Cancel writes back the values it opened with:
// 128, and menu index 1 ("50 Hz").
TEST_F(V4l2Dialogs, SourceDialogShowsTheDeviceControlsAndCancelPutsThemBack) {
    whenModal([this](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Fake Cam"));
        auto* brightness = d->findChild<QSpinBox*>("brightness");
        auto* power = d->findChild<QComboBox*>("powerLineFrequency");
        ASSERT_TRUE(brightness && power && d->findChild<QCheckBox*>("whiteBalanceAutomatic"));
        // The contrast control is disabled on the fake device, so the dialog has no spin box for
        // it.
        EXPECT_EQ(d->findChild<QSpinBox*>("contrast"), nullptr) << "a disabled control is left out";
        EXPECT_EQ(brightness->value(), 128);
        ASSERT_EQ(power->count(), 3);
        EXPECT_EQ(power->itemText(1), QStringLiteral("50 Hz"));
        EXPECT_EQ(power->currentIndex(), 1);
        brightness->setValue(200);
        EXPECT_EQ(cam.controls[1].value, 200) << "applied while the dialog is open";
        power->setCurrentIndex(2);
        EXPECT_EQ(cam.controls[4].value, 2);
        d->reject();
    });
    EXPECT_FALSE(window->DlgVideoSource());
    EXPECT_EQ(cam.controls[1].value, 128);
    EXPECT_EQ(cam.controls[4].value, 1);

    whenModal([](QDialog* d) {
        d->findChild<QSpinBox*>("brightness")->setValue(40);
        d->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(window->DlgVideoSource());
    EXPECT_EQ(cam.controls[1].value, 40);
}

// The fake device lists two sizes. Accepting "30 x 20" at 8 bits sets the device width, and the
// window's status follows. The format size is a 40-byte header plus 256 colour entries of 4 bytes:
// 40 + 1024 = 1064.
TEST_F(V4l2Dialogs, FormatDialogAppliesTheChosenSizeAndDepth) {
    whenModal([](QDialog* d) {
        auto* size = d->findChild<QComboBox*>("lstSize");
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(size->count(), 2);
        EXPECT_EQ(size->currentText(), "160 x 120");
        size->setCurrentIndex(size->findText("30 x 20"));
        auto* depth = d->findChild<QComboBox*>("lstDepth");
        depth->setCurrentIndex(depth->findData(8));
        d->accept();
    });
    EXPECT_TRUE(window->DlgVideoFormat());
    EXPECT_EQ(cam.width, 30u);
    CAPSTATUS status{};
    ASSERT_TRUE(window->GetStatus(status));
    EXPECT_EQ(status.uiImageWidth, 30u);
    EXPECT_EQ(window->GetVideoFormatSize(), 40u + 256u * 4u) << "8 bits carry a colour table";
}
