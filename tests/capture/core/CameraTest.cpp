// The widget-free camera in a program that has only a QCoreApplication: no
// display, no widgets.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "../ProbeProcess.h"
#include "capture/core/CameraEngine.h"
#include "capture/sources/DriverSlots.h"
#include "capture/sources/FormatMemory.h"
#include "capture/sources/TestPatternSource.h"
#include <tyr/Camera.h>
#include <tyr/DeviceList.h>

using namespace tyrCamControls;
using namespace std::chrono_literals;

namespace {

// Function-local statics create one QCoreApplication the first time any test calls this, and keep
// it for the rest of the program. argc and argv are static too, because Qt requires them to stay
// valid for the application's whole lifetime.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_capture_core";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until `done` holds or `limit` has passed.
template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit) {
    // The condition is checked before the deadline, so a condition that is already true returns
    // true even when the limit is zero. Each pass lets queued events run for up to 20 ms and then
    // sleeps 2 ms. Signals such as Opened and Ended are only seen here if their delivery happens
    // during this event processing.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Slot 0 is the test pattern on a machine without cameras; the test finds it
// wherever it is.
int TestPatternSlot() {
    // Returns -1 when no slot carries the test pattern's name; SetUp asserts against that rather
    // than opening a wrong device.
    for (const auto& slot : sources::DriverSlots::list())
        if (slot.name == sources::TestPatternSource::kName) return slot.index;
    return -1;
}

// Remembers the first matching format for this slot, so the next open of the slot starts in it. If
// no offered format matches, nothing is remembered and any earlier choice stays in force.
void UseFormat(int slot, int width, int height, int bits) {
    // The first offered rate of a size and depth is the fastest.
    for (const SourceFormat& f : sources::TestPatternSource().supportedFormats())
        if (f.width == width && f.height == height && f.bitsPerPixel == bits) {
            sources::FormatMemory::remember(slot, sources::TestPatternSource::kName, f);
            return;
        }
}

// Every test opens the test pattern at 160 x 120, 24 bits, with noise, the moving object and the
// counter turned off.
class CameraCore : public ::testing::Test {
protected:
    // The order matters: the application must exist before the inherits check, and the slot must
    // be known before a format can be remembered for it.
    void SetUp() override {
        App();
        ASSERT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication")) << "the test needs no display";
        slot = TestPatternSlot();
        ASSERT_GE(slot, 0);
        UseFormat(slot, 160, 120, 24);
        sources::TestPatternSettings still;
        // Chained assignment turns all three settings off in one statement.
        still.noise = still.movingObject = still.counter = false;
        sources::TestPatternSource(slot).setSettings(still);
    }

    // The connection lives only until this returns, which is long enough because WaitUntil runs
    // the event loop until Opened has been seen. A failed open still returns the camera, so
    // callers check isOpen themselves.
    std::unique_ptr<Camera> OpenedCamera() {
        auto cam = std::make_unique<Camera>(slot);
        std::optional<bool> opened;
        auto conn = cam->Opened.connect([&](bool& ok) { opened = ok; });
        EXPECT_TRUE(cam->open());
        EXPECT_FALSE(cam->isOpen()) << "opening is reported later, by Opened";
        EXPECT_TRUE(WaitUntil([&] { return opened.has_value(); }, 5s));
        EXPECT_TRUE(opened.value_or(false));
        return cam;
    }

    // Stays -1 until SetUp finds the pattern.
    int slot = -1;
    // Each test gets its own directory, and it is removed with the fixture, so output files never
    // collide between tests or cases.
    QTemporaryDir dir;
};

TEST_F(CameraCore, RecordsARawAviWithOnlyACoreApplication) {
    auto cam = OpenedCamera();
    ASSERT_TRUE(cam->isOpen());
    EXPECT_EQ(cam->format().width, 160);
    // 160 x 120 pixels at 3 bytes each gives 57600 bytes.
    EXPECT_EQ(cam->format().imageBytes(), 57600u);

    const std::string file = dir.filePath(QStringLiteral("core.avi")).toStdString();
    int frames = 0;
    int64_t lastSequence = -1;
    bool ordered = true, sized = true;
    auto conn = cam->FrameArrived.connect([&](std::shared_ptr<const Frame>& f) {
        ++frames;
        ordered = ordered && f->sequence() > lastSequence;
        lastSequence = f->sequence();
        sized = sized && f->bytes().size() == f->format().imageBytes() && f->format().bitsPerPixel == 24;
    });
    std::optional<CaptureEnd> end;
    auto endConn = cam->Ended.connect([&](CaptureEnd& e) { end = e; });
    Camera::StreamOptions options;
    options.fileName = file;
    // A 50000 µs frame interval is 20 frames a second. Over the one-second limit that makes about
    // 20 frame slots, and the test asks for at least 10 of them.
    options.microSecPerFrame = 50000;
    options.timeLimitSeconds = 1;
    // A limit of 100 percent means dropped frames can never end the capture with an error on a
    // busy machine.
    options.maxPercentDropped = 100;
    ASSERT_TRUE(cam->start(options));
    EXPECT_FALSE(cam->start(options)) << "one stream at a time";
    ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, 10s));

    EXPECT_EQ(end->reason, CaptureEndReason::TimeLimit);
    // Frame slots follow the clock however busy the machine; how many of them
    // a loaded machine fills does not.
    EXPECT_GE(end->framesCaptured, 10);
    EXPECT_GE(end->framesWritten, 1) << "captured " << end->framesCaptured << ", dropped " << end->framesDropped
                                     << ", skipped " << end->framesSkippedByHost;
    // Every captured frame is counted exactly once, as either written or dropped.
    EXPECT_EQ(end->framesWritten + end->framesDropped, end->framesCaptured);
    EXPECT_GT(frames, 0);
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(sized);
    const auto sizes = probeProcess::frameSizes(file);
    ASSERT_TRUE(sizes.has_value());
    // The file must hold exactly the frames the engine reports as written: no more and no fewer.
    EXPECT_EQ(int64_t(sizes->size()), end->framesWritten);
    EXPECT_EQ(probeProcess::streamValue(file, "codec_name"), "rawvideo");
}

// What the capture window builds on, with no widget anywhere: grabs with and
// without a running stream, a preview that yields the device to a capture and
// comes back after it, and a capture ended at once for the user's reason.
TEST_F(CameraCore, ThePreviewYieldsToACaptureThatEndsAtOnceAndComesBack) {
    using core::CameraEngine;
    // A slot of -1 stands for no device. The source is handed in directly through
    // CameraEngine::open below.
    Camera cam(-1);
    int previewFrames = 0, captureFrames = 0;
    std::optional<std::shared_ptr<CameraEngine::StreamFrame>> grabbed;
    std::vector<CaptureEndReason> hookEnds;
    CameraEngine::Hooks hooks;
    // One hook serves both streams, and the flag tells capture frames apart from preview frames.
    hooks.frame = [&](const std::shared_ptr<CameraEngine::StreamFrame>&, bool capture) {
        ++(capture ? captureFrames : previewFrames);
    };
    hooks.grabbed = [&](const std::shared_ptr<CameraEngine::StreamFrame>& frame) { grabbed = frame; };
    hooks.ended = [&](const CaptureEnd& e) { hookEnds.push_back(e.reason); };
    CameraEngine::setHooks(cam, hooks);
    std::optional<bool> opened;
    auto openConn = cam.Opened.connect([&](bool& ok) { opened = ok; });
    ASSERT_TRUE(CameraEngine::open(cam, std::make_shared<sources::TestPatternSource>(slot)));
    ASSERT_TRUE(WaitUntil([&] { return opened.has_value(); }, 5s));
    ASSERT_TRUE(*opened);

    // Nothing streams: the grab reads the device on a thread of its own.
    ASSERT_TRUE(CameraEngine::grab(cam));
    // The first grab is still pending, so a second one is refused.
    EXPECT_FALSE(CameraEngine::grab(cam)) << "one grab at a time";
    ASSERT_TRUE(WaitUntil([&] { return grabbed.has_value(); }, 5s));
    ASSERT_TRUE(*grabbed);
    EXPECT_EQ((*grabbed)->bytes->size(), 57600u);

    // The preview runs; a grab takes its next frame.
    CameraEngine::setPreview(cam, true, 20000);
    ASSERT_TRUE(WaitUntil([&] { return previewFrames >= 2; }, 5s));
    grabbed.reset();
    ASSERT_TRUE(CameraEngine::grab(cam));
    ASSERT_TRUE(WaitUntil([&] { return grabbed.has_value(); }, 5s));
    EXPECT_TRUE(*grabbed);

    const std::string file = dir.filePath(QStringLiteral("engine.avi")).toStdString();
    std::optional<CaptureEnd> ended;
    auto endConn = cam.Ended.connect([&](CaptureEnd& e) { ended = e; });
    Camera::StreamOptions options;
    options.fileName = file;
    options.microSecPerFrame = 50000;
    options.maxPercentDropped = 100;
    ASSERT_TRUE(CameraEngine::start(cam, options, false));
    // The preview count is taken after start has returned. Any later increase would mean the
    // preview is still taking frames during the capture.
    const int previewBefore = previewFrames;
    ASSERT_TRUE(WaitUntil([&] { return captureFrames >= 2; }, 5s));
    EXPECT_EQ(previewFrames, previewBefore) << "the capture has the device to itself";
    // end() is synchronous. Ended and the ended hook have both fired by the time it returns, with
    // no event processing in between.
    CameraEngine::end(cam, CaptureEndReason::AbortKey);
    ASSERT_TRUE(ended.has_value()) << "the capture has ended when end() returns";
    EXPECT_EQ(ended->reason, CaptureEndReason::AbortKey);
    EXPECT_EQ(hookEnds, std::vector<CaptureEndReason>{CaptureEndReason::AbortKey});
    EXPECT_FALSE(cam.streaming());
    // The progress counter agrees with the frame count in the end record.
    EXPECT_EQ(int64_t(CameraEngine::progress(cam).frames), ended->framesCaptured);
    const auto sizes = probeProcess::frameSizes(file);
    ASSERT_TRUE(sizes.has_value());
    EXPECT_EQ(int64_t(sizes->size()), ended->framesWritten);
    EXPECT_GE(ended->framesWritten, 2);

    // The preview comes back once the capture is over.
    ASSERT_TRUE(WaitUntil([&] { return previewFrames > previewBefore; }, 5s));
    cam.close();
    // Ending the capture fired the hook once, and closing must not fire it a second time.
    EXPECT_EQ(hookEnds.size(), 1u) << "closing ends nothing twice";
}

// A stream records in the codec asked for, into the container its file name
// names; a pair that does not fit starts nothing and says why.
TEST_F(CameraCore, RecordsInTheChosenCodecOrSaysWhyNot) {
    struct Case {
        VideoCodec codec;
        const char* name;
        // The test uses the empty string, checked through its first character, to mean that start
        // must refuse this pair.
        const char* codecName; // empty: refused
    } cases[] = {
        {VideoCodec::H264, "core.mp4", "h264"},
        {VideoCodec::FFV1, "core.mkv", "ffv1"},
        {VideoCodec::FFV1, "core.mp4", ""},
        {VideoCodec::Raw, "core.mkv", "rawvideo"}, // raw frames make an AVI file, whatever its name
    };
    for (const Case& c : cases) {
        auto cam = OpenedCamera();
        const std::string file = dir.filePath(QLatin1String(c.name)).toStdString();
        std::optional<CaptureEnd> end;
        auto endConn = cam->Ended.connect([&](CaptureEnd& e) { end = e; });
        Camera::StreamOptions options;
        options.fileName = file;
        options.codec = c.codec;
        options.microSecPerFrame = 50000;
        options.timeLimitSeconds = 1;
        options.maxPercentDropped = 100;
        const bool started = cam->start(options);
        // Here started is compared with whether codecName is non-empty.
        EXPECT_EQ(started, *c.codecName != 0) << c.name;
        if (!started) {
            // The refusal message must name the codec, so the user can see which part of the pair
            // failed.
            EXPECT_NE(cam->errorText().find(videoCodecName(c.codec)), std::string::npos) << cam->errorText();
            EXPECT_FALSE(cam->streaming());
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, 10s));
        EXPECT_EQ(end->reason, CaptureEndReason::TimeLimit) << end->errorText;
        EXPECT_EQ(probeProcess::streamValue(file, "codec_name"), c.codecName);
        const auto sizes = probeProcess::frameSizes(file);
        ASSERT_TRUE(sizes.has_value());
        EXPECT_EQ(int64_t(sizes->size()), end->framesWritten);
    }
}

// A frame stays as it was for whoever holds it, however far the stream moves on.
TEST_F(CameraCore, FramesAreSharedAndStayValidWhileHeld) {
    // 8 bits per pixel makes each frame 19200 bytes and adds a colour table. This choice holds
    // only for this test's open.
    UseFormat(slot, 160, 120, 8);
    auto cam = OpenedCamera();
    std::vector<std::shared_ptr<const Frame>> held;
    std::vector<std::vector<uint8_t>> copies;
    auto conn = cam->FrameArrived.connect([&](std::shared_ptr<const Frame>& f) {
        held.push_back(f);
        copies.emplace_back(f->bytes().begin(), f->bytes().end());
    });
    Camera::StreamOptions options;
    options.microSecPerFrame = 40000;
    options.maxPercentDropped = 100;
    ASSERT_TRUE(cam->start(options));
    ASSERT_TRUE(WaitUntil([&] { return held.size() >= 10; }, 5s));
    // Ended is connected only now, which is still in time: the end of the stream is reported
    // through the event loop after stop() returns.
    std::optional<CaptureEnd> end;
    auto endConn = cam->Ended.connect([&](CaptureEnd& e) { end = e; });
    ASSERT_TRUE(cam->stop());
    ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, 5s));
    EXPECT_EQ(end->reason, CaptureEndReason::StopCapture);
    // No file name was given, so nothing is written.
    EXPECT_EQ(end->framesWritten, 0);
    // Each held frame is compared with the bytes copied on arrival. Any change would mean the
    // stream reused a buffer still held by the host.
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held[i]->format().palette.size(), 1024u);
        EXPECT_TRUE(std::equal(copies[i].begin(), copies[i].end(), held[i]->bytes().begin())) << "frame " << i;
    }
}

// The camera goes away at any moment: opening, streaming, inside its own handler.
enum class Moment { WhileOpening, WhileRecording, InsideFrameHandler };

// Runs the same teardown check at each of the three moments.
class CameraTeardown : public CameraCore, public ::testing::WithParamInterface<Moment> {};

TEST_P(CameraTeardown, LeavesNothingRunningAndTheFileReadable) {
    const std::string file = dir.filePath(QStringLiteral("teardown.avi")).toStdString();
    auto cam = std::make_unique<Camera>(slot);
    // The camera is destroyed before Opened can arrive. processEvents then delivers anything still
    // queued for it, and there is no file to check.
    if (GetParam() == Moment::WhileOpening) {
        ASSERT_TRUE(cam->open());
        cam.reset();
        QCoreApplication::processEvents();
        return;
    }
    cam = OpenedCamera();
    int frames = 0;
    auto conn = cam->FrameArrived.connect([&](std::shared_ptr<const Frame>&) {
        ++frames;
        // Resetting the unique_ptr here destroys the camera from inside its own FrameArrived
        // handler.
        if (GetParam() == Moment::InsideFrameHandler && frames == 3) cam.reset();
    });
    Camera::StreamOptions options;
    options.fileName = file;
    options.microSecPerFrame = 20000;
    ASSERT_TRUE(cam->start(options));
    ASSERT_TRUE(WaitUntil([&] { return frames >= 3; }, 5s));
    // For InsideFrameHandler the pointer is already null by now, so this reset does nothing.
    cam.reset();
    QCoreApplication::processEvents();
    // Whichever way the camera went, the file must be finished well enough to read back at least
    // the three frames seen.
    const auto sizes = probeProcess::frameSizes(file);
    ASSERT_TRUE(sizes.has_value()) << "the file is not readable";
    EXPECT_GE(sizes->size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Moments, CameraTeardown,
                         ::testing::Values(Moment::WhileOpening, Moment::WhileRecording, Moment::InsideFrameHandler));

} // namespace

// A camera named by its source opens through the same names as every other
// program: the test pattern by name, and a clear reason for a name that
// stands for nothing.
TEST_F(CameraCore, OpensASourceByNameAndSaysWhyANameOpensNothing) {
    struct Case {
        std::string name;
        bool opens;
        std::string error;
    };
    // A name can be the pattern's path, a slot number written as text, or anything else. The error
    // text shows that an unknown name is tried as a file.
    const Case cases[] = {
        {"testpattern", true, ""},
        {std::to_string(slot), true, ""},
        {"no-such-camera", false, "no such file: no-such-camera"},
    };
    for (const Case& c : cases) {
        Camera cam(c.name);
        std::optional<bool> opened;
        auto conn = cam.Opened.connect([&](bool& ok) { opened = ok; });
        // open() only starts the attempt. Success or failure arrives later, through Opened.
        ASSERT_TRUE(cam.open());
        ASSERT_TRUE(WaitUntil([&] { return opened.has_value(); }, 5s)) << c.name;
        EXPECT_EQ(*opened, c.opens) << c.name;
        EXPECT_EQ(cam.isOpen(), c.opens) << c.name;
        EXPECT_EQ(cam.errorText(), c.error) << c.name;
        if (c.opens) {
            // Both the path and the slot number reach the slot whose format SetUp remembered, so
            // both open at width 160.
            EXPECT_EQ(cam.format().width, 160) << c.name << ": the format chosen for the slot";
        }
    }
    // A slot number with no device behind it still starts an open, and then fails through Opened.
    Camera outside(12);
    std::optional<bool> opened;
    auto conn = outside.Opened.connect([&](bool& ok) { opened = ok; });
    ASSERT_TRUE(outside.open());
    ASSERT_TRUE(WaitUntil([&] { return opened.has_value(); }, 5s));
    EXPECT_FALSE(*opened);
    EXPECT_EQ(outside.errorText(), "no device in slot 12");
}

// The device list tells what a host may open and in which formats, without
// opening anything itself.
TEST_F(CameraCore, TheDeviceListGivesEachSlotsPathAndFormats) {
    // Listing devices opens nothing, so it does not disturb the formats that other tests remember.
    const std::vector<DeviceInfo> devices = DeviceList::list();
    // The pattern's slot number is also its index in this list.
    ASSERT_GT(int(devices.size()), slot);
    const DeviceInfo& pattern = devices[std::size_t(slot)];
    EXPECT_EQ(pattern.kind, DeviceKind::TestPattern);
    EXPECT_EQ(pattern.path, "testpattern");
    // Three sizes at two depths gives six formats.
    ASSERT_EQ(pattern.formats.size(), 6u) << "three sizes at two depths";
    std::set<std::tuple<int, int, int>> listed;
    for (const DeviceFormat& f : pattern.formats) {
        listed.insert({f.width, f.height, f.bitsPerPixel});
        EXPECT_EQ(f.nativeFormat, "BGR3");
        // Each size and depth lists the same four intervals, fastest first: about 30, 15, 10 and 5
        // frames a second.
        EXPECT_EQ(f.microSecPerFrame, (std::vector<uint32_t>{33333, 66667, 100000, 200000}));
    }
    EXPECT_EQ(listed,
              (std::set<std::tuple<int, int, int>>{
                  {160, 120, 24}, {160, 120, 8}, {320, 240, 24}, {320, 240, 8}, {640, 480, 24}, {640, 480, 8}}));
    // Any real camera in the list must have a device path under /dev/.
    for (const DeviceInfo& d : devices) {
        if (d.kind == DeviceKind::Camera) {
            EXPECT_TRUE(d.path.rfind("/dev/", 0) == 0) << d.path;
        }
    }
}
