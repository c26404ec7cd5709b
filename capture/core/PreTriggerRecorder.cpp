/*
 * Runs the pre-trigger recorder. Callers' frames and triggers go into one locked queue in arrival
 * order, and a worker thread started by start() encodes each frame. The worker feeds every packet
 * to a PacketRing holding the last preTrigger span, and also copies it into a clip file while one
 * is open. A trigger opens a clip by first writing the ring's contents, or else extends the open
 * clip; the clip closes at the first packet whose decoding time passes the last trigger plus
 * postTrigger. Fields under the mutex are shared with callers; the rest belong to the worker
 * alone.
 */
#include <tyr/PreTriggerRecorder.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "capture/core/Encoder.h"
#include "capture/core/Muxer.h"
#include "capture/core/PacketRing.h"

namespace tyrCamControls {

namespace {

// The clip's name: the prefix, the local time of the event to the
// millisecond, and a number when that name is taken already.
std::string clipName(const PreTriggerRecorder::Options& options) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds past the whole second: 12345 ms since the epoch gives 345, printed as "-345"
    // after the seconds stamp.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    // strftime returns the count of characters written, so the millisecond suffix is appended
    // right after them in the same buffer.
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::snprintf(stamp + n, sizeof stamp - n, "-%03d", int(millis));
    const std::filesystem::path folder(options.folder);
    std::filesystem::path path = folder / (options.prefix + stamp + options.extension);
    std::error_code error;
    // Numbering starts at 2 and counts up until a name is free. An error from exists() reads as
    // false, which ends the search with the current name.
    for (int k = 2; std::filesystem::exists(path, error); ++k)
        path = folder / (options.prefix + stamp + "-" + std::to_string(k) + options.extension);
    return path.string();
}

} // namespace

struct PreTriggerRecorder::Impl {
    Options options;
    std::unique_ptr<core::Encoder> encoder;
    std::unique_ptr<core::PacketRing> ring;
    // The post-trigger span in encoder time-base ticks, computed in start().
    int64_t postTicks = 0;
    // Byte cap on queued frames, set so that at least two frames fit.
    std::size_t queueLimit = 0;

    struct Item {
        std::shared_ptr<const Frame> frame; // null for a trigger
    };
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Item> queue;
    // Sum of the queued frames' sizes; push() adds to it and run() subtracts.
    std::size_t queuedBytes = 0;
    // Sequence of the last accepted frame; push() refuses any sequence not above it.
    int64_t lastPushed = -1;
    bool closing = false;
    uint64_t dropped = 0;
    std::string error;
    // Clips finished or failed to open, held until takeClips() takes them.
    std::vector<Clip> done;
    std::thread thread;

    // The recorder's thread only.
    std::unique_ptr<core::Muxer> muxer;
    Clip clip;
    bool clipOpen = false;
    // Set by a write error; writeToClip() then ignores packets until the clip closes.
    bool clipFailed = false;
    // Asks the next encode() for a key frame; std::exchange clears it as it is passed.
    bool forceKey = false;
    int64_t base = 0;          // the clip's first decoding time
    int64_t lastTrigger = -1;  // sequence of the newest frame at the last trigger
    int64_t newest = -1;       // sequence of the newest frame encoded
    int64_t firstEncoded = -1; // sequence of the first frame the encoder took
    bool emitted = false;      // whether the encoder has given out a packet
    // Output buffer reused by encode() and flush(); handle() empties it.
    std::vector<core::PacketPtr> packets;

    void run();
    void openClip();
    void writeToClip(const AVPacket& packet);
    void closeClip();
    void handle(std::vector<core::PacketPtr>& out);
    void setError(const std::string& why) {
        std::lock_guard lock(mutex);
        error = why;
    }
};

PreTriggerRecorder::PreTriggerRecorder(Options options) : mImpl(std::make_unique<Impl>()) {
    mImpl->options = std::move(options);
}

PreTriggerRecorder::~PreTriggerRecorder() { finish(); }

bool PreTriggerRecorder::start(const FrameFormat& format, uint32_t microSecPerFrame) {
    Impl& d = *mImpl;
    // An encoder exists only after a successful start(), and finish() never clears it, so a
    // recorder starts at most once.
    if (d.encoder) {
        d.setError("the recorder was started already");
        return false;
    }
    std::error_code fsError;
    if (!std::filesystem::is_directory(d.options.folder, fsError)) {
        d.setError("no folder " + d.options.folder);
        return false;
    }
    std::string why;
    // A throwaway muxer, named only by the extension, checks that the container holds the codec
    // and reports whether the encoder needs a global header; it opens no file.
    const std::unique_ptr<core::Muxer> probe = core::Muxer::forFile("clip" + d.options.extension, d.options.codec, why);
    if (!probe) {
        d.setError(why);
        return false;
    }
    core::Encoder::Settings settings;
    settings.codec = d.options.codec;
    settings.width = format.width;
    settings.height = format.height;
    settings.bitsPerPixel = format.bitsPerPixel;
    // The palette is read four bytes per entry; a trailing partial entry is ignored.
    for (std::size_t i = 0; i + 3 < format.palette.size(); i += 4)
        settings.palette.push_back(
            tyr::RGBQUAD{format.palette[i], format.palette[i + 1], format.palette[i + 2], format.palette[i + 3]});
    // A zero interval falls back to 33333 microseconds per frame.
    settings.microSecPerFrame = microSecPerFrame ? microSecPerFrame : 33333;
    settings.globalHeader = probe->wantsGlobalHeader();
    d.encoder = core::Encoder::create(settings, why);
    if (!d.encoder) {
        d.setError(why);
        return false;
    }
    const int64_t interval = d.encoder->timeBase().num;
    // Milliseconds times 1000, divided by the time base's numerator and rounded up. With num
    // 33333, 5000 ms gives ceil(5,000,000 / 33333) = 151 ticks.
    const int64_t preTicks = (int64_t(d.options.preTrigger.count()) * 1000 + interval - 1) / interval;
    d.postTicks = (int64_t(d.options.postTrigger.count()) * 1000 + interval - 1) / interval;
    d.ring = std::make_unique<core::PacketRing>(preTicks, d.options.memoryLimit);
    // The queue cap is the memory limit, but at least two frames' bytes, so at least two frames
    // always fit.
    d.queueLimit = std::max(d.options.memoryLimit, d.encoder->frameBytes() * 2);
    // Clears any error left by an earlier failed start().
    d.setError({});
    // The thread holds a raw Impl pointer; finish(), also run by the destructor, joins it while
    // the Impl still exists.
    d.thread = std::thread([impl = mImpl.get()] { impl->run(); });
    return true;
}

bool PreTriggerRecorder::push(const std::shared_ptr<const Frame>& frame) {
    Impl& d = *mImpl;
    std::lock_guard lock(d.mutex);
    if (!d.thread.joinable() || d.closing) return false;
    const std::size_t bytes = frame ? frame->bytes().size() : 0;
    // A frame is refused and counted as dropped when it is null, not exactly the encoder's frame
    // size, not newer than the last accepted sequence, or would take the queued bytes over
    // queueLimit.
    if (!frame || bytes != d.encoder->frameBytes() || frame->sequence() <= d.lastPushed ||
        d.queuedBytes + bytes > d.queueLimit) {
        ++d.dropped;
        return false;
    }
    d.lastPushed = frame->sequence();
    d.queuedBytes += bytes;
    d.queue.push_back({frame});
    d.wake.notify_one();
    return true;
}

void PreTriggerRecorder::trigger() {
    Impl& d = *mImpl;
    std::lock_guard lock(d.mutex);
    if (!d.thread.joinable() || d.closing) return;
    // A null frame marks a trigger, so it is handled after every frame pushed before it.
    d.queue.push_back({nullptr});
    d.wake.notify_one();
}

void PreTriggerRecorder::finish() {
    Impl& d = *mImpl;
    // Does nothing when the recorder never started or was already joined, so both a second call
    // and the destructor's call are no-ops.
    if (!d.thread.joinable()) return;
    {
        std::lock_guard lock(d.mutex);
        d.closing = true;
    }
    d.wake.notify_all();
    d.thread.join();
}

uint64_t PreTriggerRecorder::framesDropped() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->dropped;
}

std::string PreTriggerRecorder::errorText() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->error;
}

std::vector<PreTriggerRecorder::Clip> PreTriggerRecorder::takeClips() {
    std::lock_guard lock(mImpl->mutex);
    return std::exchange(mImpl->done, {});
}

void PreTriggerRecorder::Impl::run() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return closing || !queue.empty(); });
            // The queue is empty only when closing here, so frames still queued at finish() are
            // encoded before the loop ends.
            if (queue.empty()) break;
            item = std::move(queue.front());
            queue.pop_front();
            if (item.frame) queuedBytes -= item.frame->bytes().size();
        }
        if (!item.frame) {
            if (newest < 0) continue; // nothing to record around yet
            // The trigger refers to the newest encoded frame, and the clip's closing time counts
            // from it.
            lastTrigger = newest;
            if (!clipOpen) openClip();
            // An open clip only has its last trigger moved; its start stays the same.
            if (clipOpen) clip.lastTriggerSequence = newest;
            // triggered also runs when openClip() failed, with the clip's errorText saying why.
            if (options.triggered) options.triggered(clip);
            continue;
        }
        newest = item.frame->sequence();
        // forceKey is passed once and reset, so only the next frame is forced to be a key frame.
        if (!encoder->encode(item.frame, newest, packets, std::exchange(forceKey, false))) {
            // After an encode failure the error is recorded, its packets are discarded and the
            // loop goes on with the next item.
            setError(encoder->errorText());
            packets.clear();
            continue;
        }
        // Remembered for openClip(): until a packet comes out, this frame is where a clip starts.
        if (firstEncoded < 0) firstEncoded = newest;
        emitted = emitted || !packets.empty();
        handle(packets);
    }
    // Flushing hands out frames the encoder held back; they may still land in the open clip or
    // close it.
    if (encoder->flush(packets)) handle(packets);
    packets.clear();
    if (clipOpen) closeClip();
}

// Every packet goes into the ring, and into the open clip.
void PreTriggerRecorder::Impl::handle(std::vector<core::PacketPtr>& out) {
    for (core::PacketPtr& packet : out) {
        // The clip ends with the last frame (in decoding order) of its time.
        if (clipOpen && packet->dts > lastTrigger + postTicks) closeClip();
        if (clipOpen) writeToClip(*packet);
        // The ring is given newest as now, the sequence of the latest frame handed to the encoder.
        ring->push(std::move(packet), newest);
    }
    out.clear();
}

void PreTriggerRecorder::Impl::openClip() {
    clip = Clip{};
    clip.fileName = clipName(options);
    clip.triggerSequence = lastTrigger;
    clip.lastTriggerSequence = lastTrigger;
    clipFailed = false;
    std::string why;
    muxer = core::Muxer::forFile(clip.fileName, options.codec, why);
    // A failed open still puts a Clip in done and calls clipFinished with errorText set. clipOpen
    // stays false, so the next trigger tries a new file.
    if (!muxer || !muxer->open(clip.fileName, *encoder)) {
        clip.errorText = muxer ? muxer->errorText() : why;
        muxer.reset();
        setError(clip.errorText);
        {
            std::lock_guard lock(mutex);
            done.push_back(clip);
        }
        if (options.clipFinished) options.clipFinished(clip);
        return;
    }
    clipOpen = true;
    clip.firstSequence = -1;
    if (ring->empty()) {
        // The encoder still holds every frame it took: its first packet, a
        // key frame, begins the clip.
        if (!emitted) {
            clip.firstSequence = firstEncoded;
            return;
        }
        // The ring lost its key frame (the memory limit): the clip begins at
        // a key frame made now.
        forceKey = true;
        return;
    }
    // The ring's first packet is a key frame, so its dts becomes the clip's zero, and the ring is
    // written out before any new packet.
    base = ring->packets().front()->dts;
    for (const core::PacketPtr& packet : ring->packets()) writeToClip(*packet);
}

void PreTriggerRecorder::Impl::writeToClip(const AVPacket& packet) {
    if (clipFailed) return;
    if (clip.framesWritten == 0) {
        if (!(packet.flags & AV_PKT_FLAG_KEY)) return; // a clip begins at a key frame
        // The first written packet's dts becomes 0 in the file, and its pts is taken as the clip's
        // first sequence.
        base = packet.dts;
        clip.firstSequence = packet.pts;
    }
    // Only a copy is shifted, since handle() pushes the original into the ring afterwards; a
    // failed clone skips the packet.
    core::PacketPtr copy = core::clonePacket(&packet);
    if (!copy) return;
    copy->pts -= base;
    copy->dts -= base;
    if (!muxer->write(*copy)) {
        // After a failed write the clip stays open but takes no more packets; closeClip() still
        // finishes the file.
        clipFailed = true;
        clip.errorText = muxer->errorText();
        return;
    }
    ++clip.framesWritten;
    // max because packets arrive in decoding order, where pts can go backwards.
    clip.lastSequence = std::max(clip.lastSequence, packet.pts);
}

void PreTriggerRecorder::Impl::closeClip() {
    clipOpen = false;
    // A finish error is recorded only when no write error came first.
    if (!muxer->finish() && clip.errorText.empty()) clip.errorText = muxer->errorText();
    muxer.reset();
    if (!clip.errorText.empty()) setError(clip.errorText);
    {
        std::lock_guard lock(mutex);
        done.push_back(clip);
    }
    if (options.clipFinished) options.clipFinished(clip);
}

} // namespace tyrCamControls
