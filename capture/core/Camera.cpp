#include <tyr/Camera.h>

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "capture/core/CameraEngine.h"
#include "capture/core/Recorder.h"
#include "capture/core/Source.h"
#include "capture/service/StreamingCapture.h"
#include "capture/sources/DriverSlots.h"
#include "capture/sources/SourceFactory.h"

namespace tyrCamControls {

namespace {

using service::StreamingCapture;
using StreamFrame = StreamingCapture::Frame;

// A device that has just started streaming may take a while for its first frame.
constexpr std::chrono::milliseconds kGrabDeadline{3000};
// How long a grab's reader waits at a time, so that it notices at once when
// the camera goes away.
constexpr std::chrono::milliseconds kGrabSlice{50};
// How often a grab from a running stream looks for the stream's next frame.
constexpr int kGrabPollMs = 2;
// A device left streaming after a grab is stopped once it has been idle this long.
constexpr int kIdleStreamMs = 2000;
// The interval of a stream whose device names none.
constexpr uint32_t kFallbackMicroSecPerFrame = 33333;

CaptureEndReason ToEndReason(StreamingCapture::EndReason reason, CaptureEndReason otherwise) {
    switch (reason) {
    case StreamingCapture::EndReason::TimeLimit: return CaptureEndReason::TimeLimit;
    case StreamingCapture::EndReason::DeviceLost: return CaptureEndReason::DeviceLost;
    case StreamingCapture::EndReason::DeviceError: return CaptureEndReason::DeviceError;
    case StreamingCapture::EndReason::EndOfSource: return CaptureEndReason::EndOfSource;
    default: return otherwise;
    }
}

} // namespace

// Wakes the camera's thread. The work travels under the camera's own lock; the
// queued call carries nothing of ours, so thread checkers see the hand-over.
class CameraMailbox : public QObject {
    Q_OBJECT
public:
    explicit CameraMailbox(std::function<void()> take) : mTake(std::move(take)) {}
    void wake() { QMetaObject::invokeMethod(this, "take", Qt::QueuedConnection); }

private:
    Q_INVOKABLE void take() { mTake(); }
    std::function<void()> mTake;
};

struct Camera::Impl {
    Camera* owner;
    int slot;
    std::string source;
    bool named = false; // made from a source name rather than a slot
    std::string error;
    std::shared_ptr<Source> given; // a source made elsewhere, for the opener
    core::CameraEngine::Hooks hooks;
    std::shared_ptr<Clock> clock;

    // Owned by the camera's thread.
    std::shared_ptr<Source> driver;
    SourceFormat videoFormat;
    FrameFormat frameFormat; // videoFormat as the frames carry it, made once per format
    bool open = false;
    bool opening = false;
    bool deviceStreaming = false;
    std::thread opener;
    std::unique_ptr<StreamingCapture> capture;
    std::unique_ptr<core::Recorder> writer;
    std::thread finisher;
    bool finishing = false; // the capture is being completed on the finisher
    StreamOptions options;
    bool fastByHost = false; // the host's options, not the source's own pace control, chose as fast as taken
    CaptureEndReason stopReason = CaptureEndReason::StopCapture;
    uint64_t generation = 0; // of the stream whose frames are handed out
    bool receiving = false;
    int inTake = 0;

    // The preview: a stream without a file, whenever nothing else needs the device.
    bool previewOn = false;
    bool paused = false;
    uint32_t previewInterval = 66000;
    std::unique_ptr<StreamingCapture> preview;

    // A grab from a running stream looks for its next frame; a grab without
    // one reads the device on a thread of its own.
    struct GrabJob {
        SourceFrame result;
        std::atomic<bool> cancel{false};
    };
    bool grabbing = false;
    std::thread grabReader;
    std::shared_ptr<GrabJob> grabJob;
    StreamingCapture* grabStream = nullptr;
    std::shared_ptr<StreamFrame> grabBefore;
    uint64_t grabGeneration = 0;
    std::chrono::steady_clock::time_point grabDeadline{};
    QTimer grabPoll;
    QTimer idleStop;

    // Shared with the worker threads, under the lock.
    std::mutex mutex;
    std::shared_ptr<Source> opened; // the opener's result
    bool openerDone = false;
    std::shared_ptr<StreamFrame> latest;
    uint64_t latestGeneration = 0;
    uint64_t skipped = 0;
    bool streamEnded = false;
    uint64_t previewEndedGeneration = 0; // a preview that failed
    bool grabRead = false;               // the grab's reader is done
    bool finished = false;
    CaptureEnd end;
    core::CameraEngine::Progress last;
    bool wakePosted = false;

    std::unique_ptr<CameraMailbox> mailbox;

    Impl(Camera* camera, int index, std::string name = {}) : owner(camera), slot(index), source(std::move(name)) {
        grabPoll.setInterval(kGrabPollMs);
        QObject::connect(&grabPoll, &QTimer::timeout, [this] { pollGrab(); });
        idleStop.setSingleShot(true);
        idleStop.setInterval(kIdleStreamMs);
        QObject::connect(&idleStop, &QTimer::timeout, [this] {
            if (!previewOn && !capture && !finishing && !grabbing) stopStreaming();
        });
    }

    ~Impl() {
        grabPoll.stop();
        idleStop.stop();
        if (grabReader.joinable()) {
            grabJob->cancel = true;
            grabReader.join();
        }
        if (opener.joinable()) opener.join();
        if (finisher.joinable()) finisher.join();
        if (preview) preview->stop();
        if (capture) capture->stop();
        if (writer) writer->finish();
        // Inside the mailbox's own call (a handler destroyed the camera) it
        // goes once that call has returned.
        if (inTake > 0) mailbox.release()->deleteLater();
        if (driver) {
            driver->stopStreaming();
            driver->close();
        }
    }

    // Any thread.
    void post() {
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            wake = !wakePosted;
            wakePosted = true;
        }
        if (wake) mailbox->wake();
    }

    bool ensureStreaming() {
        if (!deviceStreaming) deviceStreaming = driver && driver->startStreaming();
        return deviceStreaming;
    }
    void stopStreaming() {
        if (deviceStreaming && driver) driver->stopStreaming();
        deviceStreaming = false;
    }

    StreamingCapture::Settings streamSettings(uint32_t interval) const {
        StreamingCapture::Settings settings;
        settings.microSecPerFrame = interval;
        settings.clock = clock;
        // A file or folder run as fast as taken waits for the host.
        settings.waitForReceiver = driver && isPlayed(*driver) && driver->mode() == SourceMode::AsFastAsTaken;
        return settings;
    }

    // Hands the frames of stream `gen` to the camera's thread, newest first.
    StreamingCapture::FrameSink frameSink(uint64_t gen) {
        return [this, gen](std::shared_ptr<StreamFrame> frame) {
            {
                std::lock_guard lock(mutex);
                if (latest && latestGeneration == gen) ++skipped;
                latest = std::move(frame);
                latestGeneration = gen;
            }
            post();
        };
    }

    void startPreview() {
        if (!previewOn || preview || !open || capture || finishing || paused || grabReader.joinable()) return;
        if (videoFormat.imageBytes() == 0 || !ensureStreaming()) return;
        idleStop.stop();
        const uint64_t gen = ++generation;
        preview = std::make_unique<StreamingCapture>(*driver, streamSettings(previewInterval), nullptr, frameSink(gen),
                                                     [this, gen](StreamingCapture::EndReason) {
                                                         {
                                                             std::lock_guard lock(mutex);
                                                             previewEndedGeneration = gen;
                                                         }
                                                         post();
                                                     });
        preview->start();
    }

    // Gives the device back; frames still on their way are dropped.
    void stopPreview() {
        if (!preview) return;
        preview->stop();
        preview.reset();
        ++generation;
    }

    // The camera's thread: whatever the workers have handed over, in order.
    // The caller keeps this object alive: a handler may destroy the camera.
    void take() {
        if (!owner) return;
        ++inTake;
        // A camera destroyed meanwhile takes this object with it once the
        // caller lets go, and the mailbox must then outlive the call it is in.
        struct Leave {
            Impl& impl;
            ~Leave() {
                if (impl.owner) --impl.inTake;
            }
        } leave{*this};
        {
            std::lock_guard lock(mutex);
            wakePosted = false;
        }
        if (takeOpened() && !owner) return;
        if (takeGrab() && !owner) return;
        // A stream hands over its last frames before it tells of its end: the
        // end is looked at first so that none of them is lost to it.
        bool ended = false;
        {
            std::lock_guard lock(mutex);
            ended = std::exchange(streamEnded, false);
        }
        for (;;) {
            std::shared_ptr<StreamFrame> frame;
            {
                std::lock_guard lock(mutex);
                if (latest && latestGeneration == generation && !receiving) frame = std::exchange(latest, nullptr);
            }
            if (!frame) break;
            const uint64_t gen = generation;
            deliver(frame);
            if (!owner) return;
            // A stream that waits for the host may hand over its next frame.
            if (generation == gen) {
                if (StreamingCapture* stream = capture ? capture.get() : preview.get()) stream->taken();
            }
        }
        bool previewFailed = false;
        {
            std::lock_guard lock(mutex);
            previewFailed = preview && previewEndedGeneration == generation;
        }
        if (previewFailed) {
            // The device failed under the preview.
            stopPreview();
            stopStreaming();
        }
        if (ended) finishStream();
        bool done = false;
        CaptureEnd result;
        {
            std::lock_guard lock(mutex);
            if (std::exchange(finished, false)) {
                done = true;
                result = end;
            }
        }
        if (done) {
            if (finisher.joinable()) finisher.join();
            finishing = false;
            writer.reset();
            capture.reset();
            deviceStreaming = false; // the finisher stopped it
            if (driver) setModeKeepingPace(*driver, SourceMode::Live);
            if (result.reason != CaptureEndReason::DeviceLost && result.reason != CaptureEndReason::DeviceError)
                startPreview();
            if (const auto tell = hooks.ended) tell(result);
            if (owner) owner->Ended.raise(result);
        }
    }

    bool takeOpened() {
        std::shared_ptr<Source> result;
        {
            std::lock_guard lock(mutex);
            if (!std::exchange(openerDone, false)) return false;
            result = std::move(opened);
        }
        opener.join();
        opening = false;
        given.reset();
        bool ok = result != nullptr;
        if (ok) {
            driver = std::move(result);
            setVideoFormat(driver->format());
            open = true;
        }
        if (owner) owner->Opened.raise(ok);
        return true;
    }

    void setVideoFormat(const SourceFormat& format) {
        videoFormat = format;
        frameFormat = format.frameFormat();
    }

    void deliver(const std::shared_ptr<StreamFrame>& frame) {
        const bool fromCapture = capture != nullptr;
        receiving = true;
        if (const auto hook = hooks.frame) {
            hook(frame, fromCapture);
            if (!owner) return;
        }
        if (fromCapture) {
            std::shared_ptr<const Frame> arrived =
                std::make_shared<Frame>(frameFormat, frame->bytes, frame->index, frame->timestamp);
            owner->FrameArrived.raise(arrived);
        }
        if (owner) receiving = false;
    }

    bool startGrab() {
        if (!open || grabbing || finishing || paused) return false;
        StreamingCapture* stream = capture ? capture.get() : preview.get();
        if (stream) {
            grabStream = stream;
            grabBefore = stream->latest();
            grabGeneration = generation;
            grabDeadline = std::chrono::steady_clock::now() + kGrabDeadline;
            grabbing = true;
            grabPoll.start();
            return true;
        }
        idleStop.stop();
        if (videoFormat.imageBytes() == 0 || !ensureStreaming()) return false;
        setModeKeepingPace(*driver, SourceMode::Live);
        driver->discardReady();
        auto job = std::make_shared<GrabJob>();
        grabJob = job;
        grabbing = true;
        grabReader = std::thread([this, job, device = driver] {
            const auto until = std::chrono::steady_clock::now() + kGrabDeadline;
            do {
                job->result = device->read(kGrabSlice);
            } while ((job->result.status == SourceFrame::Status::Timeout ||
                      job->result.status == SourceFrame::Status::Interrupted) &&
                     !job->cancel && std::chrono::steady_clock::now() < until);
            {
                std::lock_guard lock(mutex);
                grabRead = true;
            }
            post();
        });
        return true;
    }

    // A running stream owns the device: the grab takes its next frame.
    void pollGrab() {
        std::shared_ptr<StreamFrame> frame;
        const bool gone = generation != grabGeneration;
        if (!gone) frame = grabStream->latest();
        const bool fresh = frame && frame != grabBefore;
        if (!gone && !fresh && std::chrono::steady_clock::now() < grabDeadline) return;
        grabPoll.stop();
        grabbing = false;
        grabStream = nullptr;
        grabBefore.reset();
        finishGrab(fresh ? frame : nullptr);
    }

    // The reader has its frame (or gave up).
    bool takeGrab() {
        {
            std::lock_guard lock(mutex);
            if (!std::exchange(grabRead, false)) return false;
        }
        grabReader.join();
        grabbing = false;
        const SourceFrame result = std::move(grabJob->result);
        grabJob.reset();
        using Status = SourceFrame::Status;
        if (result.status == Status::DeviceLost || result.status == Status::Error ||
            result.status == Status::EndOfStream)
            stopStreaming();
        if (!previewOn && deviceStreaming) idleStop.start();
        std::shared_ptr<StreamFrame> frame;
        if (result.status == Status::Ok && result.bytes) {
            frame = std::make_shared<StreamFrame>();
            frame->bytes = result.bytes;
            frame->bytesUsed = result.bytes->size();
            frame->timestamp = result.timestamp;
            frame->readAt = std::chrono::steady_clock::now();
        }
        startPreview();
        finishGrab(frame);
        return true;
    }

    void finishGrab(const std::shared_ptr<StreamFrame>& frame) {
        if (const auto tell = hooks.grabbed) tell(frame);
    }

    bool startStream(const StreamOptions& streamOptions, bool limitEnabled);

    // The worker has stopped by itself (time limit, lost device) or on request:
    // the file is completed on a thread of its own, then Ended is raised.
    void finishStream() {
        if (!capture || finishing) return;
        finishing = true;
        StreamingCapture* running = capture.get();
        core::Recorder* file = writer.get();
        const uint64_t skippedFrames = [&] {
            std::lock_guard lock(mutex);
            return skipped;
        }();
        const uint32_t dropLimit = options.maxPercentDropped;
        const std::string fileName = options.fileName;
        const CaptureEndReason requested = stopReason;
        auto device = driver;
        ++generation;
        finisher = std::thread([this, running, file, skippedFrames, dropLimit, fileName, requested, device] {
            running->stop();
            CaptureEnd e;
            e.reason = ToEndReason(running->endReason(), requested);
            device->stopStreaming();
            e.framesCaptured = running->framesProcessed();
            e.framesDropped = running->framesDropped();
            e.interruptions = running->interruptions();
            e.fileName = fileName;
            if (file) {
                const bool written = file->finish();
                e.framesWritten = int64_t(file->framesWritten());
                e.framesDropped += int64_t(file->framesDropped());
                if (!written && e.succeeded()) {
                    e.reason = file->diskFull() ? CaptureEndReason::DiskFull : CaptureEndReason::WriteError;
                    e.errorText = file->errorText();
                }
            }
            e.framesSkippedByHost = int64_t(skippedFrames);
            if (e.succeeded() && e.framesCaptured > 0 &&
                uint64_t(e.framesDropped) * 100 > uint64_t(e.framesCaptured) * dropLimit)
                e.reason = CaptureEndReason::DropLimit;
            {
                std::lock_guard lock(mutex);
                end = e;
                last.frames = uint32_t(e.framesCaptured);
                last.dropped = uint32_t(e.framesDropped);
                last.elapsedMs = running->elapsedMs();
                finished = true;
            }
            post();
        });
    }

    // Ends the capture and completes its file before returning; Ended has
    // been raised by then.
    void endNow(CaptureEndReason reason) {
        if (capture && !finishing) {
            stopReason = reason;
            capture->requestStop();
            finishStream();
        }
        if (finisher.joinable()) finisher.join();
        take();
    }
};

Camera::Camera(std::string source) : Camera(-1) {
    mImpl->source = std::move(source);
    mImpl->named = true;
}

Camera::Camera(int slot) : mImpl(std::make_shared<Impl>(this, slot)) {
    // A wake-up still queued when the camera has gone finds nothing to do.
    mImpl->mailbox = std::make_unique<CameraMailbox>([weak = std::weak_ptr<Impl>(mImpl)] {
        if (const std::shared_ptr<Impl> impl = weak.lock()) impl->take();
    });
}

Camera::~Camera() {
    // Handlers running further up the stack find the camera gone; the
    // threads are ended and the file completed before the parts go.
    mImpl->owner = nullptr;
}

bool Camera::open() {
    Impl& d = *mImpl;
    if (d.open || d.opening) return false;
    d.opening = true;
    {
        std::lock_guard lock(d.mutex);
        d.openerDone = false;
    }
    // Opening a device may take a while (a USB camera wakes up): not on this thread.
    d.opener = std::thread([impl = mImpl.get(), slot = d.slot, source = d.source, named = d.named, given = d.given] {
        std::string error;
        std::shared_ptr<Source> device = given;
        if (device)
            ;
        else if (named)
            device = sources::createSource(source, error);
        else if (slot >= 0 && slot < sources::DriverSlots::kSlotCount)
            device = sources::createSource(std::to_string(slot), error);
        else
            error = "no device in slot " + std::to_string(slot);
        if (device && !device->isOpen() && !device->open()) {
            error = "cannot open " + device->name() + (device->errorText().empty() ? "" : ": " + device->errorText());
            device.reset();
        }
        {
            std::lock_guard lock(impl->mutex);
            impl->error = std::move(error);
            impl->opened = std::move(device);
            impl->openerDone = true;
        }
        impl->post();
    });
    return true;
}

void Camera::close() {
    const std::shared_ptr<Impl> keep = mImpl; // an Ended handler may destroy the camera
    Impl& d = *keep;
    if (d.opener.joinable()) {
        d.opener.join();
        std::lock_guard lock(d.mutex);
        d.openerDone = false;
        d.opened.reset();
        d.opening = false;
    }
    d.previewOn = false;
    d.stopPreview();
    if (d.grabReader.joinable()) {
        d.grabJob->cancel = true;
        d.grabReader.join();
        std::lock_guard lock(d.mutex);
        d.grabRead = false;
    }
    if (d.grabbing) {
        d.grabPoll.stop();
        d.grabbing = false;
        d.grabStream = nullptr;
        d.finishGrab(nullptr);
        if (!d.owner) return;
    }
    d.idleStop.stop();
    d.endNow(CaptureEndReason::StopCapture); // raises Ended for the stream just finished
    if (!d.owner || !d.driver) return;
    d.stopStreaming();
    d.driver->stopStreaming();
    d.driver->close();
    d.driver.reset();
    d.open = false;
    d.setVideoFormat({});
}

bool Camera::isOpen() const { return mImpl->open; }

uint32_t Camera::microSecPerFrame() const { return mImpl->open ? mImpl->videoFormat.microSecPerFrame : 0; }

std::vector<FrameFormat> Camera::formats() const {
    std::vector<FrameFormat> all;
    if (!mImpl->open) return all;
    for (const SourceFormat& f : mImpl->driver->supportedFormats()) all.push_back(f.frameFormat());
    return all;
}

bool Camera::setFormat(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t microSecPerFrame) {
    Impl& d = *mImpl;
    if (!d.open || d.capture || d.finishing) return false;
    for (SourceFormat f : d.driver->supportedFormats()) {
        if (f.width != width || f.height != height || f.bitsPerPixel != bitsPerPixel) continue;
        f.microSecPerFrame = microSecPerFrame ? microSecPerFrame : d.videoFormat.microSecPerFrame;
        return core::CameraEngine::setFormat(*this, f);
    }
    return false;
}

std::string Camera::errorText() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->error;
}

FrameFormat Camera::format() const { return mImpl->open ? mImpl->frameFormat : FrameFormat{}; }

bool Camera::start(const StreamOptions& options) { return mImpl->startStream(options, options.timeLimitSeconds > 0); }

bool Camera::Impl::startStream(const StreamOptions& streamOptions, bool limitEnabled) {
    auto fail = [this](std::string why) {
        std::lock_guard lock(mutex);
        error = std::move(why);
        return false;
    };
    if (!open) return fail("the camera is not open");
    if (capture || finishing) return fail("the camera streams already");
    if (grabbing) return fail("the camera is taking a frame");
    const std::size_t frameBytes = videoFormat.imageBytes();
    if (frameBytes == 0) return fail("the device has no frame format");
    const uint32_t interval =
        streamOptions.microSecPerFrame
            ? streamOptions.microSecPerFrame
            : (videoFormat.microSecPerFrame ? videoFormat.microSecPerFrame : kFallbackMicroSecPerFrame);
    std::unique_ptr<core::Recorder> file;
    if (!streamOptions.fileName.empty()) {
        file = std::make_unique<core::Recorder>();
        core::Recorder::Options o;
        o.width = videoFormat.width;
        o.height = videoFormat.height;
        o.bitsPerPixel = videoFormat.bitsPerPixel;
        o.palette = videoFormat.palette;
        o.microSecPerFrame = interval;
        o.codec = streamOptions.codec;
        if (!file->open(streamOptions.fileName, o)) return fail(file->errorText());
    }
    // The capture reads the device from here on, every frame in order.
    stopPreview();
    idleStop.stop();
    if (!ensureStreaming()) {
        if (file) {
            // No frame was taken: no file is left behind.
            file->finish();
            std::error_code ignored;
            std::filesystem::remove(streamOptions.fileName, ignored);
        }
        startPreview();
        return fail("cannot start streaming from " + driver->name());
    }
    {
        std::lock_guard lock(mutex);
        error.clear();
    }

    // The host's choice of pace for a file or folder; without it, the pace the
    // source was given (its own control) stays.
    if (isPlayed(*driver)) {
        if (streamOptions.asFastAsTaken)
            driver->setMode(SourceMode::AsFastAsTaken);
        else if (fastByHost)
            driver->setMode(SourceMode::Paced);
        fastByHost = streamOptions.asFastAsTaken;
    }
    StreamingCapture::Settings settings = streamSettings(interval);
    settings.limitEnabled = limitEnabled;
    settings.timeLimitSeconds = streamOptions.timeLimitSeconds;
    options = streamOptions;
    stopReason = CaptureEndReason::StopCapture;
    const uint64_t gen = ++generation;
    {
        std::lock_guard lock(mutex);
        skipped = 0;
        latest.reset();
        latestGeneration = gen;
        streamEnded = false;
        last = {};
    }
    auto onEnd = [this](StreamingCapture::EndReason) {
        {
            std::lock_guard lock(mutex);
            streamEnded = true;
        }
        post();
    };
    writer = std::move(file);
    capture = std::make_unique<StreamingCapture>(*driver, settings, writer.get(), frameSink(gen), onEnd);
    capture->start();
    return true;
}

bool Camera::stop() {
    Impl& d = *mImpl;
    if (!d.capture || d.finishing) return false;
    d.capture->requestStop();
    return true;
}

bool Camera::streaming() const { return mImpl->capture != nullptr; }

namespace core {

void CameraEngine::setHooks(Camera& camera, Hooks hooks) { camera.mImpl->hooks = std::move(hooks); }

void CameraEngine::setClock(Camera& camera, std::shared_ptr<Clock> clock) { camera.mImpl->clock = std::move(clock); }

bool CameraEngine::open(Camera& camera, std::shared_ptr<Source> source) {
    Camera::Impl& d = *camera.mImpl;
    if (!source || d.open || d.opening) return false;
    d.given = std::move(source);
    return camera.open();
}

std::shared_ptr<Source> CameraEngine::source(const Camera& camera) { return camera.mImpl->driver; }

SourceFormat CameraEngine::sourceFormat(const Camera& camera) {
    return camera.mImpl->open ? camera.mImpl->videoFormat : SourceFormat{};
}

bool CameraEngine::setFormat(Camera& camera, const SourceFormat& format) {
    Camera::Impl& d = *camera.mImpl;
    if (!d.open || d.capture || d.finishing || d.grabbing) return false;
    // The format cannot change while the device streams.
    const bool resume = d.preview != nullptr;
    d.stopPreview();
    d.idleStop.stop();
    d.stopStreaming();
    const bool ok = d.driver->isOpen() && d.driver->setFormat(format);
    d.setVideoFormat(d.driver->format());
    if (resume) d.startPreview();
    return ok;
}

void CameraEngine::setPreview(Camera& camera, bool on, uint32_t microSecPerFrame) {
    Camera::Impl& d = *camera.mImpl;
    const bool restart = d.preview && microSecPerFrame != d.previewInterval;
    d.previewOn = on;
    d.previewInterval = std::max<uint32_t>(microSecPerFrame, 1);
    if (!on || restart) {
        d.stopPreview();
        // A grab under way still reads the device; the idle stop follows it.
        if (!on && !d.capture && !d.finishing && !d.grabbing) d.stopStreaming();
    }
    d.startPreview();
}

void CameraEngine::setPaused(Camera& camera, bool paused) {
    Camera::Impl& d = *camera.mImpl;
    d.paused = paused;
    if (paused)
        d.stopPreview();
    else
        d.startPreview();
}

bool CameraEngine::grab(Camera& camera) { return camera.mImpl->startGrab(); }

bool CameraEngine::start(Camera& camera, const Camera::StreamOptions& options, bool limitEnabled) {
    return camera.mImpl->startStream(options, limitEnabled);
}

void CameraEngine::end(Camera& camera, CaptureEndReason reason) {
    const std::shared_ptr<Camera::Impl> keep = camera.mImpl; // an Ended handler may destroy the camera
    keep->endNow(reason);
}

CameraEngine::Progress CameraEngine::progress(const Camera& camera) {
    Camera::Impl& d = *camera.mImpl;
    if (d.capture) {
        Progress p;
        p.frames = d.capture->framesProcessed();
        p.dropped = d.capture->framesDropped() + (d.writer ? uint32_t(d.writer->framesDropped()) : 0);
        p.elapsedMs = d.capture->elapsedMs();
        return p;
    }
    std::lock_guard lock(d.mutex);
    return d.last;
}

} // namespace core

} // namespace tyrCamControls

#include "Camera.moc"
