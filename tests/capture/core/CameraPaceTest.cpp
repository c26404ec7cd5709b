// A video file run through the camera as fast as the host takes its frames:
// every frame in order, far sooner than the file's own duration, none skipped
// by a slow handler, and every way of stopping from inside the handler returns
// at once.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "../ProbeProcess.h"
#include "capture/core/CameraEngine.h"
#include "capture/sources/MediaTestSupport.h"
#include <tyr/Camera.h>

using namespace tyrCamControls;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

void EnsureApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test_capture_core";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit) {
    const auto end = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// 40 frames at 5 frames a second: 8 seconds at the file's own rate.
constexpr int kFrames = 40;
constexpr int kRate = 5;
constexpr auto kOwnDuration = std::chrono::seconds(kFrames / kRate);

class CameraPace : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(dir.isValid());
        video = dir.filePath(QStringLiteral("pace.avi")).toStdString();
        ASSERT_TRUE(mediaTest::makeVideo(video, "160x120", kRate, kFrames, {"-c:v", "mjpeg"}));
    }

    std::unique_ptr<Camera> OpenedCamera(core::CameraEngine::Hooks hooks = {}) {
        auto cam = std::make_unique<Camera>(video);
        core::CameraEngine::setHooks(*cam, std::move(hooks));
        std::optional<bool> opened;
        auto conn = cam->Opened.connect([&](bool& ok) { opened = ok; });
        EXPECT_TRUE(cam->open());
        EXPECT_TRUE(WaitUntil([&] { return opened.has_value(); }, 10s));
        EXPECT_TRUE(opened.value_or(false)) << cam->errorText();
        return cam;
    }

    QTemporaryDir dir;
    std::string video;
};

// The host asks for it in the stream options, or the source's own pace
// control was set to it (as the source dialog does); a recording gets every
// frame as well. The handler is slower than the decoder, so a stream that did
// not wait for it would skip frames.
TEST_F(CameraPace, EveryFrameReachesASlowHandlerInOrderAndSoonerThanTheFilesOwnRate) {
    struct Case {
        const char* name;
        bool byOptions;
        bool record;
    };
    for (const Case c :
         {Case{"options", true, false}, Case{"pace control", false, false}, Case{"options, recording", true, true}}) {
        SCOPED_TRACE(c.name);
        auto cam = OpenedCamera();
        ASSERT_TRUE(cam->isOpen());
        if (!c.byOptions) {
            const auto source = core::CameraEngine::source(*cam);
            ASSERT_TRUE(source->setControl("pace", 1));
        }
        std::vector<int64_t> sequences;
        auto conn = cam->FrameArrived.connect([&](std::shared_ptr<const Frame>& f) {
            sequences.push_back(f->sequence());
            std::this_thread::sleep_for(3ms);
        });
        std::optional<CaptureEnd> end;
        auto endConn = cam->Ended.connect([&](CaptureEnd& e) { end = e; });
        Camera::StreamOptions options;
        options.asFastAsTaken = c.byOptions;
        if (c.record) options.fileName = dir.filePath(QStringLiteral("copy.avi")).toStdString();
        const auto started = Steady::now();
        ASSERT_TRUE(cam->start(options)) << cam->errorText();
        ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, 60s));
        const auto took = Steady::now() - started;

        EXPECT_EQ(end->reason, CaptureEndReason::EndOfSource);
        EXPECT_EQ(end->framesSkippedByHost, 0);
        EXPECT_EQ(end->framesCaptured, kFrames);
        std::vector<int64_t> expected(kFrames);
        for (int i = 0; i < kFrames; ++i) expected[std::size_t(i)] = i;
        EXPECT_EQ(sequences, expected);
        EXPECT_LT(took, kOwnDuration / 2) << "the file ran at its own rate";
        if (c.record) {
            EXPECT_EQ(end->framesWritten, kFrames);
            EXPECT_EQ(end->framesDropped, 0);
            const auto sizes = probeProcess::frameSizes(options.fileName);
            ASSERT_TRUE(sizes.has_value());
            EXPECT_EQ(int(sizes->size()), kFrames);
        }
    }
}

// A handler that stops, closes or destroys the camera mid-file: the waiting
// stream is let go at once, and Ended follows (or the camera is gone).
enum class Leave { Stop, Close, Destroy };

class CameraPaceLeave : public CameraPace, public ::testing::WithParamInterface<Leave> {};

TEST_P(CameraPaceLeave, InsideTheHandlerReturnsAtOnce) {
    auto cam = OpenedCamera();
    ASSERT_TRUE(cam->isOpen());
    int frames = 0;
    std::optional<Steady::duration> handlerTook;
    std::optional<CaptureEnd> end;
    auto endConn = cam->Ended.connect([&](CaptureEnd& e) { end = e; });
    auto conn = cam->FrameArrived.connect([&](std::shared_ptr<const Frame>&) {
        if (++frames != 10) return;
        const auto before = Steady::now();
        switch (GetParam()) {
        case Leave::Stop: cam->stop(); break;
        case Leave::Close: cam->close(); break;
        case Leave::Destroy: cam.reset(); break;
        }
        handlerTook = Steady::now() - before;
    });
    Camera::StreamOptions options;
    options.asFastAsTaken = true;
    options.fileName = dir.filePath(QStringLiteral("left.avi")).toStdString();
    ASSERT_TRUE(cam->start(options));
    ASSERT_TRUE(WaitUntil([&] { return handlerTook.has_value(); }, 30s));
    EXPECT_LT(*handlerTook, 5s);
    if (GetParam() == Leave::Destroy) {
        EXPECT_FALSE(cam);
        QCoreApplication::processEvents();
    } else {
        ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, 10s));
        EXPECT_EQ(end->reason, CaptureEndReason::StopCapture);
        EXPECT_GE(end->framesWritten, 10);
        EXPECT_FALSE(cam->streaming());
        EXPECT_EQ(cam->isOpen(), GetParam() == Leave::Stop);
    }
    EXPECT_LT(frames, kFrames) << "the stream went on after it was left";
    const auto sizes = probeProcess::frameSizes(options.fileName);
    ASSERT_TRUE(sizes.has_value()) << "the file is not readable";
    EXPECT_GE(sizes->size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Ways, CameraPaceLeave, ::testing::Values(Leave::Stop, Leave::Close, Leave::Destroy));

// After such a capture, grabs and the preview keep the pace: the preview runs
// through the rewound file far faster than its own rate, every frame in turn.
TEST_F(CameraPace, GrabsAndThePreviewAfterTheCaptureKeepThePace) {
    using core::CameraEngine;
    std::vector<int64_t> previewTimes;
    std::optional<std::shared_ptr<CameraEngine::StreamFrame>> grabbed;
    CameraEngine::Hooks hooks;
    hooks.frame = [&](const std::shared_ptr<CameraEngine::StreamFrame>& frame, bool capture) {
        if (!capture) previewTimes.push_back(frame->timestamp.count());
    };
    hooks.grabbed = [&](const std::shared_ptr<CameraEngine::StreamFrame>& frame) { grabbed = frame; };
    auto cam = OpenedCamera(hooks);
    ASSERT_TRUE(cam->isOpen());
    std::optional<CaptureEnd> end;
    auto endConn = cam->Ended.connect([&](CaptureEnd& e) { end = e; });
    Camera::StreamOptions options;
    options.asFastAsTaken = true;
    ASSERT_TRUE(cam->start(options));
    ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, 60s));
    ASSERT_EQ(end->reason, CaptureEndReason::EndOfSource);
    const auto source = CameraEngine::source(*cam);
    EXPECT_EQ(source->mode(), SourceMode::AsFastAsTaken);

    ASSERT_TRUE(source->setControl("position", 0));
    ASSERT_TRUE(CameraEngine::grab(*cam));
    ASSERT_TRUE(WaitUntil([&] { return grabbed.has_value(); }, 10s));
    EXPECT_TRUE(*grabbed);
    EXPECT_EQ(source->mode(), SourceMode::AsFastAsTaken);

    const auto started = Steady::now();
    CameraEngine::setPreview(*cam, true, 1000000);
    ASSERT_TRUE(WaitUntil([&] { return previewTimes.size() >= std::size_t(kFrames - 2); }, 60s));
    EXPECT_LT(Steady::now() - started, kOwnDuration / 2) << "the preview ran at the file's own rate";
    for (std::size_t i = 1; i < previewTimes.size(); ++i)
        EXPECT_EQ(previewTimes[i] - previewTimes[i - 1], 1000000 / kRate) << "frame " << i << " was skipped";
    EXPECT_EQ(source->mode(), SourceMode::AsFastAsTaken);
    cam->close();
}

} // namespace
