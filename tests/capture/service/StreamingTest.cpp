/*
 * Tests the capture window's streaming capture end to end against a ScriptedSource whose frames
 * are known byte for byte. The fixture builds a window under a parent widget, and each test
 * connects a scripted driver, sets the capture parameters and a capture file, and then starts a
 * capture. The tests check the status counters, the frames the host's handler receives, and the
 * AVI file as ffprobe and libavformat read it back. They also cover the ways a capture ends: the
 * time limit, aborts, lost devices, file ends, refused meddling and destroying the window.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <filesystem>

#include "ScriptedSource.h"
#include "capture/core/Clock.h"
#include "capture/service/CaptureRequests.h"
#include "capture/service/CaptureWindow.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

using namespace captureTest;

namespace {

// What the video-stream handler installed by listen saw: how many frames arrived, whether any call
// ran off the GUI thread, whether any header had the wrong length, and a copy of the first frame's
// bytes.
struct Received {
    int frames = 0;
    bool offThread = false;
    bool wrongLength = false;
    std::vector<uint8_t> first;
};

class StreamingTest : public ::testing::Test {
protected:
    // ensureApp must come first because widgets need a QApplication. The window is a child of
    // parent, so resetting parent destroys the window, which one test relies on.
    void SetUp() override {
        ensureApp();
        parent = std::make_unique<QWidget>();
        window = new CaptureWindow(QStringLiteral("tyr camora"), parent.get(), 0);
        file = dir.filePath(QStringLiteral("capture.avi")).toStdString();
    }

    // Ownership of the driver moves into the window. The raw pointer is kept so the test can
    // script the source or read its delivered frames afterwards, and it stays valid only while the
    // window holds that driver. It is nullptr when DriverConnect refuses.
    ScriptedSource* connect(SourceFormat format) {
        auto driver = std::make_unique<ScriptedSource>(std::move(format));
        ScriptedSource* raw = driver.get();
        return window->DriverConnect(std::move(driver), 1) ? raw : nullptr;
    }

    // Starts from the window's current setup, so every field not set here keeps the window's
    // value. A limitSeconds of 0 turns the time limit off. Without yield, Sequence returns only
    // once the capture has ended; with yield it returns while the capture runs.
    CAPTUREPARMS setup(bool yield, uint32_t limitSeconds) {
        CAPTUREPARMS p{};
        EXPECT_TRUE(window->GetSequenceSetup(p));
        p.fYield = yield ? CapTrue : CapFalse;
        p.fLimitEnabled = toCapBool(limitSeconds > 0);
        p.wTimeLimit = limitSeconds;
        // A loaded machine misses frame slots; the drop limit has tests of its own.
        p.wPercentDropForError = 100;
        return p;
    }

    // Any header whose buffer length differs from one frame, or whose used bytes exceed the
    // buffer, marks wrongLength. Only the first frame is copied, so later comparisons need just
    // one frame of the file to match it.
    void listen(std::size_t frameBytes) {
        window->SetCallbackVideoStream([this, frameBytes](CaptureWindow*, const VIDEOHDR& h) {
            if (QThread::currentThread() != qApp->thread()) received.offThread = true;
            if (h.dwBufferLength != frameBytes || h.dwBytesUsed > h.dwBufferLength) received.wrongLength = true;
            if (received.frames++ == 0) received.first.assign(h.lpData, h.lpData + h.dwBufferLength);
            return 0;
        });
    }

    // A failing GetStatus records a test failure and returns an all-zero status.
    CAPSTATUS status() {
        CAPSTATUS s{};
        EXPECT_TRUE(window->GetStatus(s));
        return s;
    }

    // Unlike status, this records no failure when GetStatus fails, so it can be polled in a wait
    // loop.
    bool capturing() {
        CAPSTATUS s{};
        return window->GetStatus(s) && s.fCapturingNow;
    }

    // Members are destroyed in reverse order: parent, and with it the window and its capture file,
    // goes before dir removes the temporary folder.
    QTemporaryDir dir;
    std::string file;
    std::unique_ptr<QWidget> parent;
    CaptureWindow* window = nullptr;
    Received received;
};

// The label becomes the instance's test name, so it must be a valid identifier.
struct RunCase {
    const char* label;
    int bits;
    bool yield;
};

class StreamingRuns : public StreamingTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(StreamingRuns, ATimeLimitedCaptureFillsTheFileAtTheRequestedRate) {
    const RunCase c = GetParam();
    // The capture's slots and time limit come out exactly, however busy the machine.
    window->SetClock(std::make_shared<JumpingClock>());
    const SourceFormat format = makeFormat(160, 120, c.bits, 20000);
    ScriptedSource* driver = connect(format);
    ASSERT_TRUE(driver);
    listen(format.imageBytes());
    ASSERT_TRUE(window->SetSequenceSetup(setup(c.yield, 1)));
    ASSERT_TRUE(window->FileSetCaptureFile(file));

    ASSERT_TRUE(window->Sequence());
    // With yield, Sequence returns at once with the capture still running, which the status
    // reports as -1. A second Sequence is refused while it runs. Without yield the capture is
    // already over when Sequence returns.
    if (c.yield) {
        EXPECT_EQ(status().fCapturingNow, -1);
        EXPECT_FALSE(window->Sequence()); // one capture at a time
        ASSERT_TRUE(QTest::qWaitFor([&] { return !capturing(); }, 30000));
    } else {
        EXPECT_EQ(status().fCapturingNow, 0);
    }
    const CAPSTATUS s = status();
    EXPECT_EQ(s.dwCurrentVideoFrame, 15u); // 15 slots fit in one second at 15 frames per second
    EXPECT_EQ(s.dwCurrentVideoFramesDropped, 0u);
    EXPECT_EQ(s.dwCurrentTimeElapsedMS, 933u); // the time of the last slot, 14 intervals in
    EXPECT_EQ(s.fCapFileExists, -1);
    EXPECT_FALSE(received.offThread);
    EXPECT_FALSE(received.wrongLength);
    EXPECT_GE(received.frames, 1);
    // The handler may be skipped for some slots, so it never sees more frames than the capture
    // processed.
    EXPECT_LE(uint32_t(received.frames), s.dwCurrentVideoFrame);

    const QString probe = probeStream(QString::fromStdString(file));
    EXPECT_EQ(probeValue(probe, QStringLiteral("width")).toInt(), 160) << probe.toStdString();
    EXPECT_EQ(probeValue(probe, QStringLiteral("height")).toInt(), 120);
    EXPECT_EQ(probeValue(probe, QStringLiteral("pix_fmt")),
              c.bits == 8 ? QStringLiteral("pal8") : QStringLiteral("bgr24"));
    EXPECT_EQ(probeValue(probe, QStringLiteral("r_frame_rate")), QStringLiteral("1000000/66667"));
    EXPECT_EQ(probeValue(probe, QStringLiteral("nb_read_packets")).toUInt(), 15u);

    const AviContents avi = readAvi(file);
    ASSERT_EQ(avi.packets.size(), 15u);
    // The stored header carries a positive height, so the rows are written bottom-up.
    EXPECT_TRUE(avi.bottomUp);
    EXPECT_EQ(avi.bitsPerCodedSample, c.bits);
    // The file's first frame equals the source's first delivered frame byte for byte, which shows
    // that neither depth reorders or converts the bytes.
    EXPECT_EQ(avi.packets.front().data, driver->deliveredFrame(0));
    // The receiver may miss frames, but what it gets is a frame of the file.
    EXPECT_TRUE(std::any_of(avi.packets.begin(), avi.packets.end(),
                            [&](const auto& packet) { return packet.data == received.first; }));
    EXPECT_EQ(avi.packets.back().pts, 14);
}

// Each depth runs both blocking and yielding.
INSTANTIATE_TEST_SUITE_P(DepthAndYield, StreamingRuns,
                         ::testing::Values(RunCase{"Bgr", 24, false}, RunCase{"BgrYield", 24, true},
                                           RunCase{"Grey", 8, false}, RunCase{"GreyYield", 8, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The source delivers every 10 ms and the capture asks for 20 ms, with no limit, so only Abort can
// end it. The two status reads 100 ms apart prove that the counters advance while it runs.
TEST_F(StreamingTest, AbortStopsAtOnceAndStatusIsLive) {
    const SourceFormat format = makeFormat(64, 48, 24, 10000);
    ASSERT_TRUE(connect(format));
    listen(format.imageBytes());
    CAPTUREPARMS p = setup(true, 0);
    p.dwRequestMicroSecPerFrame = 20000;
    ASSERT_TRUE(window->SetSequenceSetup(p));
    ASSERT_TRUE(window->FileSetCaptureFile(file));
    ASSERT_TRUE(window->Sequence());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.frames >= 3; }, 3000));
    const CAPSTATUS during = status();
    EXPECT_EQ(during.fCapturingNow, -1);
    EXPECT_GE(during.dwCurrentVideoFrame, 3u);
    QTest::qWait(100);
    const CAPSTATUS later = status();
    EXPECT_GT(later.dwCurrentVideoFrame, during.dwCurrentVideoFrame);
    EXPECT_GT(later.dwCurrentTimeElapsedMS, during.dwCurrentTimeElapsedMS);

    // Abort is synchronous: on return the status reads 0, no handler call follows, the frame
    // counter is frozen, and a second Abort fails because nothing is running.
    ASSERT_TRUE(window->Abort());
    EXPECT_EQ(status().fCapturingNow, 0);
    const int frames = received.frames;
    const uint32_t processed = status().dwCurrentVideoFrame;
    QTest::qWait(150);
    EXPECT_EQ(received.frames, frames); // nothing arrives after the abort
    EXPECT_EQ(status().dwCurrentVideoFrame, processed);
    EXPECT_FALSE(window->Abort());

    const AviContents avi = readAvi(file);
    EXPECT_GE(avi.packets.size(), std::size_t(frames));
    // Every processed slot that was not dropped is in the file.
    EXPECT_EQ(avi.packets.size(), std::size_t(processed - status().dwCurrentVideoFramesDropped));
}

// abortKey goes into vKeyAbort, left and right enable the mouse buttons, act sends the gesture to
// the window, and aborts says whether it should end the capture.
struct Gesture {
    const char* label;
    uint32_t abortKey;
    bool left;
    bool right;
    std::function<void(QWidget*)> act;
    bool aborts;
};

// sendEvent delivers the event synchronously, so the stack event outlives its handling.
void pressKey(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(w, &press);
}

// Presses at local point (5,5), with the matching global position.
void pressMouse(QWidget* w, Qt::MouseButton button) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// The two Q cases expect that, with 0x8000 added to the key, Q aborts only while Control is held.
// An abort key of 0 lets Escape through.
TEST_F(StreamingTest, TheUserAbortsWithTheAbortKeyOrAMouseButton) {
    const Gesture gestures[] = {
        {"Escape", VK_ESCAPE, true, true, [](QWidget* w) { pressKey(w, Qt::Key_Escape); }, true},
        {"LetterKey", 'A', true, true, [](QWidget* w) { pressKey(w, Qt::Key_A); }, true},
        {"ControlQ", 'Q' | 0x8000, true, true, [](QWidget* w) { pressKey(w, Qt::Key_Q, Qt::ControlModifier); }, true},
        {"QWithoutControl", 'Q' | 0x8000, false, false, [](QWidget* w) { pressKey(w, Qt::Key_Q); }, false},
        {"KeyDisabled", 0, false, false, [](QWidget* w) { pressKey(w, Qt::Key_Escape); }, false},
        {"LeftButton", VK_ESCAPE, true, false, [](QWidget* w) { pressMouse(w, Qt::LeftButton); }, true},
        {"RightButton", VK_ESCAPE, false, true, [](QWidget* w) { pressMouse(w, Qt::RightButton); }, true},
        {"LeftButtonDisabled", VK_ESCAPE, false, true, [](QWidget* w) { pressMouse(w, Qt::LeftButton); }, false},
    };
    // The one-second limit passes only when the test moves the clock: a
    // capture that ends before that was ended by the gesture.
    const auto clock = std::make_shared<ManualClock>();
    // The ManualClock is shared with the timer below, which advances it.
    window->SetClock(clock);
    const SourceFormat format = makeFormat(32, 24, 24, 10000);
    ASSERT_TRUE(connect(format));
    std::vector<CaptureEndReason> ends;
    window->SetCallbackCaptureEnd([&](CaptureWindow*, const CaptureEnd& end) { ends.push_back(end.reason); });
    // SequenceNoFile blocks here because yield is off. The zero-delay timer fires from the event
    // loop the capture runs, sends the gesture, and moves the clock one second only if the capture
    // survived it. A gesture that does nothing therefore ends the capture with TimeLimit.
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.label);
        CAPTUREPARMS p = setup(false, 1);
        p.vKeyAbort = g.abortKey;
        p.fAbortLeftMouse = toCapBool(g.left);
        p.fAbortRightMouse = toCapBool(g.right);
        ASSERT_TRUE(window->SetSequenceSetup(p));
        ends.clear();
        QTimer::singleShot(0, window, [this, &g, clock] {
            g.act(window);
            if (window->Capturing()) clock->advance(std::chrono::seconds(1));
        });
        ASSERT_TRUE(window->SequenceNoFile());
        // Whether the cause is a key or a mouse button is read from the label, so mouse cases must
        // keep "Button" in their names.
        const bool byMouse = std::string(g.label).find("Button") != std::string::npos;
        const CaptureEndReason expected = !g.aborts ? CaptureEndReason::TimeLimit
                                          : byMouse ? CaptureEndReason::AbortMouse
                                                    : CaptureEndReason::AbortKey;
        // Exactly one end notification per capture, with the right reason.
        EXPECT_EQ(ends, std::vector<CaptureEndReason>{expected});
        EXPECT_EQ(status().fCapturingNow, 0);
    }
    // Once the capture is over the gestures are the application's again.
    bool seen = false;
    // A separate widget receiving Escape after the captures shows that key presses no longer go to
    // the capture once it is over.
    class Probe : public QWidget {
    public:
        bool* seen = nullptr;
        void keyPressEvent(QKeyEvent*) override { *seen = true; }
    } probe;
    probe.seen = &seen;
    pressKey(&probe, Qt::Key_Escape);
    EXPECT_TRUE(seen);
}

// FileSetCaptureFile accepts the path; only Sequence fails, because it cannot create the file
// there. No frame reaches the handler afterwards.
TEST_F(StreamingTest, AnUnwritableFileFailsTheCaptureAndNothingElse) {
    const SourceFormat format = makeFormat(32, 24, 24, 10000);
    ASSERT_TRUE(connect(format));
    listen(format.imageBytes());
    ASSERT_TRUE(window->SetSequenceSetup(setup(true, 1)));
    ASSERT_TRUE(window->FileSetCaptureFile("/nonexistent-folder/capture.avi"));
    EXPECT_FALSE(window->Sequence());
    EXPECT_EQ(status().fCapturingNow, 0);
    EXPECT_EQ(status().fCapFileExists, 0);
    QTest::qWait(50);
    EXPECT_EQ(received.frames, 0);

    // The device is still fine for a capture without a file, and for grabs.
    ASSERT_TRUE(window->SequenceNoFile());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !capturing(); }, 5000));
    EXPECT_GT(received.frames, 5);
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder/capture.avi"));
    EXPECT_TRUE(window->GrabFrame());
}

// Sequence shows a modal box that blocks inside it. The timer, run 100 ms later from that box's
// event loop, finds the box as the active modal widget, records its text and clicks the chosen
// button. If no box is shown, shownText stays empty and the check on the file name fails.
TEST_F(StreamingTest, TheOkPromptCanCancelTheCapture) {
    const SourceFormat format = makeFormat(32, 24, 24, 10000);
    ASSERT_TRUE(connect(format));
    listen(format.imageBytes());
    CAPTUREPARMS p = setup(true, 0);
    p.fMakeUserHitOKToCapture = CapTrue;
    ASSERT_TRUE(window->SetSequenceSetup(p));
    ASSERT_TRUE(window->FileSetCaptureFile(file));

    for (const auto button : {QMessageBox::Cancel, QMessageBox::Ok}) {
        QString shownText;
        QTimer::singleShot(100, [&shownText, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            shownText = box->text();
            box->button(button)->click();
        });
        const bool started = window->Sequence();
        EXPECT_TRUE(shownText.contains(QString::fromStdString(file))) << shownText.toStdString();
        // Cancel must not even create the file; Ok starts a yielding capture that is aborted after
        // two frames.
        if (button == QMessageBox::Cancel) {
            EXPECT_FALSE(started);
            EXPECT_EQ(status().fCapturingNow, 0);
            EXPECT_FALSE(std::filesystem::exists(file));
        } else {
            EXPECT_TRUE(started);
            EXPECT_EQ(status().fCapturingNow, -1);
            ASSERT_TRUE(QTest::qWaitFor([&] { return received.frames >= 2; }, 3000));
            EXPECT_TRUE(window->Abort());
            EXPECT_TRUE(std::filesystem::exists(file));
        }
    }
}

// The source reports DeviceLost from its sixth read on. With no limit and no yield, only that loss
// can return Sequence, and it returns false because no stop condition ended the capture. All five
// frames reach the handler and the file.
TEST_F(StreamingTest, ALostDeviceEndsTheCaptureAndKeepsTheFile) {
    const SourceFormat format = makeFormat(80, 60, 24, 10000);
    ScriptedSource* driver = connect(format);
    ASSERT_TRUE(driver);
    driver->loseAfterFrames = 5;
    listen(format.imageBytes());
    CAPTUREPARMS p = setup(false, 0);
    p.dwRequestMicroSecPerFrame = 20000;
    ASSERT_TRUE(window->SetSequenceSetup(p));
    ASSERT_TRUE(window->FileSetCaptureFile(file));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(window->Sequence()); // ended by the device, not by a stop condition
    EXPECT_LT(clock.elapsed(), 2000);
    const CAPSTATUS s = status();
    EXPECT_EQ(s.fCapturingNow, 0);
    EXPECT_EQ(s.fCapFileExists, -1);
    EXPECT_EQ(received.frames, 5);

    const AviContents avi = readAvi(file);
    ASSERT_EQ(avi.packets.size(), 5u);
    EXPECT_EQ(avi.packets.front().data, driver->deliveredFrame(0));
    EXPECT_EQ(avi.packets[3].data, driver->deliveredFrame(3));
    const QString probe = probeStream(QString::fromStdString(file));
    EXPECT_EQ(probeValue(probe, QStringLiteral("nb_read_packets")).toInt(), 5) << probe.toStdString();
}

// The handler runs while the blocking capture is inside Sequence. Each reconfiguring call must be
// refused, while GrabFrame succeeds by taking the capture's next frame.
TEST_F(StreamingTest, AHandlerThatMeddlesCannotChangeTheRunningCapture) {
    const SourceFormat format = makeFormat(48, 30, 8, 10000);
    ASSERT_TRUE(connect(format));
    ASSERT_TRUE(window->SetSequenceSetup(setup(false, 1)));
    int frames = 0;
    bool refusedAll = true;
    bool grabbedFromTheStream = true;
    bool lengthsSteady = true;
    window->SetCallbackVideoStream([&](CaptureWindow* w, const VIDEOHDR& h) {
        ++frames;
        lengthsSteady = lengthsSteady && h.dwBufferLength == format.imageBytes();
        refusedAll = refusedAll && !w->DlgVideoFormat() && !w->SequenceNoFile() && !w->DriverConnect(0) &&
                     !w->FileSetCaptureFile("/tmp/other.avi");
        // A grab takes the capture's next frame instead of disturbing it.
        grabbedFromTheStream = grabbedFromTheStream && w->GrabFrame();
        CAPTUREPARMS faster{};
        w->GetSequenceSetup(faster);
        faster.dwRequestMicroSecPerFrame = 1000;
        // A rate of 1000 µs would allow up to 1000 frames in the one-second limit, so a count of
        // at most 15 shows the change waits for the next capture.
        w->SetSequenceSetup(faster);                    // taken for the next capture only
        // The handler removes itself on its fourth call, so it counts exactly 4.
        if (frames == 4) w->SetCallbackVideoStream({}); // a handler may remove itself
        return 0;
    });
    ASSERT_TRUE(window->SequenceNoFile());
    EXPECT_TRUE(refusedAll);
    EXPECT_TRUE(grabbedFromTheStream);
    EXPECT_TRUE(lengthsSteady);
    EXPECT_EQ(frames, 4);
    EXPECT_LE(status().dwCurrentVideoFrame, 15u); // still at 15 frames per second
}

// DriverDisconnect ends a yielding capture and closes the file with what was written so far.
// GetStatus fails with no driver connected.
TEST_F(StreamingTest, DisconnectingOrDestroyingDuringACaptureEndsItCleanly) {
    const SourceFormat format = makeFormat(32, 24, 24, 10000);
    ASSERT_TRUE(connect(format));
    listen(format.imageBytes());
    ASSERT_TRUE(window->SetSequenceSetup(setup(true, 0)));
    ASSERT_TRUE(window->FileSetCaptureFile(file));
    ASSERT_TRUE(window->Sequence());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.frames >= 2; }, 3000));
    ASSERT_TRUE(window->DriverDisconnect());
    CAPSTATUS s{};
    EXPECT_FALSE(window->GetStatus(s));
    EXPECT_GE(readAvi(file).packets.size(), 2u);

    // A handler that closes the whole window ends a capture that has not yielded.
    ASSERT_TRUE(connect(format));
    ASSERT_TRUE(window->SetSequenceSetup(setup(false, 0)));
    // Destroying parent inside the handler destroys the window from within its own blocking
    // Sequence. Sequence must still return false, the QPointer must clear, and the new capture's
    // file must be finished with at least one frame.
    window->SetCallbackVideoStream([this](CaptureWindow*, const VIDEOHDR&) {
        parent.reset();
        return 0;
    });
    QPointer<CaptureWindow> watched(window);
    EXPECT_FALSE(window->Sequence());
    EXPECT_TRUE(watched.isNull());
    EXPECT_GE(readAvi(file).packets.size(), 1u);
}

// Index 0 connects the built-in test pattern. Its stored format begins with a BITMAPINFOHEADER
// whose biSizeImage is one frame's length.
TEST_F(StreamingTest, TheTestPatternStreamsWithoutAFile) {
    window->SetClock(std::make_shared<JumpingClock>());
    ASSERT_TRUE(window->DriverConnect(0));
    const uint32_t formatSize = window->GetVideoFormatSize();
    std::vector<uint8_t> bytes(formatSize);
    ASSERT_EQ(window->GetVideoFormat(bytes.data(), formatSize), formatSize);
    tyr::BITMAPINFOHEADER header;
    std::memcpy(&header, bytes.data(), sizeof header);
    listen(header.biSizeImage);
    ASSERT_TRUE(window->SetSequenceSetup(setup(false, 1)));
    ASSERT_TRUE(window->FileSetCaptureFile(file));
    // The capture file is set, but SequenceNoFile must not create it. The JumpingClock again
    // yields exactly 15 slots.
    ASSERT_TRUE(window->SequenceNoFile());
    EXPECT_EQ(status().dwCurrentVideoFrame, 15u);
    EXPECT_GE(received.frames, 1);
    EXPECT_LE(received.frames, 15);
    EXPECT_FALSE(received.wrongLength);
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace

// A file hands out its frames at its own pace with their own times: every
// frame it has reaches the file in order, however slow the host's handler,
// none counts as dropped, and its end ends the capture as a success. A stream
// that broke on the way is counted, not an end.
TEST_F(StreamingTest, AFileIsRecordedFrameForFrameUntilItsEnd) {
    // As a file, the source hands out every frame in turn with timestamps of 10 ms × frame number.
    // Its first two reads report Interrupted, and after 12 frames it reports the end of the
    // stream.
    auto owned = std::make_unique<ScriptedSource>(makeFormat(32, 24, 24, 10000));
    ScriptedSource* source = owned.get();
    source->kindOfSource = SourceKind::File;
    source->endAfterFrames = 12;
    source->interruptFirst = 2;
    ASSERT_TRUE(window->DriverConnect(std::move(owned), 1));
    ASSERT_TRUE(window->SetSequenceSetup(setup(false, 0)));
    ASSERT_TRUE(window->FileSetCaptureFile(file));
    std::vector<uint32_t> times;
    window->SetCallbackVideoStream([&](CaptureWindow*, const VIDEOHDR& h) {
        times.push_back(h.dwTimeCaptured);
        // At 60 ms per call the handler is far slower than the source. A camera would skip ahead
        // here, but a file must still give all 12 frames without drops.
        QThread::msleep(60); // six frame intervals of the file
        return 0;
    });
    std::vector<tyrCamControls::CaptureEnd> ended;
    window->SetCallbackCaptureEnd([&](CaptureWindow*, const tyrCamControls::CaptureEnd& e) { ended.push_back(e); });

    // The file's end returns a blocking Sequence with true, where a lost device returns false.
    EXPECT_TRUE(window->Sequence()) << "the end of a file is a success";
    EXPECT_EQ(source->mode(), SourceMode::Live) << "back to live once the recording is over";
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].reason, tyrCamControls::CaptureEndReason::EndOfSource);
    EXPECT_EQ(ended[0].framesCaptured, 12);
    EXPECT_EQ(ended[0].framesWritten, 12);
    EXPECT_EQ(ended[0].framesDropped, 0);
    EXPECT_EQ(ended[0].interruptions, 2);
    EXPECT_EQ(status().dwCurrentVideoFrame, 12u);
    EXPECT_EQ(status().dwCurrentVideoFramesDropped, 0u);
    const AviContents avi = readAvi(file);
    ASSERT_EQ(avi.packets.size(), 12u);
    // Consecutive pts and byte 5 of each frame matching patternByte for frame i prove that the
    // frames are all present and in order.
    for (std::size_t i = 0; i < avi.packets.size(); ++i) {
        EXPECT_EQ(avi.packets[i].pts, int64_t(i));
        EXPECT_EQ(avi.packets[i].data[5], patternByte(5, uint32_t(i))) << "frame " << i;
    }
    // The frames the host saw each came at its time in the file.
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), 0u);
    // Each time the handler saw is a file timestamp, so every one is a multiple of 10 ms, starting
    // at 0.
    for (uint32_t t : times) EXPECT_EQ(t % 10, 0u) << t;
}

// Modes as the capture needs them: a recording reads every frame in order, a
// stream without a file and the preview the newest.
TEST_F(StreamingTest, ARecordingReadsPacedAndAStreamWithoutAFileLive) {
    // Yield with no limit, so each capture runs until Abort.
    ScriptedSource* source = connect(makeFormat(32, 24, 24, 10000));
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(window->SetSequenceSetup(setup(true, 0)));
    ASSERT_TRUE(window->FileSetCaptureFile(file));
    struct Case {
        bool toFile;
        SourceMode mode;
    };
    for (const Case c : {Case{true, SourceMode::Paced}, Case{false, SourceMode::Live}}) {
        // The source is first put in the opposite mode, so the check shows that the capture itself
        // chose the mode.
        source->setMode(c.toFile ? SourceMode::Live : SourceMode::Paced);
        ASSERT_TRUE(c.toFile ? window->Sequence() : window->SequenceNoFile());
        EXPECT_EQ(source->mode(), c.mode) << (c.toFile ? "to a file" : "without a file");
        ASSERT_TRUE(window->Abort());
    }
    // Starting the preview sets the source to Live.
    ASSERT_TRUE(window->SetPreview(true));
    EXPECT_EQ(source->mode(), SourceMode::Live);
}
