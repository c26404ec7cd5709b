#include "capture/service/StreamingCapture.h"

#include <algorithm>

#include "capture/service/AviWriter.h"
#include "capture/service/CaptureDriver.h"

namespace tyrCamControls::service {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {
// Short enough that a stop request is noticed at once while a device stalls.
constexpr milliseconds kReadTimeout{100};
} // namespace

StreamingCapture::StreamingCapture(CaptureDriver& driver, std::size_t frameBytes, Settings settings, AviWriter* writer,
                                   FrameSink frameSink, EndSink endSink)
    : driver_(driver), frameBytes_(frameBytes), settings_(settings), writer_(writer), frameSink_(std::move(frameSink)),
      endSink_(std::move(endSink)) {
    if (settings_.microSecPerFrame == 0) settings_.microSecPerFrame = 1;
    settings_.maxPendingFrames = std::max<std::size_t>(settings_.maxPendingFrames, 1);
}

StreamingCapture::~StreamingCapture() { stop(); }

void StreamingCapture::start() {
    if (started_.exchange(true)) return;
    start_ = Clock::now();
    thread_ = std::thread([this] { run(); });
}

void StreamingCapture::requestStop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

void StreamingCapture::stop() {
    requestStop();
    if (thread_.joinable()) thread_.join();
}

void StreamingCapture::frameReleased() {
    {
        std::lock_guard lock(mutex_);
        if (pending_ > 0) --pending_;
    }
    wake_.notify_all();
}

uint32_t StreamingCapture::elapsedMs() const {
    if (!started_.load()) return 0;
    if (finished_.load()) return finalElapsedMs_.load();
    return uint32_t(std::chrono::duration_cast<milliseconds>(Clock::now() - start_).count());
}

// False when a stop was requested before `when`.
bool StreamingCapture::waitUntil(Clock::time_point when) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_until(lock, when, [this] { return stopRequested_; });
}

void StreamingCapture::finish(EndReason reason) {
    finalElapsedMs_ = uint32_t(std::chrono::duration_cast<milliseconds>(Clock::now() - start_).count());
    endReason_ = reason;
    finished_ = true;
    if (endSink_) endSink_(reason);
}

void StreamingCapture::run() {
    const microseconds interval{settings_.microSecPerFrame};
    const bool limited = settings_.limitEnabled;
    const Clock::time_point limitEnd = start_ + std::chrono::seconds(settings_.timeLimitSeconds);
    int64_t next = 0;

    for (;;) {
        const Clock::time_point target = start_ + interval * next;
        if (limited && target >= limitEnd) return finish(EndReason::TimeLimit);
        if (!waitUntil(target)) return finish(EndReason::Stopped);

        // A receiver that has fallen behind holds the capture back; the slots
        // that pass meanwhile are dropped frames.
        {
            std::unique_lock lock(mutex_);
            const auto canGo = [this] { return stopRequested_ || pending_ < settings_.maxPendingFrames; };
            if (limited)
                wake_.wait_until(lock, limitEnd, canGo);
            else
                wake_.wait(lock, canGo);
            if (stopRequested_) return finish(EndReason::Stopped);
            if (!canGo()) return finish(EndReason::TimeLimit);
        }

        auto frame = std::make_shared<Frame>();
        frame->data.resize(frameBytes_);
        const FrameResult result = driver_.readFrame(frame->data.data(), frame->data.size(), kReadTimeout);
        if (result.status == FrameStatus::DeviceLost) return finish(EndReason::DeviceLost);
        if (result.status == FrameStatus::Error) return finish(EndReason::DeviceError);
        if (result.status == FrameStatus::Timeout) {
            std::lock_guard lock(mutex_);
            if (stopRequested_) return finish(EndReason::Stopped);
            continue;
        }

        const Clock::time_point now = Clock::now();
        if (limited && now >= limitEnd) return finish(EndReason::TimeLimit);
        const int64_t slot = std::max<int64_t>(next, (now - start_) / interval);
        dropped_ += uint32_t(slot - next);
        processed_ += uint32_t(slot - next + 1);
        next = slot + 1;

        frame->bytesUsed = std::min(result.bytesUsed, frameBytes_);
        frame->timeCapturedMs = uint32_t(std::chrono::duration_cast<milliseconds>(now - start_).count());
        frame->index = slot;
        if (writer_) writer_->write(frame->data.data(), frame->data.size(), slot);
        if (frameSink_) {
            {
                std::lock_guard lock(mutex_);
                ++pending_;
            }
            frameSink_(std::move(frame));
        }
    }
}

} // namespace tyrCamControls::service
