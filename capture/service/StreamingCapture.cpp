#include "capture/service/StreamingCapture.h"

#include <algorithm>
#include <optional>

#include "capture/core/Recorder.h"
#include "capture/core/Source.h"

namespace tyrCamControls::service {

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {
// Short enough that a stop request is noticed at once while a device stalls.
constexpr milliseconds kReadTimeout{100};
} // namespace

StreamingCapture::StreamingCapture(Source& source, Settings settings, core::Recorder* writer, FrameSink frameSink,
                                   EndSink endSink)
    : mSource(source), mFrameBytes(source.format().imageBytes()), mFrameFormat(source.format().frameFormat()),
      mOwnTimes(isPlayed(source)), mHold(mOwnTimes && settings.waitForReceiver), mSettings(settings), mWriter(writer),
      mFrameSink(std::move(frameSink)), mEndSink(std::move(endSink)) {
    if (mSettings.microSecPerFrame == 0) mSettings.microSecPerFrame = 1;
    mClock = mSettings.clock ? mSettings.clock : tyrCamControls::Clock::steady();
}

StreamingCapture::~StreamingCapture() { stop(); }

void StreamingCapture::start() {
    if (mStarted.exchange(true)) return;
    // A recording wants every frame in order; a stream only watched, the newest.
    // A file or folder run as fast as taken keeps that pace.
    setModeKeepingPace(mSource, mWriter ? SourceMode::Paced : SourceMode::Live);
    mStart = mClock->now();
    mThread = std::thread([this] { run(); });
}

void StreamingCapture::requestStop() {
    {
        std::lock_guard lock(mMutex);
        mStopRequested = true;
    }
    mWake.notify_all();
}

void StreamingCapture::taken() {
    {
        std::lock_guard lock(mMutex);
        mAwaitingReceiver = false;
    }
    mWake.notify_all();
}

void StreamingCapture::stop() {
    requestStop();
    if (mThread.joinable()) mThread.join();
}

std::shared_ptr<StreamingCapture::Frame> StreamingCapture::latest() const {
    std::lock_guard lock(mMutex);
    return mLatest;
}

uint32_t StreamingCapture::elapsedMs() const {
    if (!mStarted.load()) return 0;
    if (mFinished.load()) return mFinalElapsedMs.load();
    return uint32_t(std::chrono::duration_cast<milliseconds>(mClock->now() - mStart).count());
}

// False when a stop was requested before `when`.
bool StreamingCapture::waitUntil(Clock::time_point when) {
    std::unique_lock lock(mMutex);
    return !mClock->waitUntil(lock, mWake, when, [this] { return mStopRequested; });
}

// False when a stop was requested while the recorder had no room.
bool StreamingCapture::waitForRecorder() {
    while (!mWriter->waitForRoom(kReadTimeout)) {
        std::lock_guard lock(mMutex);
        if (mStopRequested) return false;
    }
    std::lock_guard lock(mMutex);
    return !mStopRequested;
}

// False when a stop was requested before the receiver took the frame before.
bool StreamingCapture::waitForReceiver() {
    std::unique_lock lock(mMutex);
    mWake.wait(lock, [this] { return mStopRequested || !mAwaitingReceiver; });
    if (mStopRequested) return false;
    mAwaitingReceiver = true;
    return true;
}

void StreamingCapture::finish(EndReason reason) {
    mFinalElapsedMs = uint32_t(std::chrono::duration_cast<milliseconds>(mClock->now() - mStart).count());
    mEndReason = reason;
    mFinished = true;
    if (mEndSink) mEndSink(reason);
}

void StreamingCapture::run() {
    const microseconds interval{mSettings.microSecPerFrame};
    const bool limited = mSettings.limitEnabled;
    const Clock::time_point limitEnd = mStart + std::chrono::seconds(mSettings.timeLimitSeconds);
    int64_t next = 0;
    std::optional<microseconds> firstTimestamp;

    for (;;) {
        // A file or folder paces itself, and its frames keep their own times;
        // a camera is read at the capture's frame interval.
        if (mOwnTimes) {
            if (limited && mClock->now() >= limitEnd) return finish(EndReason::TimeLimit);
            std::lock_guard lock(mMutex);
            if (mStopRequested) return finish(EndReason::Stopped);
        } else {
            const Clock::time_point target = mStart + interval * next;
            if (limited && target >= limitEnd) return finish(EndReason::TimeLimit);
            if (!waitUntil(target)) return finish(EndReason::Stopped);
        }

        SourceFrame result = mSource.read(kReadTimeout);
        using Status = SourceFrame::Status;
        if (result.status == Status::Ok && !result.bytes) result.status = Status::Error;
        if (result.status == Status::DeviceLost) return finish(EndReason::DeviceLost);
        if (result.status == Status::EndOfStream) return finish(EndReason::EndOfSource);
        if (result.status == Status::Error) return finish(EndReason::DeviceError);
        // A stream that broke is being reconnected: counted, and read on.
        if (result.status == Status::Interrupted) ++mInterruptions;
        // A frame shorter than the format is no frame; its slot stays empty.
        if (result.status == Status::Ok && result.bytes->size() < mFrameBytes) result.status = Status::Timeout;
        if (result.status != Status::Ok) {
            // A device that stalls for good still ends at the time limit.
            if (limited && mClock->now() >= limitEnd) return finish(EndReason::TimeLimit);
            std::lock_guard lock(mMutex);
            if (mStopRequested) return finish(EndReason::Stopped);
            continue;
        }

        auto frame = std::make_shared<Frame>();
        frame->bytes = std::move(result.bytes);
        const Clock::time_point now = mClock->now();
        frame->readAt = now;
        frame->timestamp = result.timestamp;
        if (limited && now >= limitEnd) return finish(EndReason::TimeLimit);
        int64_t slot = next;
        if (mOwnTimes) {
            // Every frame read is one of the file's, in order: none is dropped.
            if (!firstTimestamp) firstTimestamp = result.timestamp;
            frame->timeCapturedMs = uint32_t(std::clamp<int64_t>(
                std::chrono::duration_cast<milliseconds>(result.timestamp - *firstTimestamp).count(), 0, UINT32_MAX));
            ++mProcessed;
        } else {
            slot = std::max<int64_t>(next, (now - mStart) / interval);
            mDropped += uint32_t(slot - next);
            mProcessed += uint32_t(slot - next + 1);
            frame->timeCapturedMs = uint32_t(std::chrono::duration_cast<milliseconds>(now - mStart).count());
        }
        next = slot + 1;

        frame->bytesUsed = mFrameBytes;
        frame->index = slot;
        if (mHold && mWriter && !waitForRecorder()) return finish(EndReason::Stopped);
        // The recorder shares the source's buffer: it copies nothing.
        if (mWriter)
            mWriter->write(
                std::make_shared<const tyrCamControls::Frame>(mFrameFormat, frame->bytes, slot, frame->timestamp),
                slot);
        if (mHold && !waitForReceiver()) return finish(EndReason::Stopped);
        {
            std::lock_guard lock(mMutex);
            mLatest = frame;
        }
        if (mFrameSink) mFrameSink(std::move(frame));
    }
}

} // namespace tyrCamControls::service
