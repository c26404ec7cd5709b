/*
 * Writes one file from a stream of frames on a worker thread. write() queues frames under a mutex,
 * and the worker encodes each one and passes its packets straight to the muxer. finish() joins the
 * worker, and only then completes the file. The queue is bounded by a frame count and a byte
 * total, and waitForRoom() lets a producer block until a frame would fit. The first failure, from
 * the encoder or the muxer, is kept together with whether the disk was full; after it, frames are
 * dropped instead of encoded.
 */
#include "capture/core/Recorder.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "capture/core/Encoder.h"
#include "capture/core/Muxer.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace tyrCamControls::core {

namespace {
// Upper bound on the queue length derived from memoryLimit when Options gives no queueFrames.
constexpr std::size_t kMaxQueueFrames = 64;
} // namespace

struct Recorder::Impl {
    Options options;
    std::size_t queueCapacity = 0; // frames
    std::size_t byteCapacity = 0;  // bytes of the buffers the queued frames hold
    std::unique_ptr<Encoder> encoder;
    std::unique_ptr<Muxer> muxer;

    struct Item {
        std::shared_ptr<const Frame> frame;
        int64_t index = 0;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable room; // a queued frame has been taken
    std::deque<Item> queue;
    std::size_t queuedBytes = 0;
    bool closing = false;
    // Set once, by the first failure; write() refuses frames after it and run() drops the ones
    // still queued.
    bool writeFailed = false;
    bool diskFull = false;
    // Index of the last queued frame; write() refuses any index not above it.
    int64_t lastQueuedIndex = -1;
    uint64_t offered = 0;
    // Counts packets the muxer accepted, not frames.
    uint64_t written = 0;
    uint64_t dropped = 0;
    std::string error;
    std::thread thread;
    std::vector<PacketPtr> packets; // the writer's thread only

    // Whether a frame of `bytes` bytes fits the queue; a frame always fits an
    // empty one, so that an oversized buffer cannot stop the recording for good.
    bool fits(std::size_t bytes) const {
        // Example: with capacity 8, a ninth frame waits even when bytes remain, while the first
        // frame is taken whatever its size.
        return queue.empty() || (queue.size() < queueCapacity && queuedBytes + bytes <= byteCapacity);
    }
    void run();
    bool encode(const Item& item);
    bool drain();
    // Keeps only the first failure's text and disk-full flag.
    void fail(const std::string& why, bool full) {
        std::lock_guard lock(mutex);
        if (!writeFailed) {
            writeFailed = true;
            diskFull = full;
            error = why;
        }
    }
};

Recorder::Recorder() : mImpl(std::make_unique<Impl>()) {}

Recorder::~Recorder() { finish(); }

bool Recorder::open(const std::string& path, const Options& options) {
    if (isOpen()) {
        // An open file keeps its Impl; only its error text is replaced.
        mImpl->error = "the recorder already has an open file";
        return false;
    }
    // A fresh Impl resets the counters, queue and error of any earlier file; its thread is not
    // joinable, since isOpen() was false.
    mImpl = std::make_unique<Impl>();
    Impl& d = *mImpl;
    const bool depthOk = options.bitsPerPixel == 8 || options.bitsPerPixel == 24;
    // Only 8 or 24 bits per pixel, and sides from 1 to 32768, are accepted.
    if (!depthOk || options.width <= 0 || options.height <= 0 || options.width > 32768 || options.height > 32768) {
        d.error = "unsupported frame format";
        return false;
    }
    if (path.empty()) {
        d.error = "no file name";
        return false;
    }
    d.options = options;
    // forFile writes its reason straight into d.error on failure.
    d.muxer = Muxer::forFile(path, options.codec, d.error);
    if (!d.muxer) return false;
    Encoder::Settings settings;
    settings.codec = options.codec;
    settings.width = options.width;
    settings.height = options.height;
    settings.bitsPerPixel = options.bitsPerPixel;
    settings.palette = options.palette;
    settings.microSecPerFrame = options.microSecPerFrame;
    settings.globalHeader = d.muxer->wantsGlobalHeader();
    d.encoder = Encoder::create(settings, d.error);
    if (!d.encoder) {
        d.muxer.reset();
        return false;
    }
    // When the file cannot be opened, both muxer and encoder are released, so nothing is left
    // half-built.
    if (!d.muxer->open(path, *d.encoder)) {
        d.error = d.muxer->errorText();
        d.muxer.reset();
        d.encoder.reset();
        return false;
    }
    const std::size_t frameBytes = d.encoder->frameBytes();
    // Example: a 64 MiB limit and 6,220,800-byte frames give 10 frames. A limit below two frames
    // still gives 2, and more than 64 is capped.
    d.queueCapacity = options.queueFrames
                          ? options.queueFrames
                          : std::clamp<std::size_t>(options.memoryLimit / frameBytes, 2, kMaxQueueFrames);
    d.byteCapacity = d.queueCapacity * frameBytes;
    d.thread = std::thread([impl = mImpl.get()] { impl->run(); });
    return true;
}

// Runs the same muxer and encoder checks as open() without creating a file or a thread; returns an
// empty string when both pass.
std::string Recorder::codecProblem(const std::string& path, const Options& options) {
    std::string why;
    const std::unique_ptr<Muxer> muxer = Muxer::forFile(path, options.codec, why);
    if (!muxer) return why;
    Encoder::Settings settings;
    settings.codec = options.codec;
    settings.width = options.width;
    settings.height = options.height;
    settings.bitsPerPixel = options.bitsPerPixel;
    settings.palette = options.palette;
    settings.microSecPerFrame = options.microSecPerFrame;
    settings.globalHeader = muxer->wantsGlobalHeader();
    return Encoder::create(settings, why) ? std::string() : why;
}

bool Recorder::isOpen() const { return mImpl->thread.joinable(); }

std::size_t Recorder::frameBytes() const { return mImpl->encoder ? mImpl->encoder->frameBytes() : 0; }

bool Recorder::write(std::shared_ptr<const Frame> frame, int64_t frameIndex) {
    Impl& d = *mImpl;
    const std::size_t bytes = frame ? frame->bytes().size() : 0;
    std::lock_guard lock(d.mutex);
    if (!d.thread.joinable() || d.closing) return false;
    // offered counts every frame seen while open, including ones refused below, so that finish()
    // can derive drops.
    ++d.offered;
    // A buffer at least frameBytes() long is accepted. A shorter one, an index that does not
    // advance, an earlier failure or a full queue counts it as dropped.
    if (bytes == 0 || bytes < d.encoder->frameBytes() || frameIndex <= d.lastQueuedIndex || d.writeFailed ||
        !d.fits(bytes)) {
        ++d.dropped;
        return false;
    }
    d.lastQueuedIndex = frameIndex;
    d.queuedBytes += bytes;
    d.queue.push_back({std::move(frame), frameIndex});
    d.wake.notify_one();
    return true;
}

bool Recorder::waitForRoom(std::chrono::milliseconds timeout) {
    Impl& d = *mImpl;
    std::unique_lock lock(d.mutex);
    // True when a full-size frame would fit, or when the recorder is stopped, closing or failed;
    // false only when the timeout ends.
    return d.room.wait_for(lock, timeout, [&] {
        return !d.thread.joinable() || d.closing || d.writeFailed || d.fits(d.encoder->frameBytes());
    });
}

// Writes the packets the encoder has given out so far.
bool Recorder::Impl::drain() {
    bool ok = true;
    for (PacketPtr& packet : packets) {
        // Once a write fails, the remaining packets are skipped but still cleared, and fail()
        // records only the first muxer error.
        if (ok && !writeFailed && muxer->write(*packet)) {
            std::lock_guard lock(mutex);
            ++written;
        } else if (ok) {
            ok = false;
            fail(muxer->errorText(), muxer->diskFull());
        }
    }
    packets.clear();
    return ok;
}

bool Recorder::Impl::encode(const Item& item) {
    // An encode may give out zero or several packets; drain() hands them all to the muxer at once.
    if (!encoder->encode(item.frame, item.index, packets)) {
        fail(encoder->errorText(), false);
        packets.clear();
        return false;
    }
    return drain();
}

void Recorder::Impl::run() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return closing || !queue.empty(); });
            if (queue.empty()) break;
            item = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= item.frame->bytes().size();
            // Room is signalled as soon as a frame leaves the queue, before it is encoded.
            room.notify_all();
            // After a failure, frames still queued are taken and counted as dropped instead of
            // encoded.
            if (writeFailed) {
                ++dropped;
                continue;
            }
        }
        encode(item);
    }
    bool failedAlready = false;
    {
        std::lock_guard lock(mutex);
        failedAlready = writeFailed;
    }
    // Flushing hands out frames the encoder held back; it is skipped when a failure already
    // happened.
    if (!failedAlready) {
        if (encoder->flush(packets))
            drain();
        else
            fail(encoder->errorText(), false);
    }
}

bool Recorder::finish() {
    Impl& d = *mImpl;
    // Returns false when the recorder was never opened or is already finished.
    if (!d.thread.joinable()) return false;
    {
        std::lock_guard lock(d.mutex);
        d.closing = true;
    }
    d.wake.notify_all();
    // The worker drains the queue and flushes the encoder before join returns, so the muxer is
    // finished only after every packet.
    d.thread.join();

    // The muxer's finish runs outside the lock, and its failure is recorded only when nothing
    // failed before.
    const bool complete = d.muxer->finish();
    std::lock_guard lock(d.mutex);
    if (!complete && !d.writeFailed) {
        d.writeFailed = true;
        d.diskFull = d.muxer->diskFull();
        d.error = d.muxer->errorText();
    }
    // Every frame offered was either written or dropped, whatever the codec held back.
    d.dropped = d.offered - std::min(d.written, d.offered);
    return !d.writeFailed;
}

uint64_t Recorder::framesWritten() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->written;
}

uint64_t Recorder::framesDropped() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->dropped;
}

bool Recorder::diskFull() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->diskFull;
}

bool Recorder::failed() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->writeFailed;
}

std::string Recorder::errorText() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->error;
}

} // namespace tyrCamControls::core
