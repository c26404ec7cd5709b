// Hosts that misbehave under a streaming capture of the capture control:
// handlers that throw or are slower than the frames, captures stopped, closed
// or destroyed while they run, capture files that cannot be written. The
// control survives each, the AVI file written so far stays readable, and the
// status counts every frame slot as written or dropped.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "CaptureTestSupport.h"
#include "ProbeProcess.h"

using namespace captest;
using namespace std::chrono_literals;

namespace {

// Sizes of the frames ffprobe finds in the file; nullopt when it cannot read it.
std::optional<std::vector<long>> FramesInFile(const QString& file) {
    return probeProcess::frameSizes(file.toStdString());
}

class CamoraFaults : public ::testing::Test {
protected:
    void SetUp() override {
        UseStillPattern(format);
        file = dir.filePath(QStringLiteral("faults.avi"));
        cam = std::make_unique<tyrCamora>();
        cam->DriverOpen(true);
        ASSERT_TRUE(cam->DriverOpen());
        cam->SaveToAVIFile(true);
        cam->AVIFilePath(file.toStdString());
        auto setup = cam->CaptureSetup();
        setup->MakeUserHitOKToCapture = false;
        setup->RequestedMicroSecPerFrame = kMicroSecPerFrame;
        setup->NumVideoBuffersRequested = 2;
    }

    void Limit(bool yield, int seconds) {
        auto setup = cam->CaptureSetup();
        // A loaded machine may miss frame slots; the drop limit is not what these tests are about.
        setup->MaximumPercentDroppedFramesForError = 100;
        setup->YieldAnotherThread = yield;
        setup->TimeLimitEnabled = seconds > 0;
        setup->TimeLimitInSeconds = seconds;
    }

    bool Capturing() { return cam->UpdateCaptureStatus() && cam->CaptureStatus()->CapturingNow; }

    // The file is read by ffprobe, holds whole frames, and with the control
    // still able to say so, frames written plus dropped are all it processed.
    std::vector<long> ExpectAccountedFor(bool statusReadable = true) {
        const auto frames = FramesInFile(file);
        EXPECT_TRUE(frames) << "ffprobe cannot read " << file.toStdString();
        if (!frames) return {};
        for (long size : *frames) EXPECT_EQ(size_t(size), format.imageBytes());
        if (statusReadable) {
            EXPECT_TRUE(cam->UpdateCaptureStatus());
            const auto status = cam->CaptureStatus();
            EXPECT_FALSE(status->CapturingNow);
            EXPECT_EQ(status->CurrentVideoFrame, int32_t(frames->size()) + status->CurrentVideoFramesDropped)
                << "processed " << status->CurrentVideoFrame << ", written " << frames->size() << ", dropped "
                << status->CurrentVideoFramesDropped;
        }
        return *frames;
    }

    static constexpr int32_t kMicroSecPerFrame = 50000;
    const SourceFormat format = PatternFormat(160, 120, 24);
    QTemporaryDir dir;
    QString file;
    std::unique_ptr<tyrCamora> cam;
    int frames = 0;
};

enum class Handler { ThrowsEveryFrame, ThrowsEveryOtherFrame, SlowerThanAFramePeriod };

struct HandlerCase {
    const char* label;
    Handler handler;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.label; }

class CamoraHandlerFaults : public CamoraFaults, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(CamoraHandlerFaults, NeitherStopTheCaptureNorReachTheHost) {
    Limit(false, 2);
    const Handler kind = GetParam().handler;
    auto conn = cam->AcquiredVideo.connect([&](tyr::Variant& v, int32_t&, int32_t&, int32_t&, tyr::Variant&) {
        ++frames;
        EXPECT_TRUE(v.array() && v.array()->size() == format.imageBytes());
        if (kind == Handler::ThrowsEveryFrame || (kind == Handler::ThrowsEveryOtherFrame && frames % 2 == 0))
            throw std::runtime_error("host handler failed");
        if (kind == Handler::SlowerThanAFramePeriod) std::this_thread::sleep_for(3 * 50ms);
    });

    std::optional<CaptureEnd> end;
    auto endConn = cam->CaptureEnded.connect([&](CaptureEnd& e) { end = e; });

    bool result = false;
    EXPECT_NO_THROW(result = cam->StartCapture());
    EXPECT_TRUE(result);
    ASSERT_TRUE(QTest::qWaitFor([&] { return end.has_value(); }, 20000));
    // The capture ran to its time limit: 40 frame slots, which follow the
    // clock however busy the machine.
    EXPECT_EQ(end->reason, CaptureEndReason::TimeLimit);
    EXPECT_GE(end->framesCaptured, 30);

    const std::vector<long> written = ExpectAccountedFor();
    EXPECT_EQ(int64_t(written.size()), end->framesWritten);
    EXPECT_GE(written.size(), size_t(frames));
    // Every frame of the file reached the host, except those it was too slow for.
    EXPECT_GE(frames + end->framesSkippedByHost + 1, end->framesWritten);
    EXPECT_LE(frames + end->framesSkippedByHost, end->framesWritten + 1);
    if (kind == Handler::SlowerThanAFramePeriod) {
        // The host sees fewer frames; the file misses none of them for it.
        EXPECT_LE(frames, 2000 / 150 + 3);
        EXPECT_GT(end->framesSkippedByHost, 0) << "the host's handler held the capture back";
        EXPECT_GT(end->framesWritten, frames);
    } else {
        EXPECT_GE(frames, 1);
    }
    // The control is as good as before.
    EXPECT_TRUE(cam->SnapShot());
}

INSTANTIATE_TEST_SUITE_P(Handlers, CamoraHandlerFaults,
                         ::testing::Values(HandlerCase{"ThrowsEveryFrame", Handler::ThrowsEveryFrame},
                                           HandlerCase{"ThrowsEveryOtherFrame", Handler::ThrowsEveryOtherFrame},
                                           HandlerCase{"SlowerThanAFramePeriod", Handler::SlowerThanAFramePeriod}),
                         [](const auto& info) { return std::string(info.param.label); });

enum class Action { StopCapture, CloseDriver, DestroyControl };

struct InterruptCase {
    const char* label;
    Action action;
    bool fromHandler; // else from the host's event loop
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.label; }

class CamoraInterrupted : public CamoraFaults, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(CamoraInterrupted, ABackgroundCaptureEndsCleanlyWithItsFile) {
    Limit(true, 0);
    const InterruptCase c = GetParam();
    bool acted = false;
    auto act = [&] {
        acted = true;
        switch (c.action) {
        case Action::StopCapture: EXPECT_TRUE(cam->StopCapture()); break;
        case Action::CloseDriver: cam->DriverOpen(false); break;
        case Action::DestroyControl: cam.reset(); break;
        }
    };
    tyr::Connection conn = cam->AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) {
        ++frames;
        if (c.fromHandler && frames == 3) act();
    });

    ASSERT_TRUE(cam->StartCapture());
    ASSERT_TRUE(Capturing());
    if (!c.fromHandler) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= 3; }, 5000));
        act();
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return acted; }, 5000));
    }
    const int framesAtTheEnd = frames;
    QTest::qWait(300);
    EXPECT_EQ(frames, framesAtTheEnd) << "no frame arrives after the capture has ended";

    const std::vector<long> written = ExpectAccountedFor(c.action == Action::StopCapture);
    EXPECT_GE(written.size(), 3u);
    if (c.action == Action::StopCapture) {
        EXPECT_FALSE(cam->StopCapture()) << "nothing left to stop";
        EXPECT_TRUE(cam->DriverOpen());
    }
    if (c.action == Action::CloseDriver) {
        EXPECT_FALSE(cam->DriverOpen());
        EXPECT_FALSE(cam->UpdateCaptureStatus());
        cam->DriverOpen(true);
        ASSERT_TRUE(cam->DriverOpen()) << "the device opens again";
    }
    if (cam) {
        // Another capture into another file works.
        const QString next = dir.filePath(QStringLiteral("next.avi"));
        cam->AVIFilePath(next.toStdString());
        Limit(false, 1);
        EXPECT_TRUE(cam->StartCapture());
        const auto again = FramesInFile(next);
        ASSERT_TRUE(again);
        EXPECT_GE(again->size(), 10u);
    }
}

INSTANTIATE_TEST_SUITE_P(Interruptions, CamoraInterrupted,
                         ::testing::Values(InterruptCase{"StopCaptureFromTheHost", Action::StopCapture, false},
                                           InterruptCase{"StopCaptureInTheHandler", Action::StopCapture, true},
                                           InterruptCase{"DriverClosedByTheHost", Action::CloseDriver, false},
                                           InterruptCase{"DriverClosedInTheHandler", Action::CloseDriver, true},
                                           InterruptCase{"ControlDestroyedByTheHost", Action::DestroyControl, false},
                                           InterruptCase{"ControlDestroyedInTheHandler", Action::DestroyControl, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CamoraFaults, ControlDestroyedInItsHandlerWhileAForegroundCaptureWaits) {
    Limit(false, 0);
    tyr::Connection conn = cam->AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) {
        if (++frames == 3) cam.reset();
    });
    cam->StartCapture(); // the result of a call whose control is gone is of no use to anyone
    EXPECT_FALSE(cam);
    EXPECT_EQ(frames, 3);
    const auto written = FramesInFile(file);
    ASSERT_TRUE(written);
    EXPECT_GE(written->size(), 3u);
}

TEST_F(CamoraFaults, UnwritableCaptureFilesCostTheCaptureOnly) {
    QFile plain(dir.filePath(QStringLiteral("plain.txt")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const std::vector<std::string> paths{
        "/nonexistent-tyr-folder/capture.avi",                               // no such folder
        dir.filePath(QStringLiteral("plain.txt/capture.avi")).toStdString(), // a file where a folder should be
        dir.path().toStdString(),                                            // a folder
        "/proc/capture.avi",                                                 // a file system that takes no new files
    };
    auto conn =
        cam->AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) { ++frames; });
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        cam->AVIFilePath(path);
        Limit(false, 1);
        EXPECT_FALSE(cam->StartCapture()); // nothing could start
        EXPECT_EQ(frames, 0);
        ASSERT_TRUE(cam->UpdateCaptureStatus());
        EXPECT_FALSE(cam->CaptureStatus()->CapturingNow);
        EXPECT_EQ(cam->CaptureStatus()->CurrentVideoFrame, 0);
        Limit(true, 0);
        EXPECT_FALSE(cam->StartCapture());
        EXPECT_FALSE(Capturing());
    }
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-tyr-folder"));
    EXPECT_FALSE(std::filesystem::exists("/proc/capture.avi"));

    cam->AVIFilePath(file.toStdString());
    Limit(false, 1);
    EXPECT_TRUE(cam->StartCapture());
    EXPECT_GE(frames, 10);
    EXPECT_GE(ExpectAccountedFor().size(), 10u);
}

} // namespace
