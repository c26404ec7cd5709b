#pragma once
// Recording around events: a stream of frames is encoded all the time into a
// ring of the last seconds; a trigger writes the ring into a new file and
// goes on recording until some seconds after the last trigger. Encoding and
// writing run on a thread of the recorder's own, never in the caller's.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tyr/Export.h>
#include <tyr/Frame.h>
#include <tyr/VideoCodec.h>

namespace tyrCamControls {

/// Keeps the last seconds of a camera's frames, encoded, and records one file
/// per event: from `preTrigger` before the first trigger to `postTrigger`
/// after the last one, named by the time of the event. Frames come from any
/// thread (a Camera's FrameArrived handler, for one) with push(); triggers
/// from the same thread with trigger(), in order with the frames.
class TYR_EXPORT PreTriggerRecorder {
public:
    /// One recorded event.
    struct Clip {
        /// The clip's file.
        std::string fileName;
        /// The sequence of its first frame.
        int64_t firstSequence = 0;
        /// The sequence of the frame the first trigger came at.
        int64_t triggerSequence = 0;
        /// The sequence of the frame the latest trigger came at.
        int64_t lastTriggerSequence = 0;
        /// The sequence of its last frame.
        int64_t lastSequence = 0;
        /// Frames written into the file.
        int64_t framesWritten = 0;
        /// Why writing failed; empty when every frame reached the file.
        std::string errorText;
    };

    /// Where and how the clips are recorded.
    struct Options {
        /// The folder the clips are written into.
        std::string folder;
        /// The start of each clip's name; the event's local time follows.
        std::string prefix = "event-";
        /// The clips' extension, which chooses the container: .mkv, .mp4 or .avi.
        std::string extension = ".mkv";
        /// The clips' codec.
        VideoCodec codec = VideoCodec::H264;
        /// How much of the time before the first trigger a clip holds.
        std::chrono::milliseconds preTrigger{5000};
        /// How long a clip goes on after the last trigger.
        std::chrono::milliseconds postTrigger{5000};
        /// Bytes of queued frames and of the ring, each; the oldest seconds of
        /// the ring go first when it is over.
        std::size_t memoryLimit = 64u << 20;
        /// Runs on the recorder's thread when a clip is complete.
        std::function<void(const Clip&)> clipFinished;
        /// Runs on the recorder's thread as each trigger is taken, with the
        /// clip it began or extended (its file and first frame known), or the
        /// clip that could not be made (errorText says why).
        std::function<void(const Clip&)> triggered;
    };

    /// A recorder with the given options; start() readies it for frames.
    explicit PreTriggerRecorder(Options options);
    /// Completes an open clip.
    ~PreTriggerRecorder();
    PreTriggerRecorder(const PreTriggerRecorder&) = delete;
    PreTriggerRecorder& operator=(const PreTriggerRecorder&) = delete;

    /// Readies the recorder for frames of `format`, one each `microSecPerFrame`.
    /// False, with errorText() saying why, when the codec is missing, the
    /// container cannot hold it, the folder does not exist or the format is
    /// not a frame's; also when it was started before.
    bool start(const FrameFormat& format, uint32_t microSecPerFrame);
    /// Queues a frame of the started format; its sequence() is its time in
    /// frame intervals. False, and the frame counted as dropped, when the
    /// queue is full, the frame does not fit the format or does not advance.
    bool push(const std::shared_ptr<const Frame>& frame);
    /// Marks an event at the newest frame pushed: a clip begins (with the
    /// ring's seconds before it) or the open clip is extended.
    void trigger();
    /// Completes the open clip and stops the recorder's thread.
    void finish();

    /// Frames that were not recorded because the recorder fell behind.
    uint64_t framesDropped() const;
    /// Why start() failed or the last clip could not be written; empty otherwise.
    std::string errorText() const;
    /// The clips completed since the last call, oldest first.
    std::vector<Clip> takeClips();

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace tyrCamControls
