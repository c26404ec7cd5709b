/*
 * Runs V4l2Source against a fake::Io whose map of fake::Device entries stands in for the kernel.
 * The tests cover listing and probing device nodes, the by-id uri, opening and listing formats,
 * negotiating formats, streaming into bottom-up padded DIB rows, dropping damaged frames, device
 * loss, controls, and reads that take the newest frame. The fixture's io is shared by the driver
 * and the test, so io->mOpen and io->mapped show whether every descriptor and buffer mapping was
 * released. Calls must come in order: open before setFormat, controls or startStreaming, and no
 * format change while a stream runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "FakeV4l2Device.h"
#include "capture/sources/V4l2Source.h"

using namespace tyrCamControls;
using namespace tyrCamControls::sources;
using namespace std::chrono_literals;

namespace {

// Builds a request carrying only size, depth and frame interval, with native left at its default;
// 33333 µs per frame is 30 frames a second.
SourceFormat fmt(int w, int h, int bits, uint32_t us = 33333) {
    SourceFormat f;
    f.width = w;
    f.height = h;
    f.bitsPerPixel = bits;
    f.microSecPerFrame = us;
    return f;
}

class V4l2SourceTest : public ::testing::Test {
protected:
    std::shared_ptr<fake::Io> io = std::make_shared<fake::Io>();
    fake::Device& cam = io->devices["/dev/video0"];
    V4l2Source driver{io, V4l2DeviceInfo{"/dev/video0", "", "", "", 0}};

    std::vector<uint8_t> frame; // the bytes of the last frame read

    // A zero wait makes read() return Timeout at once when no frame is queued. The bytes are
    // copied into frame so checks can follow.
    SourceFrame read() {
        SourceFrame r = driver.read(0ms);
        frame = r.bytes ? *r.bytes : std::vector<uint8_t>{};
        return r;
    }
};

} // namespace

TEST(V4l2Devices, ListsVideoNodesInNumericOrderAndKeepsStreamingCaptureDevices) {
    const auto dir = std::filesystem::temp_directory_path() / ("tyr-v4l2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Plain files are enough, so devicePaths goes by names alone: "video" plus digits. videoX,
    // vbi0 and bare "video" are dropped, and video10 sorts after video2 by number.
    for (const char* n : {"video10", "video2", "video0", "videoX", "vbi0", "video", "video1"})
        std::ofstream(dir / n).put('x');
    const auto paths = V4l2Source::devicePaths(dir.string());
    std::filesystem::remove_all(dir);
    const std::string d = dir.string() + "/";
    EXPECT_EQ(paths, (std::vector<std::string>{d + "video0", d + "video1", d + "video2", d + "video10"}));
    EXPECT_TRUE(V4l2Source::devicePaths("/nonexistent/tyr").empty());

    fake::Io io;
    io.devices["/dev/video0"].card = "USB Camera";
    io.devices["/dev/video1"].caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    io.devices["/dev/video2"].caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE; // no streaming
    io.devices["/dev/video3"].card = "Second";
    // video1 is metadata capture, video2 cannot stream and video4 is not in the fake's map, so
    // only video0 and video3 are kept; entries given only a card rely on the fake's default caps.
    const auto found =
        V4l2Source::probe(io, {"/dev/video0", "/dev/video1", "/dev/video2", "/dev/video3", "/dev/video4"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, "/dev/video0");
    EXPECT_EQ(found[0].name(), "USB Camera");
    EXPECT_EQ(found[0].versionText(), "fakecam 6.1.2");
    EXPECT_EQ(found[1].path, "/dev/video3");
    EXPECT_TRUE(io.mOpen.empty()) << "probing leaves no device open";

    V4l2DeviceInfo longName{"/dev/video9", "", std::string(100, 'c'), std::string(60, 'd'), 0};
    // The card name is cut to 79 characters and the version text to 39.
    EXPECT_EQ(longName.name().size(), 79u);
    EXPECT_EQ(longName.versionText().size(), 39u);
}

// A camera is named by its /dev/v4l/by-id link, which stays the same whatever
// number the kernel gives it; a device no link leads to by its /dev path.
TEST(V4l2Devices, TheUriIsTheByIdLinkWhenOneLeadsToTheDevice) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tyr-byid-" + std::to_string(::getpid()));
    fs::create_directories(dir / "v4l" / "by-id");
    for (const char* n : {"video0", "video1", "video2"}) std::ofstream(dir / n).put('x');
    fs::create_symlink("../../video2", dir / "v4l" / "by-id" / "usb-Acme_Cam_1234-video-index1");
    fs::create_symlink("../../video0", dir / "v4l" / "by-id" / "usb-Acme_Cam_1234-video-index0");
    // Both index0 and index9 lead to video0, and the test expects index0. index1 leads to video2,
    // which is not probed because the fake has no such device.
    fs::create_symlink("../../video0", dir / "v4l" / "by-id" / "usb-Acme_Cam_1234-video-index9");

    fake::Io io;
    const std::string d = dir.string() + "/";
    for (const char* n : {"video0", "video1"}) io.devices[d + n].card = n;
    const auto found = V4l2Source::probe(io, V4l2Source::devicePaths(dir.string()));
    // The links are removed before uri() is read, so probe itself must record the by-id path.
    fs::remove_all(dir);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].uri(), d + "v4l/by-id/usb-Acme_Cam_1234-video-index0");
    EXPECT_EQ(found[1].uri(), d + "video1");
    // A source built from the probed info keeps its uri even with a different Io.
    V4l2Source source(std::make_shared<fake::Io>(), found[0]);
    EXPECT_EQ(source.uri(), found[0].uri());
    EXPECT_EQ(source.kind(), SourceKind::Camera);
}

TEST_F(V4l2SourceTest, OpensAtTheDeviceSizeAndListsSizesDepthsAndRates) {
    ASSERT_TRUE(driver.open());
    EXPECT_EQ(driver.name(), "Fake Cam");
    EXPECT_EQ(driver.version(), "fakecam 6.1.2");
    const SourceFormat f = driver.format();
    EXPECT_EQ(f.width, 160);
    EXPECT_EQ(f.height, 120);
    EXPECT_EQ(f.bitsPerPixel, 24);
    EXPECT_EQ(f.microSecPerFrame, 33333u);
    EXPECT_EQ(f.native, NativePixelFormat::Bgr24);
    // 66667 µs is the slower of the two rates the fake device offers.
    EXPECT_EQ(f.microSecPerFrameChoices, (std::vector<uint32_t>{33333, 66667}));
    // Each size of each camera format, at both depths, with its intervals shortest first.
    using Listed = std::tuple<int, int, int, NativePixelFormat, std::vector<uint32_t>>;
    std::vector<Listed> listed;
    for (const auto& s : driver.supportedFormats())
        listed.emplace_back(s.width, s.height, s.bitsPerPixel, s.native, s.microSecPerFrameChoices);
    const std::vector<uint32_t> both{33333, 66667};
    const auto bgr = NativePixelFormat::Bgr24, yuyv = NativePixelFormat::Yuyv;
    // The 8-bit entries are grey made by the source, not device formats: each device format and
    // size is listed at 24 then 8 bits, in the device's order.
    EXPECT_EQ(listed, (std::vector<Listed>{{160, 120, 24, bgr, both},
                                           {160, 120, 8, bgr, both},
                                           {30, 20, 24, bgr, both},
                                           {30, 20, 8, bgr, both},
                                           {160, 120, 24, yuyv, both},
                                           {160, 120, 8, yuyv, both},
                                           {30, 20, 24, yuyv, both},
                                           {30, 20, 8, yuyv, both}}));
    driver.close();
    EXPECT_FALSE(driver.isOpen());
    // close() must give every descriptor back to io.
    EXPECT_TRUE(io->mOpen.empty());
}

TEST_F(V4l2SourceTest, DeviceThatListsNoSizesOffersTheOneItTook) {
    cam.listsSizes = false;
    ASSERT_TRUE(driver.open());
    std::set<std::tuple<int, int, int>> listed;
    for (const auto& s : driver.supportedFormats()) listed.insert({s.width, s.height, s.bitsPerPixel});
    // With no size list, the only offer is the size the device took at open, at both depths.
    EXPECT_EQ(listed, (std::set<std::tuple<int, int, int>>{{160, 120, 24}, {160, 120, 8}}));
}

TEST_F(V4l2SourceTest, NegotiatesFormatsAndReportsRefusals) {
    ASSERT_TRUE(driver.open());
    ASSERT_TRUE(driver.setFormat(fmt(30, 20, 8, 66667)));
    SourceFormat f = driver.format();
    EXPECT_EQ(f.width, 30);
    EXPECT_EQ(f.bitsPerPixel, 8);
    EXPECT_EQ(f.microSecPerFrame, 66667u);
    // An 8-bit format carries a 256-entry palette for its grey levels.
    EXPECT_EQ(f.palette.size(), 256u);
    EXPECT_EQ(cam.width, 30u);
    // 66667 µs per frame reaches the device as 15 frames a second.
    EXPECT_EQ(cam.fpsNow, 15u);

    // The device would give another size: refused, and the device keeps the old one.
    EXPECT_FALSE(driver.setFormat(fmt(800, 600, 24)));
    EXPECT_EQ(cam.width, 30u);
    EXPECT_EQ(driver.format().width, 30);
    // 16 bits is not offered, and zero or negative sizes are refused before reaching the device.
    for (const auto& bad : {fmt(30, 20, 16), fmt(0, 20, 24), fmt(30, -20, 24)}) EXPECT_FALSE(driver.setFormat(bad));

    cam.refuseFormats = true;
    // A device refusal leaves the source's last good format, 30×20 at 8 bits, in place.
    EXPECT_FALSE(driver.setFormat(fmt(160, 120, 24)));
    EXPECT_EQ(driver.format().width, 30);
    EXPECT_EQ(driver.format().bitsPerPixel, 8);
    cam.refuseFormats = false;

    ASSERT_TRUE(driver.startStreaming());
    EXPECT_FALSE(driver.setFormat(fmt(160, 120, 24))) << "no format change under a running stream";
}

TEST_F(V4l2SourceTest, FailsToOpenWhatCannotStreamOrTakesNoFormat) {
    cam.refuseFormats = true;
    // A failed open must close the descriptor it opened, and a closed source cannot stream.
    EXPECT_FALSE(driver.open());
    EXPECT_FALSE(driver.isOpen());
    EXPECT_TRUE(io->mOpen.empty());
    EXPECT_FALSE(driver.startStreaming());

    cam.refuseFormats = false;
    // Video capture without the streaming capability is not enough to open.
    cam.caps = V4L2_CAP_VIDEO_CAPTURE;
    EXPECT_FALSE(driver.open());
    EXPECT_TRUE(io->mOpen.empty());

    V4l2Source missing(io, V4l2DeviceInfo{"/dev/video7", "", "", "", 0});
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.errorText().empty());
    EXPECT_EQ(missing.read(0ms).status, SourceFrame::Status::Error);
    EXPECT_TRUE(missing.controls().empty());
}

// The parameters are width, depth and strideExtra, the bytes the fake device adds to each of its
// own rows.
class V4l2Streaming : public V4l2SourceTest, public ::testing::WithParamInterface<std::tuple<int, int, uint32_t>> {};

TEST_P(V4l2Streaming, DeliversBottomRowFirstWithPaddedRows) {
    const auto [width, bits, strideExtra] = GetParam();
    cam.strideExtra = strideExtra;
    ASSERT_TRUE(driver.open());
    ASSERT_TRUE(driver.setFormat(fmt(width, width == 30 ? 20 : 120, bits)));
    const SourceFormat f = driver.format();
    ASSERT_TRUE(driver.startStreaming());
    // Starting a stream maps four buffers.
    EXPECT_EQ(io->mapped, 4);

    // Channel 0 (blue) is y, channel 1 (green) is x and channel 2 (red) is (x + 7y) & 0xFF, so a
    // flipped row, a wrong stride or swapped channels shows up.
    auto pixel = [](uint32_t x, uint32_t y, int c) { return uint8_t(c == 0 ? y : c == 1 ? x : (x + y * 7) & 0xFF); };
    ASSERT_TRUE(cam.deliver(pixel));
    const SourceFrame r = read();
    ASSERT_EQ(r.status, SourceFrame::Status::Ok);
    EXPECT_EQ(frame.size(), f.imageBytes());
    // The timestamp comes from the fake device's buffer.
    EXPECT_EQ(r.timestamp, 12'345'678us);

    const std::size_t rowBytes = std::size_t(f.rowBytes());
    EXPECT_EQ(rowBytes % 4, 0u);
    for (int row = 0; row < f.height; ++row) {
        // DIB row 0 holds picture row height−1.
        const uint32_t y = uint32_t(f.height - 1 - row); // the picture row this DIB row holds
        const uint8_t* d = frame.data() + std::size_t(row) * rowBytes;
        std::size_t used = 0;
        for (uint32_t x = 0; x < uint32_t(f.width); ++x) {
            if (bits == 24) {
                for (int c = 0; c < 3; ++c) ASSERT_EQ(d[x * 3 + uint32_t(c)], pixel(x, y, c)) << row << "," << x;
                used = std::size_t(f.width) * 3;
            } else {
                const uint8_t b = pixel(x, y, 0), g = pixel(x, y, 1), rd = pixel(x, y, 2);
                // Grey is (299R + 587G + 114B + 500)/1000, rounded to nearest. At x = 1, y = 0 we
                // have b = 0, g = 1, r = 1, giving (299 + 587 + 500)/1000 = 1.
                ASSERT_EQ(d[x], uint8_t((299u * rd + 587u * g + 114u * b + 500u) / 1000u)) << row << "," << x;
                used = std::size_t(f.width);
            }
        }
        // Bytes from the last pixel up to rowBytes, e.g. from byte 90 at width 30 and 24 bits,
        // must be zero.
        for (std::size_t i = used; i < rowBytes; ++i) ASSERT_EQ(d[i], 0) << "padding of row " << row;
    }

    // The buffer went back to the device: four more frames can be delivered.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(cam.deliver(pixel));
    driver.stopStreaming();
    // Stopping unmaps every buffer and turns the device's stream off.
    EXPECT_EQ(io->mapped, 0);
    EXPECT_FALSE(cam.streaming);
}

INSTANTIATE_TEST_SUITE_P(WidthsDepthsStrides, V4l2Streaming,
                         ::testing::Values(std::tuple{160, 24, 0u}, std::tuple{160, 8, 0u}, std::tuple{30, 24, 0u},
                                           std::tuple{30, 8, 0u}, std::tuple{30, 24, 6u}, std::tuple{30, 8, 10u}));

TEST_F(V4l2SourceTest, WaitsAndDropsDamagedFrames) {
    ASSERT_TRUE(driver.open());
    ASSERT_TRUE(driver.startStreaming());
    EXPECT_EQ(read().status, SourceFrame::Status::Timeout);

    auto grey = [](uint32_t, uint32_t, int) { return uint8_t(77); };
    // A frame flagged with an error is dropped, and the read still reports Timeout.
    ASSERT_TRUE(cam.deliver(grey, V4L2_BUF_FLAG_ERROR));
    EXPECT_EQ(read().status, SourceFrame::Status::Timeout);
    // A frame one byte short of the image size is dropped too.
    ASSERT_TRUE(cam.deliver(grey, 0, 1)); // one byte short
    EXPECT_EQ(read().status, SourceFrame::Status::Timeout);

    ASSERT_TRUE(cam.deliver(grey));
    EXPECT_EQ(read().status, SourceFrame::Status::Ok);
    // The first byte is the blue of the bottom row at the default 24-bit BGR format.
    EXPECT_EQ(frame[0], 77);

    // Damaged frames went back to the device too.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(cam.deliver(grey));
}

TEST_F(V4l2SourceTest, VanishedDeviceEndsTheStreamAsDeviceLost) {
    ASSERT_TRUE(driver.open());
    ASSERT_TRUE(driver.startStreaming());
    cam.vanished = true;
    // Device loss persists: a second read reports it again, and the buffers are already unmapped.
    EXPECT_EQ(read().status, SourceFrame::Status::DeviceLost);
    EXPECT_EQ(read().status, SourceFrame::Status::DeviceLost);
    EXPECT_EQ(io->mapped, 0);
    EXPECT_FALSE(driver.startStreaming());
    EXPECT_FALSE(driver.setFormat(fmt(30, 20, 24)));
    driver.close();
    EXPECT_TRUE(io->mOpen.empty());
    // After loss the source can still be closed, freeing its descriptor, but not reopened.
    EXPECT_FALSE(driver.open());
}

TEST_F(V4l2SourceTest, QueueErrorIsDeviceLostOnlyWhenTheDeviceHasGone) {
    ASSERT_TRUE(driver.open());
    ASSERT_TRUE(driver.startStreaming());
    cam.dqbufError = EIO;
    // EIO is an ordinary Error; the stream is torn down and unmapped but may be restarted.
    EXPECT_EQ(read().status, SourceFrame::Status::Error);
    EXPECT_EQ(io->mapped, 0);
    cam.dqbufError = 0;
    ASSERT_TRUE(driver.startStreaming()) << "a failed stream can be started again";

    cam.dqbufError = ENODEV;
    // ENODEV from dequeue is DeviceLost.
    EXPECT_EQ(read().status, SourceFrame::Status::DeviceLost);
}

TEST_F(V4l2SourceTest, ControlsAreTheDevicesIntegerBooleanAndMenuControls) {
    EXPECT_TRUE(driver.controls().empty()) << "closed";
    ASSERT_TRUE(driver.open());
    const auto controls = driver.controls();
    // The fake's list also has a class entry and a contrast control, both left out of the source's
    // list.
    ASSERT_EQ(controls.size(), 3u) << "control classes and disabled controls are left out";
    EXPECT_EQ(controls[0].id, "brightness");
    EXPECT_EQ(controls[0].name, "Brightness");
    EXPECT_EQ(controls[0].type, SourceControl::Type::Integer);
    EXPECT_EQ(controls[0].value, 128);
    EXPECT_EQ(controls[0].maximum, 255);
    EXPECT_EQ(controls[1].id, "whiteBalanceAutomatic");
    EXPECT_EQ(controls[1].type, SourceControl::Type::Boolean);
    EXPECT_EQ(controls[2].id, "powerLineFrequency");
    EXPECT_EQ(controls[2].type, SourceControl::Type::Menu);
    EXPECT_EQ(controls[2].menuItems, (std::vector<std::string>{"Disabled", "50 Hz", "60 Hz"}));
    EXPECT_EQ(controls[2].value, 1);

    struct Case {
        const char* id;
        int64_t value;
        bool taken;
        // Index into cam.controls, which also holds the entries left out.
        std::size_t control; // in the fake device's list
        int32_t deviceValue;
    };
    // The cases run in order, so a refused value is checked against the value the case before it
    // set, e.g. brightness 256 is above the maximum 255 and the device keeps 200.
    for (const Case& c : {Case{"brightness", 200, true, 1, 200}, Case{"brightness", 256, false, 1, 200},
                          Case{"whiteBalanceAutomatic", 0, true, 3, 0}, Case{"powerLineFrequency", 2, true, 4, 2},
                          Case{"powerLineFrequency", 3, false, 4, 2}, Case{"contrast", 10, false, 2, 32}}) {
        EXPECT_EQ(driver.setControl(c.id, c.value), c.taken) << c.id << " = " << c.value;
        EXPECT_EQ(cam.controls[c.control].value, c.deviceValue) << c.id;
    }
    // Reading the controls again shows the value now on the device.
    EXPECT_EQ(driver.controls()[0].value, 200);
}

namespace {

// A reader that comes late finds several frames waiting; a live camera hands
// out the newest and gives every older buffer back to the device.
TEST_F(V4l2SourceTest, LiveReadsTakeTheNewestOfTheQueuedFramesAndRequeueTheRest) {
    ASSERT_TRUE(driver.open());
    ASSERT_TRUE(driver.startStreaming());
    // Counts the buffers queued with the device at stream start, so each case can check all are
    // back.
    const std::size_t buffers = cam.queued.size();
    ASSERT_GE(buffers, 4u);

    constexpr uint32_t kShort = 0x80000000u; // not a V4L2 flag: the frame is one byte short
    struct Case {
        std::vector<uint32_t> flags; // one delivered frame each, oldest first, grey level 10, 20, ...
        uint8_t expected;
    };
    // Levels run 10, 20, 30, 40 from oldest to newest, so the last case cuts 20 and 40 short and
    // leaves 30 as the newest whole frame. No case queues more than four frames, which fits the
    // buffers.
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
            ASSERT_TRUE(cam.deliver([level](uint32_t, uint32_t, int) { return level; }, cut ? 0 : flags, cut ? 1 : 0));
        }
        ASSERT_EQ(read().status, SourceFrame::Status::Ok);
        EXPECT_EQ(frame[0], c.expected) << c.flags.size() << " frames waiting";
        EXPECT_EQ(cam.queued.size(), buffers) << "every buffer is back with the device";
        // The older frames were queued back with the device, not kept for a later read.
        EXPECT_EQ(read().status, SourceFrame::Status::Timeout) << "nothing older is handed out later";
    }
}

} // namespace
