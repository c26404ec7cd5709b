#pragma once
// One streaming capture: a worker thread that reads frames from a driver at the
// requested frame interval, numbers them on the capture clock, queues them for
// the AVI writer (when there is one) and hands each one to a receiver. Frames
// the capture cannot take in time (a slow device, a receiver that falls behind)
// are counted as dropped; their slots stay empty so the file keeps its true
// duration.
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

namespace tyrCamControls::service {

class AviWriter;
class CaptureDriver;

class StreamingCapture {
public:
    enum class EndReason {
        Running,
        Stopped, // stop() or requestStop()
        TimeLimit,
        DeviceLost, // the device went away; what was captured is kept
        DeviceError,
    };

    struct Settings {
        uint32_t microSecPerFrame = 66667;
        bool limitEnabled = false;
        uint32_t timeLimitSeconds = 0;
        // Frames handed to the receiver and not yet released; beyond this the
        // capture waits and the frames it misses count as dropped.
        std::size_t maxPendingFrames = 4;
    };

    struct Frame {
        std::vector<uint8_t> data; // frameBytes bytes
        std::size_t bytesUsed = 0;
        uint32_t timeCapturedMs = 0; // since the capture started
        int64_t index = 0;           // frame slot on the capture clock
    };

    // Both run on the worker thread. FrameSink owns the frame it gets and calls
    // frameReleased() once it is done with it. EndSink runs once, last.
    using FrameSink = std::function<void(std::shared_ptr<Frame>)>;
    using EndSink = std::function<void(EndReason)>;

    // The driver must be streaming already; `writer` may be null (no file).
    StreamingCapture(CaptureDriver& driver, std::size_t frameBytes, Settings settings, AviWriter* writer,
                     FrameSink frameSink, EndSink endSink);
    ~StreamingCapture(); // stops and joins
    StreamingCapture(const StreamingCapture&) = delete;
    StreamingCapture& operator=(const StreamingCapture&) = delete;

    void start();
    void requestStop();
    // Stops and waits for the worker; the driver is free for other calls after.
    void stop();
    void frameReleased();

    bool running() const { return !finished_.load(); }
    EndReason endReason() const { return endReason_.load(); }
    uint32_t framesProcessed() const { return processed_.load(); } // includes dropped ones
    uint32_t framesDropped() const { return dropped_.load(); }
    uint32_t elapsedMs() const;

private:
    void run();
    bool waitUntil(std::chrono::steady_clock::time_point when);
    void finish(EndReason reason);

    CaptureDriver& driver_;
    std::size_t frameBytes_;
    Settings settings_;
    AviWriter* writer_;
    FrameSink frameSink_;
    EndSink endSink_;

    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::size_t pending_ = 0;
    std::chrono::steady_clock::time_point start_{};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<EndReason> endReason_{EndReason::Running};
    std::atomic<uint32_t> processed_{0};
    std::atomic<uint32_t> dropped_{0};
    std::atomic<uint32_t> finalElapsedMs_{0};
};

} // namespace tyrCamControls::service
