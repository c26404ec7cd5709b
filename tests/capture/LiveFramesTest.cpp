// Controls side by side, handlers that call back into their control, slow
// handlers during a recording, and controls destroyed at awkward moments.
#include <QComboBox>
#include <QDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

#include "CaptureTestSupport.h"
#include "ProbeProcess.h"
#include "capture/basRoutines.h"

using namespace captest;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until `done` holds or `limit` has passed.
template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QTest::qWait(20);
    }
    return true;
}

std::unique_ptr<tyrCamora> OpenCamera() {
    auto cam = std::make_unique<tyrCamora>();
    cam->DriverOpen(true);
    return cam;
}

void BackgroundCapture(tyrCamora& cam, int32_t microSecPerFrame, std::optional<std::string> file) {
    cam.SaveToAVIFile(file.has_value());
    if (file) cam.AVIFilePath(*file);
    auto setup = cam.CaptureSetup();
    setup->YieldAnotherThread = true;
    setup->TimeLimitEnabled = false;
    setup->MakeUserHitOKToCapture = false;
    setup->RequestedMicroSecPerFrame = microSecPerFrame;
    // A loaded machine may miss frame slots; the drop limit is not what these tests are about.
    setup->MaximumPercentDroppedFramesForError = 100;
}

int Frames(const std::string& file) {
    const auto sizes = probeProcess::frameSizes(file);
    return sizes ? int(sizes->size()) : -1;
}

TEST(CamoraSideBySide, EachControlGetsOnlyTheFramesOfItsOwnDevice) {
    // Two devices of different formats: a frame in the wrong control shows.
    UseStillPattern(PatternFormat(160, 120, 24));
    auto a = OpenCamera();
    UseStillPattern(PatternFormat(320, 240, 8));
    auto b = OpenCamera();
    ASSERT_TRUE(a->DriverOpen());
    ASSERT_TRUE(b->DriverOpen());
    ASSERT_EQ(a->CaptureStatus()->ImageWidth, 160);
    ASSERT_EQ(b->CaptureStatus()->ImageWidth, 320);

    struct Seen {
        int frames = 0;
        int foreign = 0; // frames of another size than the control's own
    };
    Seen seenA, seenB;
    auto watch = [](tyrCamora& cam, Seen& seen) {
        return cam.AcquiredVideo.connect(
            [&cam, &seen](tyr::Variant& v, int32_t& h, int32_t& w, int32_t&, tyr::Variant&) {
                ++seen.frames;
                const tyr::SafeArray* data = v.array();
                if (h != cam.CaptureStatus()->ImageHeight || w != cam.CaptureStatus()->ImageWidth || !data ||
                    int32_t(data->size()) != tyrCamControls::basRoutines::FrameSizeInBytes(cam))
                    ++seen.foreign;
            });
    };
    auto connA = watch(*a, seenA);
    auto connB = watch(*b, seenB);

    BackgroundCapture(*a, 40000, std::nullopt);
    ASSERT_TRUE(a->StartCapture());
    ASSERT_TRUE(WaitUntil([&] { return seenA.frames >= 3; }, 5s));

    // A snapshot on b while a streams: b gets its one frame, a keeps all of its own.
    const int before = seenA.frames;
    ASSERT_TRUE(b->SnapShot());
    EXPECT_EQ(seenB.frames, 1);
    ASSERT_TRUE(WaitUntil([&] { return seenA.frames >= before + 5; }, 5s));
    EXPECT_EQ(seenB.frames, 1) << "a's frames went to b";

    // b closes: a goes on reaching its host.
    b->DriverOpen(false);
    b.reset();
    const int afterClose = seenA.frames;
    EXPECT_TRUE(WaitUntil([&] { return seenA.frames >= afterClose + 5; }, 5s)) << "a's frames reach nobody";
    EXPECT_TRUE(a->StopCapture());
    EXPECT_EQ(seenA.foreign, 0);
    EXPECT_EQ(seenB.foreign, 0);
}

// What a handler does from inside AcquiredVideo, and how the capture must go on.
enum class Reentry { StartCaptureInSnapShot, StopCaptureInStream, CloseDriverInStream, PreviewInStream };

class CamoraReentrantHandlers : public ::testing::TestWithParam<Reentry> {};

TEST_P(CamoraReentrantHandlers, LeaveTheControlConsistentAndAnnounceTheEndOnce) {
    UseStillPattern(PatternFormat(160, 120, 24));
    auto cam = OpenCamera();
    ASSERT_TRUE(cam->DriverOpen());
    BackgroundCapture(*cam, 30000, std::nullopt);
    const Reentry what = GetParam();

    int frames = 0;
    bool started = false;
    std::vector<CaptureEnd> ends;
    auto endConn = cam->CaptureEnded.connect([&](CaptureEnd& e) { ends.push_back(e); });
    auto conn = cam->AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) {
        ++frames;
        switch (what) {
        case Reentry::StartCaptureInSnapShot:
            if (frames == 1) started = cam->StartCapture();
            break;
        case Reentry::StopCaptureInStream:
            if (frames == 3) cam->StopCapture();
            break;
        case Reentry::CloseDriverInStream:
            if (frames == 3) cam->DriverOpen(false);
            break;
        case Reentry::PreviewInStream:
            if (frames == 2) cam->PreviewMode(true);
            break;
        }
    });

    if (what == Reentry::StartCaptureInSnapShot) {
        ASSERT_TRUE(cam->SnapShot());
        EXPECT_TRUE(started);
    } else {
        ASSERT_TRUE(cam->StartCapture());
    }
    switch (what) {
    case Reentry::StartCaptureInSnapShot:
    case Reentry::PreviewInStream:
        EXPECT_TRUE(WaitUntil([&] { return frames >= 8; }, 5s)) << "the capture's frames stopped reaching the host";
        EXPECT_TRUE(cam->StopCapture());
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].reason, CaptureEndReason::StopCapture);
        break;
    case Reentry::StopCaptureInStream:
    case Reentry::CloseDriverInStream:
        ASSERT_TRUE(WaitUntil([&] { return !ends.empty(); }, 5s));
        QTest::qWait(200);
        EXPECT_EQ(frames, 3) << "no frame after the end";
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].reason,
                  what == Reentry::StopCaptureInStream ? CaptureEndReason::StopCapture : CaptureEndReason::Closed);
        EXPECT_EQ(cam->DriverOpen(), what == Reentry::StopCaptureInStream);
        break;
    }
    EXPECT_GE(ends[0].framesCaptured, 3);
    QTest::qWait(100);
    EXPECT_EQ(ends.size(), 1u) << "announced once";
}

INSTANTIATE_TEST_SUITE_P(Handlers, CamoraReentrantHandlers,
                         ::testing::Values(Reentry::StartCaptureInSnapShot, Reentry::StopCaptureInStream,
                                           Reentry::CloseDriverInStream, Reentry::PreviewInStream));

// A snapshot while the device streams for a capture takes the capture's next
// frame instead of being refused, and the capture goes on reaching the host.
TEST(CamoraSnapShot, DuringACaptureTakesTheNextFrameOfTheStream) {
    UseStillPattern(PatternFormat(160, 120, 24));
    auto cam = OpenCamera();
    ASSERT_TRUE(cam->DriverOpen());
    BackgroundCapture(*cam, 100000, std::nullopt); // 10 frames a second
    int frames = 0;
    auto conn =
        cam->AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) { ++frames; });
    ASSERT_TRUE(cam->StartCapture());
    ASSERT_TRUE(WaitUntil([&] { return frames >= 2; }, 5s));
    for (int i = 0; i < 3; ++i) {
        const int before = frames;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(cam->SnapShot());
        // Bounded for a hang, not timed: a busy machine may take a while.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the snapshot waited for no frame";
        EXPECT_GE(frames, before + 1) << "the snapshot raised no AcquiredVideo";
    }
    const int afterSnaps = frames;
    EXPECT_TRUE(WaitUntil([&] { return frames >= afterSnaps + 3; }, 5s)) << "the snapshots cut the capture off";
    EXPECT_TRUE(cam->StopCapture());
}

// While a snapshot waits for its frame the host's events go on; the frame still
// arrives before SnapShot returns.
TEST(CamoraSnapShot, KeepsTheUserInterfaceRunningWhileItWaits) {
    UseStillPattern(PatternFormat(160, 120, 24));
    auto cam = OpenCamera();
    ASSERT_TRUE(cam->DriverOpen());
    // The device stays streaming after a snapshot; each of the next ones waits
    // for a frame newer than the last.
    ASSERT_TRUE(cam->SnapShot());
    for (int i = 0; i < 3; ++i) {
        bool ranDuringGrab = false;
        int frames = 0;
        auto conn =
            cam->AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) { ++frames; });
        QTimer::singleShot(0, [&] { ranDuringGrab = frames == 0; });
        ASSERT_TRUE(cam->SnapShot());
        EXPECT_EQ(frames, 1);
        EXPECT_TRUE(ranDuringGrab) << "snapshot " << i;
    }
}

// A handler far slower than the camera costs the host frames, never the file.
TEST(CamoraRecording, ASlowHandlerLosesNoFrameOfTheFile) {
    UseStillPattern(PatternFormat(160, 120, 24));
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("slow.avi")).toStdString();
    auto cam = OpenCamera();
    ASSERT_TRUE(cam->DriverOpen());
    BackgroundCapture(*cam, 50000, file); // 20 frames a second
    cam->CaptureSetup()->TimeLimitEnabled = true;
    cam->CaptureSetup()->TimeLimitInSeconds = 3;

    int handled = 0;
    auto conn = cam->AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) {
        ++handled;
        std::this_thread::sleep_for(150ms);
    });
    std::optional<CaptureEnd> end;
    auto endConn = cam->CaptureEnded.connect([&](CaptureEnd& e) { end = e; });
    ASSERT_TRUE(cam->StartCapture());
    ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, 20s));

    EXPECT_EQ(end->reason, CaptureEndReason::TimeLimit);
    EXPECT_EQ(end->fileName, file);
    EXPECT_GE(end->framesCaptured, 50); // frame slots follow the clock, however busy the machine
    EXPECT_EQ(end->framesWritten + end->framesDropped, end->framesCaptured);
    EXPECT_EQ(Frames(file), end->framesWritten);
    EXPECT_LE(handled, 3000 / 150 + 2);
    // The frames the handler was too slow for are in the file all the same: the
    // handler did not hold the capture back (how many slots a loaded machine
    // misses otherwise is not the handler's doing).
    EXPECT_GT(end->framesSkippedByHost, 0) << "the handler held the capture back";
    EXPECT_GT(end->framesWritten, handled);
    EXPECT_LE(end->framesSkippedByHost + handled, end->framesWritten + 1);
    EXPECT_GE(end->framesSkippedByHost + handled + 1, end->framesWritten);
}

// A handler that runs an event loop of its own (a modal window) keeps its frame:
// later frames wait until it returns instead of overwriting what it reads.
TEST(CamoraRecording, AModalHandlerKeepsItsFrameUntilItReturns) {
    UseStillPattern(PatternFormat(160, 120, 8));
    auto cam = OpenCamera();
    ASSERT_TRUE(cam->DriverOpen());
    BackgroundCapture(*cam, 20000, std::nullopt);
    int depth = 0, deepest = 0, frames = 0;
    bool changed = false;
    auto conn = cam->AcquiredVideo.connect([&](tyr::Variant& v, int32_t&, int32_t&, int32_t&, tyr::Variant&) {
        ++frames;
        deepest = std::max(deepest, ++depth);
        if (frames == 2) {
            tyr::SafeArray* data = v.array();
            std::fill(data->byteData(), data->byteData() + data->size(), uint8_t(0xEE));
            QTest::qWait(300); // frames keep coming meanwhile
            changed =
                std::any_of(data->byteData(), data->byteData() + data->size(), [](uint8_t b) { return b != 0xEE; });
        }
        --depth;
    });
    ASSERT_TRUE(cam->StartCapture());
    ASSERT_TRUE(WaitUntil([&] { return frames >= 5; }, 5s));
    cam->StopCapture();
    EXPECT_EQ(deepest, 1);
    EXPECT_FALSE(changed) << "the next frame overwrote the handler's data";
}

TEST(CamoraRecording, StartCaptureIsFalseWhenNothingCouldStart) {
    UseStillPattern(PatternFormat(160, 120, 24));
    QTemporaryDir dir;
    auto cam = OpenCamera();
    ASSERT_TRUE(cam->DriverOpen());
    int ends = 0;
    auto endConn = cam->CaptureEnded.connect([&](CaptureEnd&) { ++ends; });
    for (const QString& path : {dir.filePath(QStringLiteral("missing/folder/x.avi")), QStringLiteral("/proc/x.avi")}) {
        for (bool yield : {true, false}) {
            BackgroundCapture(*cam, 50000, path.toStdString());
            cam->CaptureSetup()->YieldAnotherThread = yield;
            EXPECT_FALSE(cam->StartCapture()) << path.toStdString() << (yield ? " yielding" : " waiting");
        }
    }
    EXPECT_EQ(ends, 0) << "nothing started, so nothing ended";
}

// The codec property: the file is in the codec and container asked for, or,
// when they do not fit together, nothing starts and the end event says why.
TEST(CamoraRecording, RecordsInTheChosenCodecOrSaysWhyNot) {
    struct Case {
        VideoCodec codec;
        const char* name;
        const char* codecName; // empty: refused
    } cases[] = {
        {VideoCodec::H264, "clip.mkv", "h264"},
        {VideoCodec::MJPEG, "clip.avi", "mjpeg"},
        {VideoCodec::FFV1, "clip.mp4", ""},
        {VideoCodec::Raw, "clip.mkv", "rawvideo"}, // raw frames make an AVI file, whatever its name
    };
    UseStillPattern(PatternFormat(160, 120, 24));
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const std::string file = dir.filePath(QLatin1String(c.name)).toStdString();
        auto cam = OpenCamera();
        ASSERT_TRUE(cam->DriverOpen());
        BackgroundCapture(*cam, 50000, file);
        cam->CaptureCodec(c.codec);
        cam->CaptureSetup()->TimeLimitEnabled = true;
        cam->CaptureSetup()->TimeLimitInSeconds = 1;
        std::vector<CaptureEnd> ends;
        auto endConn = cam->CaptureEnded.connect([&](CaptureEnd& e) { ends.push_back(e); });
        const bool started = cam->StartCapture();
        EXPECT_EQ(started, *c.codecName != 0) << c.name;
        if (!started) {
            ASSERT_EQ(ends.size(), 1u) << c.name;
            EXPECT_EQ(ends[0].reason, CaptureEndReason::WriteError);
            EXPECT_NE(ends[0].errorText.find(videoCodecName(c.codec)), std::string::npos) << ends[0].errorText;
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return !ends.empty(); }, 20s));
        EXPECT_EQ(ends[0].reason, CaptureEndReason::TimeLimit) << ends[0].errorText;
        EXPECT_GT(ends[0].framesWritten, 0);
        EXPECT_EQ(probeProcess::streamValue(file, "codec_name"), c.codecName);
        EXPECT_EQ(Frames(file), ends[0].framesWritten);
    }
}

// The control goes away while one of its modal windows is open.
enum class OpenWindow { Format, Source, About };

class CamoraTeardown : public ::testing::TestWithParam<OpenWindow> {};

TEST_P(CamoraTeardown, WithADialogOpenFreesEverythingOnce) {
    UseStillPattern(PatternFormat(160, 120, 24));
    auto owner = std::make_unique<QWidget>();
    auto* cam = new tyrCamora(owner.get());
    cam->DriverOpen(true);
    ASSERT_TRUE(cam->DriverOpen());
    bool sawDialog = false;
    QTimer::singleShot(100, [&] {
        sawDialog = QApplication::activeModalWidget() != nullptr;
        owner.reset(); // the control, its capture window and the open dialog go
    });
    bool result = true;
    switch (GetParam()) {
    case OpenWindow::Format: result = cam->ShowSizeAndQualityDialog(); break;
    case OpenWindow::Source: result = cam->ShowAdjustmentsDialog(); break;
    case OpenWindow::About: cam->About(); break;
    }
    EXPECT_TRUE(sawDialog);
    EXPECT_FALSE(result && GetParam() != OpenWindow::About);
    EXPECT_EQ(owner, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, CamoraTeardown,
                         ::testing::Values(OpenWindow::Format, OpenWindow::Source, OpenWindow::About));

TEST(CamoraTeardown, DuringARecordingLeavesAReadableFileAndEndsOnce) {
    UseStillPattern(PatternFormat(160, 120, 24));
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("cut.avi")).toStdString();
    auto cam = OpenCamera();
    BackgroundCapture(*cam, 40000, file);
    int frames = 0;
    std::vector<CaptureEnd> ends;
    auto conn =
        cam->AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) { ++frames; });
    auto endConn = cam->CaptureEnded.connect([&](CaptureEnd& e) { ends.push_back(e); });
    ASSERT_TRUE(cam->StartCapture());
    ASSERT_TRUE(WaitUntil([&] { return frames >= 5; }, 5s));
    cam.reset();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].reason, CaptureEndReason::Closed);
    EXPECT_EQ(Frames(file), ends[0].framesWritten);
    EXPECT_GE(ends[0].framesWritten, 5);
}

} // namespace

// A control named a video file opens it in place of its slot: snapshots and a
// background capture see the file's pictures, the capture ends with the file.
TEST(CamoraNamedSource, OpensAFileInPlaceOfItsSlotAndEndsWithIt) {
    QTemporaryDir dir;
    const std::string movie = dir.filePath(QStringLiteral("movie.avi")).toStdString();
    ASSERT_TRUE(probeProcess::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25",
                                   "-frames:v", "12", "-c:v", "ffv1", "-y", movie})
                    .has_value());

    tyrCamora missing;
    missing.SourceName(dir.filePath(QStringLiteral("none.avi")).toStdString());
    missing.DriverOpen(true);
    EXPECT_FALSE(missing.DriverOpen());

    tyrCamora cam;
    cam.SourceName(movie);
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.DriverOpen());
    int frames = 0;
    int32_t width = 0, height = 0;
    auto conn = cam.AcquiredVideo.connect([&](tyr::Variant&, int32_t& h, int32_t& w, int32_t&, tyr::Variant&) {
        ++frames;
        width = w;
        height = h;
    });
    ASSERT_TRUE(cam.SnapShot());
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 64);

    std::optional<tyrCamControls::CaptureEnd> end;
    auto ended = cam.CaptureEnded.connect([&](tyrCamControls::CaptureEnd& e) { end = e; });
    BackgroundCapture(cam, 40000, std::nullopt);
    ASSERT_TRUE(cam.StartCapture());
    ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, 20s));
    EXPECT_EQ(end->reason, tyrCamControls::CaptureEndReason::EndOfSource);
}

// The pace chosen in the source dialog of a control named a video file holds
// for its captures: AcquiredVideo gets every frame, however slow the handler,
// far sooner than at the file's own rate; so does the file recorded.
TEST(CamoraNamedSource, TheSourceDialogsPaceGivesEveryFrameAsFastAsTaken) {
    QTemporaryDir dir;
    const std::string movie = dir.filePath(QStringLiteral("paced.avi")).toStdString();
    constexpr int kFrames = 40; // at 5 frames a second: 8 seconds at its own rate
    ASSERT_TRUE(probeProcess::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=5",
                                   "-frames:v", std::to_string(kFrames), "-c:v", "mjpeg", "-y", movie})
                    .has_value());
    tyrCamora cam;
    cam.SourceName(movie);
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.DriverOpen());
    bool offered = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* pace = dialog->findChild<QComboBox*>("pace");
        ASSERT_NE(pace, nullptr);
        pace->setCurrentIndex(pace->findText("as fast as taken"));
        offered = pace->currentIndex() == 1;
        dialog->accept();
    });
    EXPECT_TRUE(cam.ShowAdjustmentsDialog());
    ASSERT_TRUE(offered);

    int frames = 0;
    auto conn = cam.AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) {
        ++frames;
        std::this_thread::sleep_for(3ms);
    });
    std::optional<tyrCamControls::CaptureEnd> end;
    auto ended = cam.CaptureEnded.connect([&](tyrCamControls::CaptureEnd& e) { end = e; });
    const std::string copy = dir.filePath(QStringLiteral("copy.avi")).toStdString();
    BackgroundCapture(cam, 40000, copy);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(cam.StartCapture());
    ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "the file ran at its own rate";
    EXPECT_EQ(end->reason, tyrCamControls::CaptureEndReason::EndOfSource);
    EXPECT_EQ(frames, kFrames);
    EXPECT_EQ(end->framesSkippedByHost, 0);
    EXPECT_EQ(end->framesWritten, kFrames);
    EXPECT_EQ(Frames(copy), kFrames);
}
