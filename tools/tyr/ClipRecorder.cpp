/*
 * Records clips from one camera by restarting its stream. Each switch queues a file name, where
 * empty means watching without a file, and stops the camera. The camera's end signal is deferred
 * onto mContext and handled by ended(), which reports the written clip, takes the next queued name
 * and starts that stream, falling back to one without a file. start() comes first; after finish()
 * the next end calls onFinished instead of restarting.
 */
#include "tools/tyr/ClipRecorder.h"

#include <QTimer>

namespace tyr::tool {

using tyrCamControls::CaptureEnd;
using tyrCamControls::CaptureEndReason;

ClipRecorder::ClipRecorder(tyrCamControls::Camera& camera, uint32_t microSecPerFrame)
    : mCamera(camera), mInterval(microSecPerFrame) {
    mEnded = mCamera.Ended.connect([this](CaptureEnd& end) {
        // The next stream starts once the camera is done with this one.
        const CaptureEnd copy = end;
        QTimer::singleShot(0, &mContext, [this, copy] { ended(copy); });
    });
}

bool ClipRecorder::startStream(const std::string& fileName) {
    tyrCamControls::Camera::StreamOptions options;
    options.fileName = fileName;
    options.microSecPerFrame = mInterval;
    // A watch runs for days: frames it could not keep up with are no error.
    options.maxPercentDropped = 100;
    const bool ok = mCamera.start(options);
    // An empty name runs the stream without writing, so no clip is reported when it ends.
    mRecording = ok && !fileName.empty();
    return ok;
}

bool ClipRecorder::start(std::string& error) {
    if (startStream({})) return true;
    error = mCamera.errorText();
    if (error.empty()) error = "the stream did not start";
    return false;
}

void ClipRecorder::switchTo(const std::string& fileName) {
    if (mFinishing || mFinished) return;
    // Only the first queued name stops the camera. beginClip("a") then endClip() give mNext {"a",
    // ""} and one stop; ended() starts "a", sees "" still queued and stops again.
    const bool pending = !mNext.empty();
    mNext.push_back(fileName);
    if (!pending) mCamera.stop();
}

void ClipRecorder::beginClip(const std::string& fileName) { switchTo(fileName); }

void ClipRecorder::endClip() { switchTo({}); }

void ClipRecorder::finish() {
    if (mFinishing || mFinished) return;
    mFinishing = true;
    // With no stream and nothing queued, no end will arrive, so finish reports at once.
    if (!mCamera.streaming() && mNext.empty()) {
        mFinished = true;
        if (onFinished) onFinished(CaptureEnd{});
        return;
    }
    mCamera.stop();
}

void ClipRecorder::ended(const CaptureEnd& end) {
    if (mFinished) return;
    const bool wasRecording = std::exchange(mRecording, false);
    if (wasRecording && onClipWritten) onClipWritten(end);
    const auto finishWith = [this](const CaptureEnd& how) {
        mFinished = true;
        mNext.clear();
        if (onFinished) onFinished(how);
    };
    if (mFinishing) return finishWith(end);

    std::string next;
    if (!mNext.empty()) {
        next = mNext.front();
        mNext.pop_front();
    } else if (wasRecording &&
               (end.reason == CaptureEndReason::WriteError || end.reason == CaptureEndReason::DiskFull)) {
        // The clip failed, the camera did not: watch on without a file.
        if (onWarning) onWarning("clip " + end.fileName + " ended: " + end.errorText);
    } else {
        return finishWith(end);
    }
    bool started = startStream(next);
    // If the clip's file cannot start, watching goes on without one.
    if (!started && !next.empty()) {
        if (onWarning) onWarning("cannot record clip " + next + ": " + mCamera.errorText());
        started = startStream({});
    }
    if (started) {
        // The stream after this one is already asked for.
        if (!mNext.empty()) mCamera.stop();
        return;
    }
    CaptureEnd failed;
    failed.reason = CaptureEndReason::DeviceError;
    failed.errorText = mCamera.errorText();
    finishWith(failed);
}

} // namespace tyr::tool
