#pragma once
// One streaming capture: a worker thread that reads frames from a source at the
// requested frame interval, numbers them on the capture clock, queues every one
// for the recorder (when there is one) and offers each one to a receiver. The
// receiver never holds the capture back: it keeps only the newest frame it has
// not yet taken, so a slow host costs host deliveries, never frames of the file.
// Frames a camera cannot deliver in time are counted as dropped; their slots
// stay empty so the file keeps its true duration. A file or folder paces
// itself: every frame it hands out is delivered and recorded, in order, until
// its end ends the capture. A file or folder run as fast as it is taken can
// also hold the capture back: each frame waits until the receiver has taken
// the one before, and a recording waits for the recorder instead of dropping.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <tyr/Frame.h>

#include "capture/core/Clock.h"

namespace tyrCamControls {
class Source;
}

namespace tyrCamControls::core {
class Recorder;
}

namespace tyrCamControls::service {

class StreamingCapture {
public:
    enum class EndReason {
        Running,
        Stopped, // stop() or requestStop()
        TimeLimit,
        DeviceLost, // the device went away; what was captured is kept
        DeviceError,
        EndOfSource, // a file or folder had no more frames
    };

    struct Settings {
        uint32_t microSecPerFrame = 66667;
        bool limitEnabled = false;
        uint32_t timeLimitSeconds = 0;
        // What the capture paces itself and its time limit by; null for the steady clock.
        std::shared_ptr<Clock> clock;
        // For a file or folder: hand a frame over only once the receiver has
        // called taken() for the one before; a recording waits for room in
        // the recorder. Every stop releases a waiting worker. Ignored for
        // cameras and streams.
        bool waitForReceiver = false;
    };

    struct Frame {
        // The source's buffer, shared with whoever holds the frame; its first
        // bytesUsed bytes are the picture.
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        std::size_t bytesUsed = 0;
        uint32_t timeCapturedMs = 0;                    // since the capture started
        int64_t index = 0;                              // frame slot on the capture clock
        std::chrono::steady_clock::time_point readAt{}; // when the source handed it over, on the capture's clock
        std::chrono::microseconds timestamp{};          // when the device took it, on the source's clock
    };

    // Both run on the worker thread and must not wait on the receiver: FrameSink
    // shares the frame it gets. EndSink runs once, last.
    using FrameSink = std::function<void(std::shared_ptr<Frame>)>;
    using EndSink = std::function<void(EndReason)>;

    // The source must be streaming already; `writer` may be null (no file).
    StreamingCapture(Source& source, Settings settings, core::Recorder* writer, FrameSink frameSink, EndSink endSink);
    ~StreamingCapture(); // stops and joins
    StreamingCapture(const StreamingCapture&) = delete;
    StreamingCapture& operator=(const StreamingCapture&) = delete;

    void start();
    void requestStop();
    // The receiver is done with the frame it was given (waitForReceiver). Any thread.
    void taken();
    // Stops and waits for the worker; the source is free for other calls after.
    void stop();

    // The newest frame the capture has read; null before the first.
    std::shared_ptr<Frame> latest() const;
    bool running() const { return !mFinished.load(); }
    EndReason endReason() const { return mEndReason.load(); }
    uint32_t framesProcessed() const { return mProcessed.load(); } // includes dropped ones
    uint32_t framesDropped() const { return mDropped.load(); }
    // Times a stream broke and was being reconnected while the capture read it.
    uint32_t interruptions() const { return mInterruptions.load(); }
    uint32_t elapsedMs() const;

private:
    void run();
    bool waitUntil(Clock::time_point when);
    bool waitForRecorder();
    bool waitForReceiver();
    void finish(EndReason reason);

    Source& mSource;
    std::size_t mFrameBytes;                  // of the source's format when the capture was made
    tyrCamControls::FrameFormat mFrameFormat; // the same format, as the recorder's frames tell it
    bool mOwnTimes;                           // a file or folder: its frames keep their own pace and times
    bool mHold;                               // waits for the receiver and the recorder
    Settings mSettings;
    core::Recorder* mWriter;
    FrameSink mFrameSink;
    EndSink mEndSink;

    std::thread mThread;
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    bool mStopRequested = false;
    bool mAwaitingReceiver = false; // a frame was handed over and not yet taken
    std::shared_ptr<Clock> mClock;
    Clock::time_point mStart{};
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mFinished{false};
    std::atomic<EndReason> mEndReason{EndReason::Running};
    std::atomic<uint32_t> mProcessed{0};
    std::atomic<uint32_t> mDropped{0};
    std::atomic<uint32_t> mInterruptions{0};
    std::atomic<uint32_t> mFinalElapsedMs{0};
    std::shared_ptr<Frame> mLatest; // under mMutex
};

} // namespace tyrCamControls::service
