// Faults injected under a running streaming capture: a camera that vanishes,
// delivers damaged or short frames, or lies about its frames; a disk that
// fills; a receiver that falls behind. Whatever happens, the capture ends
// cleanly, the AVI file holds what was written so far and ffprobe reads it,
// and the status counts every frame slot as written or dropped.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ScriptedSource.h"
#include "capture/ProbeProcess.h"
#include "capture/core/Clock.h"
#include "capture/service/CaptureRequests.h"
#include "capture/service/CaptureWindow.h"
#include "capture/sources/FakeV4l2Device.h"
#include "capture/sources/LiveV4l2Camera.h"
#include "capture/sources/V4l2Source.h"

using namespace captureTest;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kCameraPath = "/dev/video0";

using fake::Damage;
using fake::LiveCamera;

// A scripted camera that misbehaves in one way after a few good frames.
enum class Lie { BytesBeyondTheBuffer, NoBytes, FailsAfterFive, StallsForAWhile };

class LyingDriver final : public ScriptedSource {
public:
    LyingDriver(SourceFormat format, Lie lie) : ScriptedSource(std::move(format)), mLie(lie) {}

    SourceFrame read(std::chrono::milliseconds timeout) override {
        const uint32_t n = mCalls++;
        SourceFrame lie;
        if (mLie == Lie::FailsAfterFive && n >= 5) return lie;
        if (mLie == Lie::StallsForAWhile && n >= 5 && n < 10) {
            std::this_thread::sleep_for(timeout);
            lie.status = SourceFrame::Status::Timeout;
            return lie;
        }
        SourceFrame r = ScriptedSource::read(timeout);
        if (r.status != SourceFrame::Status::Ok) return r;
        auto bytes = std::make_shared<std::vector<uint8_t>>(*r.bytes);
        if (mLie == Lie::BytesBeyondTheBuffer) bytes->resize(bytes->size() * 4 + 1, 0xAB);
        if (mLie == Lie::NoBytes && n >= 5 && n < 10) bytes->clear();
        r.bytes = std::move(bytes);
        return r;
    }

private:
    Lie mLie;
    std::atomic<uint32_t> mCalls{0};
};

// Caps the size of every file this process writes, as a full disk would,
// with the signal that would otherwise end the process ignored; both are put
// back afterwards.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &mOld);
        mOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = mOld;
        limit.rlim_cur = bytes;
        mActive = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &mOld);
        std::signal(SIGXFSZ, mOldHandler);
    }
    bool active() const { return mActive; }

private:
    rlimit mOld{};
    void (*mOldHandler)(int) = SIG_DFL;
    bool mActive = false;
};

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        parent = std::make_unique<QWidget>();
        window = new CaptureWindow(QStringLiteral("tyr camora"), parent.get(), 0);
        file = dir.filePath(QStringLiteral("faults.avi")).toStdString();
    }

    CAPTUREPARMS setup(bool yield, uint32_t limitSeconds, uint32_t microSecPerFrame) {
        CAPTUREPARMS p{};
        EXPECT_TRUE(window->GetSequenceSetup(p));
        p.fYield = yield ? CapTrue : CapFalse;
        p.fLimitEnabled = toCapBool(limitSeconds > 0);
        p.wTimeLimit = limitSeconds;
        p.dwRequestMicroSecPerFrame = microSecPerFrame;
        return p;
    }

    // Counts the frames the stream callback sees and checks each header.
    void listen(std::chrono::milliseconds workPerFrame = 0ms) {
        window->SetCallbackVideoStream([this, workPerFrame](CaptureWindow*, const VIDEOHDR& h) {
            ++received;
            if (h.dwBytesUsed > h.dwBufferLength || !h.lpData) badHeader = true;
            if (workPerFrame > 0ms) std::this_thread::sleep_for(workPerFrame);
            return 0;
        });
        window->SetCallbackCaptureEnd(
            [this](CaptureWindow*, const tyrCamControls::CaptureEnd& e) { ended.push_back(e); });
    }

    CAPSTATUS status() {
        CAPSTATUS s{};
        EXPECT_TRUE(window->GetStatus(s));
        return s;
    }

    bool waitUntilIdle(std::chrono::milliseconds limit) {
        return QTest::qWaitFor(
            [&] {
                CAPSTATUS s{};
                return window->GetStatus(s) && !s.fCapturingNow;
            },
            int(limit.count()));
    }

    // The file is a readable AVI, and every frame slot the status counts was
    // either written to it or counted as dropped.
    AviContents expectAccountedFor(const SourceFormat& format) {
        const CAPSTATUS s = status();
        EXPECT_EQ(s.fCapturingNow, 0);
        const AviContents avi = readAvi(file);
        EXPECT_TRUE(avi.opened);
        EXPECT_EQ(uint64_t(s.dwCurrentVideoFrame), uint64_t(avi.packets.size()) + s.dwCurrentVideoFramesDropped)
            << "processed " << s.dwCurrentVideoFrame << ", written " << avi.packets.size() << ", dropped "
            << s.dwCurrentVideoFramesDropped;
        for (const auto& packet : avi.packets) EXPECT_EQ(packet.data.size(), format.imageBytes());
        EXPECT_EQ(probeProcess::streamValue(file, "codec_name"), "rawvideo");
        EXPECT_EQ(probeProcess::streamValue(file, "width"), std::to_string(format.width));
        EXPECT_EQ(probeProcess::streamValue(file, "height"), std::to_string(format.height));
        const auto frames = probeProcess::frameSizes(file);
        EXPECT_TRUE(frames && frames->size() == avi.packets.size()) << "ffprobe and libavformat disagree";
        EXPECT_FALSE(badHeader);
        return avi;
    }

    QTemporaryDir dir;
    std::string file;
    std::unique_ptr<QWidget> parent;
    CaptureWindow* window = nullptr;
    int received = 0;
    std::vector<tyrCamControls::CaptureEnd> ended;
    bool badHeader = false;
};

// A frame of one byte value throughout, as the live camera sends them.
bool uniform(const std::vector<uint8_t>& data, uint8_t& value) {
    if (data.empty()) return false;
    value = data.front();
    return std::all_of(data.begin(), data.end(), [&](uint8_t b) { return b == value; });
}

TEST_F(FaultInjection, ACameraUnpluggedDuringABackgroundCaptureEndsItAndKeepsTheFile) {
    auto camera = std::make_shared<LiveCamera>(20000us);
    camera->vanishAfter = 12;
    ASSERT_TRUE(
        window->DriverConnect(std::make_unique<tyrCamControls::sources::V4l2Source>(
                                  camera, tyrCamControls::sources::V4l2DeviceInfo{kCameraPath, "", "", "", 0}, 1),
                              1));
    const uint32_t microSecPerFrame = 20000;
    ASSERT_TRUE(window->SetSequenceSetup(setup(true, 0, microSecPerFrame)));
    ASSERT_TRUE(window->FileSetCaptureFile(file));
    listen();

    std::vector<uint8_t> formatBytes(window->GetVideoFormatSize());
    ASSERT_FALSE(formatBytes.empty());
    window->GetVideoFormat(formatBytes.data(), uint32_t(formatBytes.size()));
    tyr::BITMAPINFOHEADER header;
    std::memcpy(&header, formatBytes.data(), sizeof header);
    const SourceFormat format = makeFormat(header.biWidth, header.biHeight, header.biBitCount, microSecPerFrame);

    ASSERT_TRUE(window->Sequence());
    ASSERT_TRUE(waitUntilIdle(5s)) << "the capture goes on after the camera has gone";

    // The camera runs on its own clock, as hardware does: on a busy machine
    // the capture reads fewer of its 12 frames, but what it read is kept.
    const AviContents avi = expectAccountedFor(format);
    EXPECT_GE(avi.packets.size(), 2u);
    EXPECT_LE(avi.packets.size(), 12u);
    for (std::size_t i = 0; i < avi.packets.size(); ++i) {
        uint8_t value = 0;
        EXPECT_TRUE(uniform(avi.packets[i].data, value)) << "frame " << i;
        EXPECT_NE(value, LiveCamera::kDamaged);
    }
    // The receiver gets the newest frame: what it was too slow for is counted
    // as skipped, and at most the frame waiting when the camera went is neither.
    EXPECT_LE(received, int(avi.packets.size()));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].reason, tyrCamControls::CaptureEndReason::DeviceLost);
    EXPECT_GE(received + ended[0].framesSkippedByHost + 1, int64_t(avi.packets.size()));

    // A lost camera gives back its buffers and its handle.
    EXPECT_FALSE(window->Sequence());
    EXPECT_TRUE(window->DriverDisconnect());
    EXPECT_EQ(camera->mappedBuffers(), 0);
    EXPECT_EQ(camera->openHandles(), 0u);
}

TEST_F(FaultInjection, DamagedAndShortFramesNeverReachTheFileOrTheReceiver) {
    auto camera = std::make_shared<LiveCamera>(20000us);
    camera->script = [](uint32_t n) {
        return n % 3 == 1 ? Damage::ErrorFlag : n % 5 == 2 ? Damage::Short : Damage::None;
    };
    ASSERT_TRUE(
        window->DriverConnect(std::make_unique<tyrCamControls::sources::V4l2Source>(
                                  camera, tyrCamControls::sources::V4l2DeviceInfo{kCameraPath, "", "", "", 0}, 1),
                              1));
    ASSERT_TRUE(window->SetSequenceSetup(setup(false, 2, 20000)));
    ASSERT_TRUE(window->FileSetCaptureFile(file));
    std::vector<uint8_t> seen;
    bool damagedSeen = false;
    window->SetCallbackVideoStream([&](CaptureWindow*, const VIDEOHDR& h) {
        ++received;
        uint8_t value = 0;
        if (!uniform(std::vector<uint8_t>(h.lpData, h.lpData + h.dwBufferLength), value) ||
            value == LiveCamera::kDamaged)
            damagedSeen = true;
        seen.push_back(value);
        return 0;
    });

    tyrCamControls::CaptureEnd end;
    window->SetCallbackCaptureEnd([&](CaptureWindow*, const tyrCamControls::CaptureEnd& e) { end = e; });
    const auto started = Clock::now();
    // Damaged frames do not end the capture early, but their slots are dropped
    // frames, far more of them than the service's limit of 10 percent allows.
    EXPECT_FALSE(window->Sequence());
    EXPECT_GE(Clock::now() - started, 1500ms);
    EXPECT_EQ(end.reason, tyrCamControls::CaptureEndReason::DropLimit);
    const SourceFormat format = makeFormat(160, 120, 24, 20000);
    const AviContents avi = expectAccountedFor(format);
    EXPECT_FALSE(damagedSeen);
    // Of the camera's 100 frames in the 2 s a third are damaged and some
    // short; a busy machine reads fewer of them, so the counts have room.
    EXPECT_GT(camera->damagedFramesDelivered(), 5u);
    EXPECT_LE(avi.packets.size(), camera->intactFramesDelivered());
    EXPECT_GT(avi.packets.size(), 5u);
    // The slots of the damaged frames show as dropped frames.
    EXPECT_GT(status().dwCurrentVideoFramesDropped, 5u);
    // The receiver gets the newest frame, so it may skip some: what it got is
    // in the file, in the same order.
    std::size_t matched = 0;
    for (std::size_t i = 0; i < avi.packets.size(); ++i) {
        uint8_t value = 0;
        ASSERT_TRUE(uniform(avi.packets[i].data, value)) << "frame " << i;
        EXPECT_NE(value, LiveCamera::kDamaged) << "frame " << i;
        if (matched < seen.size() && value == seen[matched]) ++matched;
    }
    EXPECT_EQ(matched, seen.size()) << "the receiver got frames that are not in the file";
}

struct LieCase {
    const char* label;
    Lie lie;
    bool sequenceSucceeds;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LieCase& c, std::ostream* os) { *os << c.label; }

class LyingCameras : public FaultInjection, public ::testing::WithParamInterface<LieCase> {};

TEST_P(LyingCameras, AreContainedAndAccountedFor) {
    const SourceFormat format = makeFormat(64, 48, 24, 10000);
    auto driver = std::make_unique<LyingDriver>(format, GetParam().lie);
    ASSERT_TRUE(window->DriverConnect(std::move(driver), 1));
    ASSERT_TRUE(window->SetSequenceSetup(setup(false, 1, 20000)));
    ASSERT_TRUE(window->FileSetCaptureFile(file));
    listen();

    EXPECT_EQ(window->Sequence(), GetParam().sequenceSucceeds);
    const AviContents avi = expectAccountedFor(format);
    EXPECT_GE(avi.packets.size(), 5u);
    if (GetParam().lie == Lie::FailsAfterFive) {
        EXPECT_EQ(avi.packets.size(), 5u);
    }
    if (GetParam().lie == Lie::StallsForAWhile) {
        EXPECT_GT(status().dwCurrentVideoFramesDropped, 5u) << "the stalled slots count as dropped";
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].reason, tyrCamControls::CaptureEndReason::DropLimit);
    }
    // The window is ready for the next capture.
    ASSERT_TRUE(window->SetSequenceSetup(setup(false, 0, 20000)));
    window->SetCallbackVideoStream([](CaptureWindow* w, const VIDEOHDR&) {
        w->Abort();
        return 0;
    });
    EXPECT_EQ(window->SequenceNoFile(), GetParam().lie != Lie::FailsAfterFive);
}

INSTANTIATE_TEST_SUITE_P(Lies, LyingCameras,
                         ::testing::Values(LieCase{"BytesBeyondTheBuffer", Lie::BytesBeyondTheBuffer, true},
                                           LieCase{"NoBytes", Lie::NoBytes, true},
                                           LieCase{"FailsAfterFive", Lie::FailsAfterFive, false},
                                           // more dropped slots than the limit of 10 percent
                                           LieCase{"StallsForAWhile", Lie::StallsForAWhile, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FaultInjection, ADiskThatFillsLeavesAReadableFileOfTheFramesBeforeIt) {
    const SourceFormat format = makeFormat(80, 60, 24, 10000); // 14400 bytes a frame
    ASSERT_TRUE(window->DriverConnect(std::make_unique<ScriptedSource>(format), 1));
    ASSERT_TRUE(window->SetSequenceSetup(setup(false, 2, 20000)));
    ASSERT_TRUE(window->FileSetCaptureFile(file));
    listen();

    bool ended = false;
    {
        FileSizeLimit limit(200 * 1024);
        ASSERT_TRUE(limit.active());
        ended = window->Sequence();
    }
    EXPECT_FALSE(ended) << "a capture that lost frames to the disk is not a success";
    EXPECT_LE(std::filesystem::file_size(file), 200u * 1024u);

    const AviContents avi = expectAccountedFor(format);
    EXPECT_GE(avi.packets.size(), 5u);
    EXPECT_LE(avi.packets.size(), 14u);
    EXPECT_GT(status().dwCurrentVideoFramesDropped, 40u) << "every frame after the disk filled is dropped";
    EXPECT_GT(received, 60) << "the receiver keeps getting frames when the disk is full";
    for (std::size_t i = 0; i < avi.packets.size(); ++i)
        EXPECT_EQ(avi.packets[i].data[0], patternByte(0, uint32_t(i))) << "frame " << i;
}

TEST_F(FaultInjection, AReceiverSlowerThanTheFramesCostsItFramesButNeverTheFile) {
    // Every frame slot of the two seconds comes as soon as the capture waits
    // for it, so all 100 are taken however busy the machine; only the
    // receiver falls behind.
    window->SetClock(std::make_shared<JumpingClock>());
    const SourceFormat format = makeFormat(64, 48, 8, 10000);
    ASSERT_TRUE(window->DriverConnect(std::make_unique<ScriptedSource>(format), 1));
    CAPTUREPARMS p = setup(false, 2, 20000);
    p.wNumVideoRequested = 2;
    ASSERT_TRUE(window->SetSequenceSetup(p));
    ASSERT_TRUE(window->FileSetCaptureFile(file));
    listen(70ms); // three and a half frame intervals per frame

    const bool ok = window->Sequence();
    EXPECT_TRUE(ok);
    const AviContents avi = expectAccountedFor(format);
    const CAPSTATUS s = status();
    EXPECT_EQ(s.dwCurrentVideoFrame, 100u);
    EXPECT_EQ(s.dwCurrentVideoFramesDropped, 0u) << "the receiver held the capture back";
    EXPECT_EQ(avi.packets.size(), 100u);
    EXPECT_LT(received, 100);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].reason, tyrCamControls::CaptureEndReason::TimeLimit);
    EXPECT_EQ(ended[0].framesWritten, 100);
    // Every frame was either handed to the receiver or counted as missed (the
    // last one may still be on its way when the capture ends).
    EXPECT_GE(ended[0].framesSkippedByHost + received, 99);
    EXPECT_LE(ended[0].framesSkippedByHost + received, 100);
}

} // namespace
