#include <tyr/Camera.h>

#include <QObject>
#include <QPointer>
#include <deque>
#include <mutex>
#include <thread>

#include "capture/core/Recorder.h"
#include "capture/core/Source.h"
#include "capture/service/StreamingCapture.h"
#include "capture/sources/DriverSlots.h"
#include "capture/sources/SourceFactory.h"

namespace tyrCamControls {

namespace {

using service::StreamingCapture;

FrameFormat ToFrameFormat(const SourceFormat& f) {
    FrameFormat format;
    format.width = f.width;
    format.height = f.height;
    format.bitsPerPixel = f.bitsPerPixel;
    for (const tyr::RGBQUAD& q : f.palette)
        format.palette.insert(format.palette.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
    return format;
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

    // Owned by the camera's thread.
    std::shared_ptr<Source> driver;
    SourceFormat videoFormat;
    bool open = false;
    bool opening = false;
    std::thread opener;
    std::unique_ptr<StreamingCapture> capture;
    std::unique_ptr<core::Recorder> writer;
    std::thread finisher;
    StreamOptions options;
    uint64_t generation = 0;
    bool receiving = false;
    bool inTake = false;

    // Shared with the worker threads, under the lock.
    std::mutex mutex;
    std::shared_ptr<Source> opened; // the opener's result
    bool openerDone = false;
    std::shared_ptr<StreamingCapture::Frame> latest;
    uint64_t latestGeneration = 0;
    uint64_t skipped = 0;
    bool streamEnded = false;
    bool finished = false;
    CaptureEnd end;
    bool wakePosted = false;

    std::unique_ptr<CameraMailbox> mailbox;

    Impl(Camera* camera, int index, std::string name = {}) : owner(camera), slot(index), source(std::move(name)) {}

    ~Impl() {
        if (opener.joinable()) opener.join();
        if (finisher.joinable()) finisher.join();
        if (capture) capture->stop();
        if (writer) writer->finish();
        // Inside the mailbox's own call (a handler destroyed the camera) it
        // goes once that call has returned.
        if (inTake) mailbox.release()->deleteLater();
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

    // The camera's thread: whatever the workers have handed over, in order.
    // The caller keeps this object alive: a handler may destroy the camera.
    void take() {
        if (!owner) return;
        inTake = true;
        // A camera destroyed meanwhile takes this object with it once the
        // caller lets go, and the mailbox must then outlive the call it is in.
        struct Leave {
            Impl& impl;
            ~Leave() {
                if (impl.owner) impl.inTake = false;
            }
        } leave{*this};
        {
            std::lock_guard lock(mutex);
            wakePosted = false;
        }
        if (takeOpened() && !owner) return;
        for (;;) {
            std::shared_ptr<StreamingCapture::Frame> frame;
            {
                std::lock_guard lock(mutex);
                if (latest && latestGeneration == generation && !receiving) frame = std::exchange(latest, nullptr);
            }
            if (!frame) break;
            deliver(frame);
            if (!owner) return;
        }
        bool ended = false;
        {
            std::lock_guard lock(mutex);
            ended = std::exchange(streamEnded, false);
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
            writer.reset();
            capture.reset();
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
        bool ok = result != nullptr;
        if (ok) {
            driver = std::move(result);
            videoFormat = driver->format();
            open = true;
        }
        if (owner) owner->Opened.raise(ok);
        return true;
    }

    void deliver(const std::shared_ptr<StreamingCapture::Frame>& source) {
        std::shared_ptr<const Frame> frame =
            std::make_shared<Frame>(ToFrameFormat(videoFormat), source->bytes, source->index, source->timestamp);
        receiving = true;
        owner->FrameArrived.raise(frame);
        receiving = false;
    }

    // The worker has stopped by itself (time limit, lost device) or on request:
    // the file is completed on a thread of its own, then Ended is raised.
    void finishStream() {
        if (!capture || finisher.joinable()) return;
        StreamingCapture* running = capture.get();
        core::Recorder* file = writer.get();
        const uint64_t skippedFrames = [&] {
            std::lock_guard lock(mutex);
            return skipped;
        }();
        const uint32_t dropLimit = options.maxPercentDropped;
        const std::string fileName = options.fileName;
        auto device = driver;
        ++generation;
        finisher = std::thread([this, running, file, skippedFrames, dropLimit, fileName, device] {
            running->stop();
            CaptureEnd e;
            switch (running->endReason()) {
            case StreamingCapture::EndReason::TimeLimit: e.reason = CaptureEndReason::TimeLimit; break;
            case StreamingCapture::EndReason::DeviceLost: e.reason = CaptureEndReason::DeviceLost; break;
            case StreamingCapture::EndReason::DeviceError: e.reason = CaptureEndReason::DeviceError; break;
            case StreamingCapture::EndReason::EndOfSource: e.reason = CaptureEndReason::EndOfSource; break;
            default: e.reason = CaptureEndReason::StopCapture; break;
            }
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
            if (e.succeeded() && e.framesCaptured > 0 && e.framesDropped * 100 > e.framesCaptured * dropLimit)
                e.reason = CaptureEndReason::DropLimit;
            {
                std::lock_guard lock(mutex);
                end = e;
                finished = true;
            }
            post();
        });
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
    d.opener = std::thread([impl = mImpl.get(), slot = d.slot, source = d.source, named = d.named] {
        std::string error;
        std::shared_ptr<Source> device;
        if (named)
            device = sources::createSource(source, error);
        else if (slot >= 0 && slot < sources::DriverSlots::kSlotCount)
            device = sources::createSource(std::to_string(slot), error);
        else
            error = "no device in slot " + std::to_string(slot);
        if (device && !device->open()) {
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
    if (d.capture) {
        d.capture->requestStop();
        d.finishStream();
    }
    if (d.finisher.joinable()) d.finisher.join();
    d.take(); // raises Ended for the stream just finished
    if (!d.driver) return;
    d.driver->stopStreaming();
    d.driver->close();
    d.driver.reset();
    d.open = false;
    d.videoFormat = {};
}

bool Camera::isOpen() const { return mImpl->open; }

uint32_t Camera::microSecPerFrame() const { return mImpl->open ? mImpl->videoFormat.microSecPerFrame : 0; }

std::vector<FrameFormat> Camera::formats() const {
    std::vector<FrameFormat> all;
    if (!mImpl->open) return all;
    for (const SourceFormat& f : mImpl->driver->supportedFormats()) all.push_back(ToFrameFormat(f));
    return all;
}

bool Camera::setFormat(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t microSecPerFrame) {
    Impl& d = *mImpl;
    if (!d.open || d.capture || d.finisher.joinable()) return false;
    for (SourceFormat f : d.driver->supportedFormats()) {
        if (f.width != width || f.height != height || f.bitsPerPixel != bitsPerPixel) continue;
        f.microSecPerFrame = microSecPerFrame ? microSecPerFrame : d.videoFormat.microSecPerFrame;
        if (!d.driver->setFormat(f)) return false;
        d.videoFormat = d.driver->format();
        return true;
    }
    return false;
}

std::string Camera::errorText() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->error;
}

FrameFormat Camera::format() const { return mImpl->open ? ToFrameFormat(mImpl->videoFormat) : FrameFormat{}; }

bool Camera::start(const StreamOptions& options) {
    Impl& d = *mImpl;
    auto fail = [&d](std::string why) {
        std::lock_guard lock(d.mutex);
        d.error = std::move(why);
        return false;
    };
    if (!d.open) return fail("the camera is not open");
    if (d.capture || d.finisher.joinable()) return fail("the camera streams already");
    const std::size_t frameBytes = d.videoFormat.imageBytes();
    if (frameBytes == 0) return fail("the device has no frame format");
    const uint32_t interval = options.microSecPerFrame
                                  ? options.microSecPerFrame
                                  : (d.videoFormat.microSecPerFrame ? d.videoFormat.microSecPerFrame : 33333);
    std::unique_ptr<core::Recorder> file;
    if (!options.fileName.empty()) {
        file = std::make_unique<core::Recorder>();
        core::Recorder::Options o;
        o.width = d.videoFormat.width;
        o.height = d.videoFormat.height;
        o.bitsPerPixel = d.videoFormat.bitsPerPixel;
        o.palette = d.videoFormat.palette;
        o.microSecPerFrame = interval;
        o.codec = options.codec;
        if (!file->open(options.fileName, o)) return fail(file->errorText());
    }
    if (!d.driver->startStreaming()) return fail("cannot start streaming from " + d.driver->name());
    {
        std::lock_guard lock(d.mutex);
        d.error.clear();
    }

    StreamingCapture::Settings settings;
    settings.microSecPerFrame = interval;
    settings.limitEnabled = options.timeLimitSeconds > 0;
    settings.timeLimitSeconds = options.timeLimitSeconds;
    d.options = options;
    const uint64_t gen = ++d.generation;
    {
        std::lock_guard lock(d.mutex);
        d.skipped = 0;
        d.latest.reset();
        d.latestGeneration = gen;
        d.streamEnded = false;
    }
    Impl* impl = mImpl.get();
    auto onFrame = [impl, gen](std::shared_ptr<StreamingCapture::Frame> frame) {
        {
            std::lock_guard lock(impl->mutex);
            if (impl->latest && impl->latestGeneration == gen) ++impl->skipped;
            impl->latest = std::move(frame);
            impl->latestGeneration = gen;
        }
        impl->post();
    };
    auto onEnd = [impl](StreamingCapture::EndReason) {
        {
            std::lock_guard lock(impl->mutex);
            impl->streamEnded = true;
        }
        impl->post();
    };
    d.writer = std::move(file);
    d.capture = std::make_unique<StreamingCapture>(*d.driver, settings, d.writer.get(), onFrame, onEnd);
    d.capture->start();
    return true;
}

bool Camera::stop() {
    Impl& d = *mImpl;
    if (!d.capture || d.finisher.joinable()) return false;
    d.capture->requestStop();
    return true;
}

bool Camera::streaming() const { return mImpl->capture != nullptr; }

} // namespace tyrCamControls

#include "Camera.moc"
