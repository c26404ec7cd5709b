/*
 * Drives V4l2Driver against a fake::Io device map and checks device listing and probing, format
 * negotiation, and the streaming path from mapped buffers to a bottom-up, padded DIB image. It
 * also checks error and device-loss handling and the Qt source and format dialogs. Each fixture
 * test gets a fresh fake::Io holding one device at /dev/video0, which the driver reaches only
 * through that Io. Tests steer the device by setting Device flags such as refuseFormats, vanished
 * and dqbufError, then inspect Io counters such as mOpen and mapped. The dialog tests queue a
 * zero-delay QTimer before the modal call, so the lambda runs inside the dialog's event loop and
 * can edit and close it.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "FakeV4l2Device.h"
#include "capture/service/V4l2Driver.h"

using namespace tyrCamControls::service;
using namespace std::chrono_literals;

namespace {

// Creates the process-wide QApplication on first use and returns early on later calls. argc and
// argv are static because QApplication needs them to stay valid for its whole life.
void ensureApp() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

// Builds a requested format with no palette; the default of 33333 microseconds per frame is 30
// fps.
VideoFormat fmt(int w, int h, int bits, uint32_t us = 33333) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.bitsPerPixel = bits;
    f.microSecPerFrame = us;
    return f;
}

// Members initialise in declaration order: io first, then cam, a reference into io->devices, then
// the driver that uses io. References into a std::map stay valid when other paths are added later.
class V4l2DriverTest : public ::testing::Test {
protected:
    std::shared_ptr<fake::Io> io = std::make_shared<fake::Io>();
    fake::Device& cam = io->devices["/dev/video0"];
    // The info record carries empty name and version text, so the "Fake Cam" and "fakecam 6.1.2"
    // that the tests read back after open() come from the device's QUERYCAP answer.
    V4l2Driver driver{io, V4l2DeviceInfo{"/dev/video0", "", "", 0}};

    std::vector<uint8_t> frame;

    // Sizes the buffer to the current imageBytes plus slack, all 0xA5, so a write past the frame
    // shows up. The 0ms timeout makes the read return Timeout at once when no frame is waiting.
    FrameResult read(std::size_t slack = 16) {
        frame.assign(driver.format().imageBytes() + slack, 0xA5);
        return driver.readFrame(frame.data(), frame.size(), 0ms);
    }
};

} // namespace

// devicePaths keeps only names made of "video" followed by digits and sorts them by number, so
// video10 comes after video2. probe drops video1, which has no VIDEO_CAPTURE, video2, which has no
// STREAMING, and video4, which the fake cannot open.
TEST(V4l2Devices, ListsVideoNodesInNumericOrderAndKeepsStreamingCaptureDevices) {
    // The process id in the folder name keeps parallel test runs apart.
    const auto dir = std::filesystem::temp_directory_path() / ("tyr-v4l2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char* n : {"video10", "video2", "video0", "videoX", "vbi0", "video", "video1"})
        std::ofstream(dir / n).put('x');
    const auto paths = V4l2Driver::devicePaths(dir.string());
    // The folder is removed right after listing and before any check runs.
    std::filesystem::remove_all(dir);
    const std::string d = dir.string() + "/";
    EXPECT_EQ(paths, (std::vector<std::string>{d + "video0", d + "video1", d + "video2", d + "video10"}));
    EXPECT_TRUE(V4l2Driver::devicePaths("/nonexistent/tyr").empty());

    fake::Io io;
    io.devices["/dev/video0"].card = "USB Camera";
    io.devices["/dev/video1"].caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    io.devices["/dev/video2"].caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE; // no streaming
    io.devices["/dev/video3"].card = "Second";
    const auto found =
        V4l2Driver::probe(io, {"/dev/video0", "/dev/video1", "/dev/video2", "/dev/video3", "/dev/video4"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, "/dev/video0");
    EXPECT_EQ(found[0].name(), "USB Camera");
    EXPECT_EQ(found[0].versionText(), "fakecam 6.1.2");
    EXPECT_EQ(found[1].path, "/dev/video3");
    EXPECT_TRUE(io.mOpen.empty()) << "probing leaves no device open";

    V4l2DeviceInfo longName{"/dev/video9", std::string(100, 'c'), std::string(60, 'd'), 0};
    // A 100-character card and a 60-character driver name come back cut to 79 and 39 characters.
    EXPECT_EQ(longName.name().size(), 79u);
    EXPECT_EQ(longName.versionText().size(), 39u);
}

// open() takes the device's current 160x120 BGR24 mode at 30 fps. The supported list crosses 2
// sizes × 2 depths (24 and 8) × 2 rates, giving 8 entries; 15 fps becomes 1000000/15 ≈ 66667 µs.
TEST_F(V4l2DriverTest, OpensAtTheDeviceSizeAndListsSizesDepthsAndRates) {
    ASSERT_TRUE(driver.open());
    EXPECT_EQ(driver.name(), "Fake Cam");
    EXPECT_EQ(driver.version(), "fakecam 6.1.2");
    const VideoFormat f = driver.format();
    EXPECT_EQ(f.width, 160);
    EXPECT_EQ(f.height, 120);
    EXPECT_EQ(f.bitsPerPixel, 24);
    EXPECT_EQ(f.microSecPerFrame, 33333u);
    std::set<std::tuple<int, int, int, uint32_t>> listed;
    for (const auto& s : driver.supportedFormats())
        listed.insert({s.width, s.height, s.bitsPerPixel, s.microSecPerFrame});
    EXPECT_EQ(listed, (std::set<std::tuple<int, int, int, uint32_t>>{{160, 120, 24, 33333},
                                                                     {160, 120, 24, 66667},
                                                                     {160, 120, 8, 33333},
                                                                     {160, 120, 8, 66667},
                                                                     {30, 20, 24, 33333},
                                                                     {30, 20, 24, 66667},
                                                                     {30, 20, 8, 33333},
                                                                     {30, 20, 8, 66667}}));
    driver.close();
    EXPECT_FALSE(driver.isOpen());
    EXPECT_TRUE(io->mOpen.empty());
}

// When the device answers ENOTTY to ENUM_FRAMESIZES, only the current size is offered, still in
// both depths.
TEST_F(V4l2DriverTest, DeviceThatListsNoSizesOffersTheOneItTook) {
    cam.listsSizes = false;
    ASSERT_TRUE(driver.open());
    std::set<std::tuple<int, int, int>> listed;
    for (const auto& s : driver.supportedFormats()) listed.insert({s.width, s.height, s.bitsPerPixel});
    EXPECT_EQ(listed, (std::set<std::tuple<int, int, int>>{{160, 120, 24}, {160, 120, 8}}));
}

// The fake snaps the 66667 µs request to 15 fps. An 8-bit format carries a 256-entry palette.
TEST_F(V4l2DriverTest, NegotiatesFormatsAndReportsRefusals) {
    ASSERT_TRUE(driver.open());
    ASSERT_TRUE(driver.setFormat(fmt(30, 20, 8, 66667)));
    VideoFormat f = driver.format();
    EXPECT_EQ(f.width, 30);
    EXPECT_EQ(f.bitsPerPixel, 8);
    EXPECT_EQ(f.microSecPerFrame, 66667u);
    EXPECT_EQ(f.palette.size(), 256u);
    EXPECT_EQ(cam.width, 30u);
    EXPECT_EQ(cam.fpsNow, 15u);

    // The device would give another size: refused, and the device keeps the old one.
    EXPECT_FALSE(driver.setFormat(fmt(800, 600, 24)));
    EXPECT_EQ(cam.width, 30u);
    EXPECT_EQ(driver.format().width, 30);
    // A 16-bit depth, a zero width and a negative height are all refused.
    for (const auto& bad : {fmt(30, 20, 16), fmt(0, 20, 24), fmt(30, -20, 24)}) EXPECT_FALSE(driver.setFormat(bad));

    // An S_FMT failure leaves both the driver's format and the device at 30x20, 8 bits.
    cam.refuseFormats = true;
    EXPECT_FALSE(driver.setFormat(fmt(160, 120, 24)));
    EXPECT_EQ(driver.format().width, 30);
    EXPECT_EQ(driver.format().bitsPerPixel, 8);
    cam.refuseFormats = false;

    ASSERT_TRUE(driver.startStreaming());
    EXPECT_FALSE(driver.setFormat(fmt(160, 120, 24))) << "no format change under a running stream";
}

// A failed open closes the fd it took, and startStreaming on an unopened driver fails. A device
// without STREAMING also fails to open. A path missing from the map gives ENOENT, and then a read
// returns Error and the format dialog returns false.
TEST_F(V4l2DriverTest, FailsToOpenWhatCannotStreamOrTakesNoFormat) {
    cam.refuseFormats = true;
    EXPECT_FALSE(driver.open());
    EXPECT_FALSE(driver.isOpen());
    EXPECT_TRUE(io->mOpen.empty());
    EXPECT_FALSE(driver.startStreaming());

    cam.refuseFormats = false;
    cam.caps = V4L2_CAP_VIDEO_CAPTURE;
    EXPECT_FALSE(driver.open());
    EXPECT_TRUE(io->mOpen.empty());

    V4l2Driver missing(io, V4l2DeviceInfo{"/dev/video7", "", "", 0});
    EXPECT_FALSE(missing.open());
    std::vector<uint8_t> buffer(100);
    EXPECT_EQ(missing.readFrame(buffer.data(), buffer.size(), 0ms).status, FrameStatus::Error);
    EXPECT_FALSE(missing.showFormatDialog(nullptr));
}

// Parameters are width, bits per pixel and the extra bytes at the end of each source row.
class V4l2Streaming : public V4l2DriverTest, public ::testing::WithParamInterface<std::tuple<int, int, uint32_t>> {};

TEST_P(V4l2Streaming, DeliversBottomRowFirstWithPaddedRows) {
    const auto [width, bits, strideExtra] = GetParam();
    cam.strideExtra = strideExtra;
    ASSERT_TRUE(driver.open());
    // Width 30 pairs with height 20 and 160 with 120, so each request matches an offered size
    // exactly.
    ASSERT_TRUE(driver.setFormat(fmt(width, width == 30 ? 20 : 120, bits)));
    const VideoFormat f = driver.format();
    ASSERT_TRUE(driver.startStreaming());
    // startStreaming maps one buffer per mmap call; the fake counts four.
    EXPECT_EQ(io->mapped, 4);

    // Blue is y, green is x and red is (x+7y)&0xFF, so a swapped channel or a flipped or shifted
    // row fails the comparison.
    auto pixel = [](uint32_t x, uint32_t y, int c) { return uint8_t(c == 0 ? y : c == 1 ? x : (x + y * 7) & 0xFF); };
    ASSERT_TRUE(cam.deliver(pixel));
    const FrameResult r = read();
    ASSERT_EQ(r.status, FrameStatus::Ok);
    EXPECT_EQ(r.bytesUsed, f.imageBytes());
    // The fake's default stamp {12 s, 345678 µs} becomes 12,345,678 µs.
    EXPECT_EQ(r.timestamp, 12'345'678us);

    const std::size_t rowBytes = std::size_t(f.rowBytes());
    // DIB rows are rounded up to 4 bytes: 30 px × 3 = 90 becomes 92, and 30 px × 1 becomes 32.
    EXPECT_EQ(rowBytes % 4, 0u);
    for (int row = 0; row < f.height; ++row) {
        const uint32_t y = uint32_t(f.height - 1 - row); // the picture row this DIB row holds
        const uint8_t* d = frame.data() + std::size_t(row) * rowBytes;
        std::size_t used = 0;
        for (uint32_t x = 0; x < uint32_t(f.width); ++x) {
            if (bits == 24) {
                for (int c = 0; c < 3; ++c) ASSERT_EQ(d[x * 3 + uint32_t(c)], pixel(x, y, c)) << row << "," << x;
                used = std::size_t(f.width) * 3;
            } else {
                const uint8_t b = pixel(x, y, 0), g = pixel(x, y, 1), rd = pixel(x, y, 2);
                // The 8-bit path stores luma with weights 299/587/114 per thousand, and the +500
                // rounds to nearest. At x=1, y=0: (299·1 + 587·1 + 114·0 + 500)/1000 = 1.
                ASSERT_EQ(d[x], uint8_t((299u * rd + 587u * g + 114u * b + 500u) / 1000u)) << row << "," << x;
                used = std::size_t(f.width);
            }
        }
        // Output padding must be zero even though the fake fills source padding with 0xEE.
        for (std::size_t i = used; i < rowBytes; ++i) ASSERT_EQ(d[i], 0) << "padding of row " << row;
    }
    for (std::size_t i = f.imageBytes(); i < frame.size(); ++i) ASSERT_EQ(frame[i], 0xA5) << "written past the frame";

    // The buffer went back to the device: four more frames can be delivered.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(cam.deliver(pixel));
    driver.stopStreaming();
    // stopStreaming unmaps every buffer and stops the device stream.
    EXPECT_EQ(io->mapped, 0);
    EXPECT_FALSE(cam.streaming);
}

// Covers both sizes and depths with tight rows, plus 30-wide rows with 6 or 10 extra source bytes.
// Those cases make the driver step by bytesperline rather than by width.
INSTANTIATE_TEST_SUITE_P(WidthsDepthsStrides, V4l2Streaming,
                         ::testing::Values(std::tuple{160, 24, 0u}, std::tuple{160, 8, 0u}, std::tuple{30, 24, 0u},
                                           std::tuple{30, 8, 0u}, std::tuple{30, 24, 6u}, std::tuple{30, 8, 10u}));

TEST_F(V4l2DriverTest, WaitsDropsDamagedFramesAndNeverOverrunsTheCaller) {
    ASSERT_TRUE(driver.open());
    ASSERT_TRUE(driver.startStreaming());
    // Nothing has been delivered yet, so the zero-timeout read gives Timeout.
    EXPECT_EQ(read().status, FrameStatus::Timeout);

    auto grey = [](uint32_t, uint32_t, int) { return uint8_t(77); };
    // A frame flagged V4L2_BUF_FLAG_ERROR, or one a byte short of stride×height, is dropped, and
    // the read still times out.
    ASSERT_TRUE(cam.deliver(grey, V4L2_BUF_FLAG_ERROR));
    EXPECT_EQ(read().status, FrameStatus::Timeout);
    ASSERT_TRUE(cam.deliver(grey, 0, 1)); // one byte short
    EXPECT_EQ(read().status, FrameStatus::Timeout);

    ASSERT_TRUE(cam.deliver(grey));
    // A caller buffer one byte too small gives Error, and no byte of it is written. The next
    // full-size read still gets the grey frame.
    std::vector<uint8_t> small(driver.format().imageBytes() - 1, 0x11);
    EXPECT_EQ(driver.readFrame(small.data(), small.size(), 0ms).status, FrameStatus::Error);
    for (uint8_t v : small) ASSERT_EQ(v, 0x11);
    EXPECT_EQ(read().status, FrameStatus::Ok) << "a refused read leaves the stream running";
    EXPECT_EQ(frame[0], 77);

    // Damaged frames went back to the device too.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(cam.deliver(grey));
}

// Once the device vanishes, poll reports ERR|HUP and every ioctl gives ENODEV. Each later read
// stays DeviceLost, all buffers are unmapped, and start, setFormat and reopen fail.
TEST_F(V4l2DriverTest, VanishedDeviceEndsTheStreamAsDeviceLost) {
    ASSERT_TRUE(driver.open());
    ASSERT_TRUE(driver.startStreaming());
    cam.vanished = true;
    EXPECT_EQ(read().status, FrameStatus::DeviceLost);
    EXPECT_EQ(read().status, FrameStatus::DeviceLost);
    EXPECT_EQ(io->mapped, 0);
    EXPECT_FALSE(driver.startStreaming());
    EXPECT_FALSE(driver.setFormat(fmt(30, 20, 24)));
    driver.close();
    EXPECT_TRUE(io->mOpen.empty());
    EXPECT_FALSE(driver.open());
}

// A DQBUF error other than ENODEV ends the stream as Error and unmaps its buffers. The fake's poll
// reports POLLIN while dqbufError is set, so the driver does reach DQBUF.
TEST_F(V4l2DriverTest, QueueErrorIsDeviceLostOnlyWhenTheDeviceHasGone) {
    ASSERT_TRUE(driver.open());
    ASSERT_TRUE(driver.startStreaming());
    cam.dqbufError = EIO;
    EXPECT_EQ(read().status, FrameStatus::Error);
    EXPECT_EQ(io->mapped, 0);
    cam.dqbufError = 0;
    ASSERT_TRUE(driver.startStreaming()) << "a failed stream can be started again";

    cam.dqbufError = ENODEV;
    EXPECT_EQ(read().status, FrameStatus::DeviceLost);
}

// The fake holds five controls; the class entry and the disabled Contrast are skipped. Each
// control key doubles as the object name of its widget in the dialog.
TEST_F(V4l2DriverTest, SourceDialogShowsTheDeviceControlsAndCancelPutsThemBack) {
    ensureApp();
    ASSERT_TRUE(driver.open());
    const auto controls = driver.controls();
    ASSERT_EQ(controls.size(), 3u) << "control classes and disabled controls are left out";
    EXPECT_EQ(controls[0].label, "Brightness");
    EXPECT_EQ(controls[0].value, 128);
    EXPECT_EQ(controls[0].maximum, 255);
    EXPECT_EQ(controls[1].kind, SourceControl::Kind::Boolean);
    ASSERT_EQ(controls[2].menu.size(), 3u);
    EXPECT_EQ(controls[2].menu[1].second, "50 Hz");
    const QString brightness = QString::fromStdString(controls[0].key);
    const QString power = QString::fromStdString(controls[2].key);

    // The zero-delay timer fires once the modal dialog's event loop runs.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->findChild<QSpinBox*>(brightness)->setValue(200);
        EXPECT_EQ(cam.controls[1].value, 200) << "applied while the dialog is open";
        d->findChild<QComboBox*>(power)->setCurrentIndex(2);
        // Rejecting restores every value held when the dialog opened: brightness 128 and power
        // line index 1.
        d->reject();
    });
    EXPECT_FALSE(driver.showSourceDialog(nullptr));
    EXPECT_EQ(cam.controls[1].value, 128);
    EXPECT_EQ(cam.controls[4].value, 1);

    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->findChild<QSpinBox*>(brightness)->setValue(40);
        // Accepting through the OK button of the box named "buttons" makes showSourceDialog return
        // true and keeps 40.
        d->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(driver.showSourceDialog(nullptr));
    EXPECT_EQ(cam.controls[1].value, 40);
}

// The dialog offers each listed size in the combo "lstSize", formatted "W x H", and depths by item
// data in "lstDepth". Accepting applies both to the device.
TEST_F(V4l2DriverTest, FormatDialogAppliesTheChosenSizeAndDepth) {
    ensureApp();
    ASSERT_TRUE(driver.open());
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        auto* size = d->findChild<QComboBox*>("lstSize");
        EXPECT_EQ(size->count(), 2);
        EXPECT_EQ(size->currentText(), "160 x 120");
        size->setCurrentIndex(size->findText("30 x 20"));
        auto* depth = d->findChild<QComboBox*>("lstDepth");
        depth->setCurrentIndex(depth->findData(8));
        d->accept();
    });
    EXPECT_TRUE(driver.showFormatDialog(nullptr));
    EXPECT_EQ(driver.format().width, 30);
    EXPECT_EQ(driver.format().bitsPerPixel, 8);
    EXPECT_EQ(cam.width, 30u);
}

namespace {

// A reader that comes late finds several frames waiting; a live camera hands
// out the newest and gives every older buffer back to the device.
TEST_F(V4l2DriverTest, LiveReadsTakeTheNewestOfTheQueuedFramesAndRequeueTheRest) {
    ASSERT_TRUE(driver.open());
    ASSERT_TRUE(driver.startStreaming());
    // Number of buffers the driver queued at start; every case below expects exactly this many
    // back with the device.
    const std::size_t buffers = cam.queued.size();
    ASSERT_GE(buffers, 4u);

    constexpr uint32_t kShort = 0x80000000u; // not a V4L2 flag: the frame is one byte short
    struct Case {
        std::vector<uint32_t> flags; // one delivered frame each, oldest first, grey level 10, 20, ...
        uint8_t expected;
    };
    // Grey levels rise by 10 per delivered frame, and the expected value is the newest intact one.
    // In {0, kShort, 0, kShort} the levels are 10, 20 (short), 30 and 40 (short), so 30 wins.
    const Case cases[] = {
        {{0, 0, 0, 0}, 40},
        {{0, 0, 0}, 30},
        {{0}, 10},
        {{0, 0, V4L2_BUF_FLAG_ERROR}, 20}, // the newest is damaged: the newest good one
        {{0, kShort, 0, kShort}, 30},      // a frame cut short is no better for being newer
    };
    for (const Case& c : cases) {
        uint8_t level = 0;
        for (uint32_t flags : c.flags) {
            level = uint8_t(level + 10);
            const bool cut = flags == kShort;
            // Short frames go out with no flags and shortBy 1.
            ASSERT_TRUE(cam.deliver([level](uint32_t, uint32_t, int) { return level; }, cut ? 0 : flags, cut ? 1 : 0));
        }
        ASSERT_EQ(read().status, FrameStatus::Ok);
        EXPECT_EQ(frame[0], c.expected) << c.flags.size() << " frames waiting";
        EXPECT_EQ(cam.queued.size(), buffers) << "every buffer is back with the device";
        // The Timeout shows that the older frames were returned to the device, not kept for later
        // reads.
        EXPECT_EQ(read().status, FrameStatus::Timeout) << "nothing older is handed out later";
    }
}

} // namespace
