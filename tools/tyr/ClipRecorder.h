#pragma once
// The clips of the motion watcher. The camera streams without a file while
// nothing happens; a clip switches it to a stream that records into the
// clip's file from the trigger on, and back when the event is over. All
// switching happens here, so that a recorder with a pre-trigger ring can take
// this class's place without the watcher changing.
#include <QObject>
#include <deque>
#include <functional>
#include <string>

#include <tyr/Camera.h>
#include <tyr/CaptureEnd.h>
#include <tyr/Event.h>

namespace tyr::tool {

class ClipRecorder {
public:
    /// Streams `camera` (open) at `microSecPerFrame` (0: the device's rate).
    ClipRecorder(tyrCamControls::Camera& camera, uint32_t microSecPerFrame);
    ClipRecorder(const ClipRecorder&) = delete;
    ClipRecorder& operator=(const ClipRecorder&) = delete;

    /// Starts the stream without a file; false with the reason in `error`.
    bool start(std::string& error);
    /// Records from now on into `fileName` (a raw AVI).
    void beginClip(const std::string& fileName);
    /// Ends the clip; the stream goes on without a file.
    void endClip();
    /// Ends the stream for good; onFinished follows once the last file is complete.
    void finish();

    /// A clip's file is complete (or failed: see CaptureEnd::succeeded).
    std::function<void(const tyrCamControls::CaptureEnd&)> onClipWritten;
    /// Something went wrong that the watch survives (a clip could not be made).
    std::function<void(const std::string&)> onWarning;
    /// The stream has ended for good: by finish(), or by itself (the end of a
    /// file, a lost device), with how it ended.
    std::function<void(const tyrCamControls::CaptureEnd&)> onFinished;

private:
    void switchTo(const std::string& fileName);
    void ended(const tyrCamControls::CaptureEnd& end);
    bool startStream(const std::string& fileName);

    tyrCamControls::Camera& mCamera;
    uint32_t mInterval;
    QObject mContext;
    tyr::Connection mEnded;
    bool mRecording = false; // the running stream writes a file
    // The files ("" for none) of the streams to come, in order: a clip asked
    // for and ended before its stream started still gets its file.
    std::deque<std::string> mNext;
    bool mFinishing = false;
    bool mFinished = false;
};

} // namespace tyr::tool
