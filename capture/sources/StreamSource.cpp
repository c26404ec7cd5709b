/*
 * Plays a network stream through a worker thread that owns a MediaDecoder. The worker connects,
 * decodes, converts each picture into a pooled buffer and queues it in a Shared block that the
 * source and the worker both hold by shared_ptr. open() starts the worker and waits until it
 * reports Running or Failed. read() waits on the same condition variable for a queued frame, a
 * pending drop notice or the worker's end. After a drop the worker connects again, doubling its
 * pause up to longestRetry. close() and interrupt() raise the stop flag, which the deadline check
 * passes on to blocking decoder calls.
 */
#include "capture/sources/StreamSource.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>

extern "C" {
#include <libavformat/version.h>
}

#include "capture/sources/FrameConversion.h"
#include "capture/sources/FramePool.h"
#include "capture/sources/MediaDecoder.h"

namespace tyrCamControls {

namespace {

using Clock = std::chrono::steady_clock;

// Frames kept for a reader that wants every frame; the worker waits while
// this many are not taken.
constexpr std::size_t kQueuedFrames = 8;

std::string scheme(const std::string& url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos) return {};
    std::string s = url.substr(0, colon);
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The URL without a user name and password, for people.
std::string withoutCredentials(const std::string& url) {
    const std::size_t start = url.find("://");
    if (start == std::string::npos) return url;
    const std::size_t hostEnd = url.find('/', start + 3);
    const std::size_t at = url.rfind('@', hostEnd == std::string::npos ? url.size() : hostEnd);
    // An '@' found before start + 3 lies in the scheme itself, so the URL has no user part.
    if (at == std::string::npos || at < start + 3) return url;
    return url.substr(0, start + 3) + url.substr(at + 1);
}

std::string clipped(std::string text, std::size_t most) {
    if (text.size() > most) text.resize(most);
    return text;
}

// One queued frame: the converted bytes, shared so a reader keeps them after the queue lets them
// go, and the steady-clock time at which the worker decoded them.
struct Delivered {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::chrono::microseconds timestamp{};
};

} // namespace

// The worker holds its own shared_ptr to this block, so it stays valid for a worker that was
// detached.
struct StreamSource::Shared {
    std::string url;
    Timing timing;

    // Raised by halt(); the worker loops, open()'s wait, read()'s wait and the decoder's deadline
    // check all end once it is true.
    std::atomic<bool> stop{false};
    std::atomic<bool> interrupted{false};
    std::atomic<int64_t> deadline{0}; // steady clock, nanoseconds: a blocking call past it fails

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex:
    enum class State { Connecting, Running, Failed } state = State::Connecting;
    std::string openError;
    int32_t width = 0, height = 0;
    uint32_t interval = 0;
    NativePixelFormat native = NativePixelFormat::Other;
    // The depth the worker converts to, 24 or 8; setFormat may change it while the worker runs.
    int32_t bits = 24;
    SourceMode mode = SourceMode::Live;
    bool streaming = false;
    std::deque<Delivered> queue;
    // Set on each drop and cleared by the read() that reports it; several drops before one read
    // are reported once, with the latest text.
    bool dropPending = false;
    std::string dropText;
    int drops = 0;
    // Set by the worker as its last step; stopWorker waits for it before joining.
    bool done = false;

    FramePool pool{kQueuedFrames + 4};

    void armDeadline(std::chrono::milliseconds within) {
        // Kept as a nanosecond count in an atomic, so the decoder's interrupt callback compares it
        // without taking the mutex.
        deadline =
            std::chrono::duration_cast<std::chrono::nanoseconds>((Clock::now() + within).time_since_epoch()).count();
    }
    bool pastDeadline() const {
        // A raised stop counts as past the deadline, so one check ends both a timed-out and a
        // stopped blocking call.
        return stop.load() ||
               std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count() >
                   deadline.load();
    }
    void halt(bool byInterrupt) {
        {
            // The flags change under the mutex, so a waiter that has just tested its predicate
            // cannot miss the notify.
            std::lock_guard lock(mutex);
            if (byInterrupt) interrupted = true;
            stop = true;
        }
        changed.notify_all();
    }
    // Sleeps up to `pause`, or until asked to stop; false when asked.
    bool pauseFor(std::chrono::milliseconds pause) {
        std::unique_lock lock(mutex);
        return !changed.wait_for(lock, pause, [&] { return stop.load(); });
    }
};

namespace {

MediaDecoder::Options streamOptions(const std::string& url, std::function<bool()> interrupted) {
    MediaDecoder::Options o;
    // Limits which protocols libavformat may use for the stream and anything it reaches from it.
    o.protocolWhitelist = "rtsp,rtsps,rtp,srtp,udp,tcp,tls,http,https,httpproxy,crypto";
    const std::string s = scheme(url);
    if (s == "rtsp" || s == "rtsps") o.formatOptions["rtsp_transport"] = "tcp";
    // A live stream is shown as it comes: little probing, no buffering.
    o.formatOptions["analyzeduration"] = "1000000";
    o.formatOptions["fflags"] = "nobuffer";
    o.frameThreads = false;
    o.interrupted = std::move(interrupted);
    return o;
}

} // namespace

// The worker connects, decodes and hands over frames until asked to stop;
// after a drop it connects again. It holds the shared state, so a worker
// that could not be joined in time ends safely on its own.
void StreamSource::runWorker(std::shared_ptr<Shared> s) {
    MediaDecoder decoder;
    Shared* raw = s.get();
    // The callback captures a raw pointer; it stays valid because `s` lives for the whole function
    // and the decoder is closed before the function returns.
    const MediaDecoder::Options options = streamOptions(s->url, [raw] { return raw->pastDeadline(); });
    const std::string shown = withoutCredentials(s->url);
    bool first = true;
    // Starts at firstRetry, doubles after each failed try and starts over once a picture decodes;
    // with the defaults that gives 250, 500, 1000, 2000, 4000, 4000 ms.
    auto pause = s->timing.firstRetry;
    while (!s->stop) {
        // Each connect attempt gets a fresh openTimeout window.
        s->armDeadline(s->timing.openTimeout);
        const bool connected = decoder.open(s->url, options);
        if (!connected) {
            // Only the first connect is final: open() is waiting for it, so the failure is
            // recorded and the worker ends. Later failures only pause and try again.
            if (first) {
                std::lock_guard lock(s->mutex);
                s->state = Shared::State::Failed;
                // The order matters. A stop raised by interrupt() reads as "interrupted", a
                // deadline passed without a stop is a timeout, and a stop from close() falls
                // through to the decoder's own text.
                if (s->stop && s->interrupted)
                    s->openError = "interrupted";
                else if (s->pastDeadline() && !s->stop)
                    s->openError =
                        "no answer from " + shown + " within " + std::to_string(s->timing.openTimeout.count()) + " ms";
                else
                    s->openError = "cannot open the stream " + shown + ": " + decoder.errorText();
                break;
            }
            if (!s->pauseFor(pause)) break;
            pause = std::min(pause * 2, s->timing.longestRetry);
            continue;
        }
        // Size, interval and native format are taken from the first successful connect only; a
        // reconnect keeps them.
        if (first) {
            std::lock_guard lock(s->mutex);
            s->width = decoder.width();
            s->height = decoder.height();
            s->interval = decoder.microSecPerFrame();
            s->native = decoder.native();
            s->state = Shared::State::Running;
            first = false;
            s->changed.notify_all();
        }
        std::string why;
        for (;;) {
            // Each decode step gets stallTimeout; a stream that stays silent that long makes
            // next() fail, and that counts as a drop.
            s->armDeadline(s->timing.stallTimeout);
            const MediaDecoder::Step step = decoder.next();
            // A stop seen here ends the loop before the step is judged, so a stopped decode is
            // never reported as a drop.
            if (s->stop) break;
            if (step != MediaDecoder::Step::Picture) {
                why = step == MediaDecoder::Step::End ? "it ended"
                      : s->pastDeadline() ? "nothing came for " + std::to_string(s->timing.stallTimeout.count()) + " ms"
                                          : decoder.errorText();
                break;
            }
            // A decoded picture shows the connection works, so the next reconnect pause starts
            // over at firstRetry.
            pause = s->timing.firstRetry;
            // The timestamp is the steady-clock time of decoding, not the stream's own time.
            const auto taken = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch());
            int32_t width, height, bits;
            {
                std::lock_guard lock(s->mutex);
                // While not streaming, pictures are still decoded and then dropped, which keeps
                // the connection being read.
                if (!s->streaming) continue;
                width = s->width;
                height = s->height;
                bits = s->bits;
            }
            // The buffer is sized from copies taken under the lock, so a setFormat during
            // conversion cannot change the size the worker is using.
            auto bytes = s->pool.acquire(std::size_t(tyr::dibRowBytes(width, bits)) * std::size_t(height));
            if (!decoder.convert(bytes->data(), width, height, bits)) continue;
            std::unique_lock lock(s->mutex);
            // Outside Live mode a full queue blocks the worker until a read takes a frame, the
            // mode turns Live, streaming stops or stop is raised.
            if (s->mode != SourceMode::Live)
                s->changed.wait(lock, [&] {
                    return s->stop || s->queue.size() < kQueuedFrames || s->mode == SourceMode::Live || !s->streaming;
                });
            if (s->stop) break;
            // A frame converted before setFormat changed the depth is dropped, since it no longer
            // matches the depth readers expect.
            if (!s->streaming || s->bits != bits) continue;
            // Live mode keeps only the newest frame.
            if (s->mode == SourceMode::Live) s->queue.clear();
            s->queue.push_back({std::move(bytes), taken});
            s->changed.notify_all();
        }
        decoder.close();
        if (s->stop) break;
        {
            std::lock_guard lock(s->mutex);
            // Left for read() to report once, as Interrupted.
            s->dropPending = true;
            ++s->drops;
            s->dropText = "the stream " + shown + " dropped (" + why + "); connecting again";
            s->changed.notify_all();
        }
        if (!s->pauseFor(pause)) break;
        pause = std::min(pause * 2, s->timing.longestRetry);
    }
    // Covers the exits that break out while the decoder is still open.
    decoder.close();
    std::lock_guard lock(s->mutex);
    // Lets stopWorker join rather than detach.
    s->done = true;
    s->changed.notify_all();
}

StreamSource::StreamSource(std::string url) : StreamSource(std::move(url), Timing{}) {}

StreamSource::StreamSource(std::string url, Timing timing) : mUrl(std::move(url)), mTiming(timing) {}

StreamSource::~StreamSource() { close(); }

bool StreamSource::isStreamUrl(const std::string& name) {
    const std::string s = scheme(name);
    return s == "rtsp" || s == "rtsps" || s == "http" || s == "https";
}

SourceKind StreamSource::kind() const { return SourceKind::Stream; }

std::string StreamSource::uri() const { return mUrl; }

// Credentials are removed before the URL appears in the name.
std::string StreamSource::name() const { return clipped("Network stream " + withoutCredentials(mUrl), 79); }

std::string StreamSource::version() const { return clipped("libavformat " LIBAVFORMAT_IDENT, 39); }

std::shared_ptr<StreamSource::Shared> StreamSource::currentShared() const {
    std::lock_guard lock(mSharedMutex);
    return mShared;
}

bool StreamSource::open() {
    // Opening an open source again does nothing and returns true.
    if (mOpen) return true;
    mError.clear();
    if (!isStreamUrl(mUrl)) {
        mError = "not a stream URL (rtsp, rtsps, http, https): " + mUrl;
        return false;
    }
    auto shared = std::make_shared<Shared>();
    shared->url = mUrl;
    shared->timing = mTiming;
    // The depth and mode chosen last apply again.
    shared->bits = mBits;
    shared->mode = mMode;
    {
        std::lock_guard lock(mSharedMutex);
        // An interrupt() that came while no worker existed cancels this open instead of being
        // lost.
        if (mInterruptPending) {
            mInterruptPending = false;
            mError = "interrupted";
            return false;
        }
        mShared = shared;
    }
    mWorker = std::thread(runWorker, shared);
    {
        std::unique_lock lock(shared->mutex);
        // This wait has no time limit of its own; the worker's openTimeout deadline bounds the
        // connect, and a raised stop ends the wait early.
        shared->changed.wait(lock, [&] { return shared->state != Shared::State::Connecting || shared->stop.load(); });
        if (shared->state == Shared::State::Running && !shared->stop) {
            mFormat = SourceFormat{};
            mFormat.width = shared->width;
            mFormat.height = shared->height;
            mFormat.bitsPerPixel = shared->bits;
            mFormat.microSecPerFrame = shared->interval;
            mFormat.native = shared->native;
            mOpen = true;
            return true;
        }
        // interrupted is checked first, because a stopped connect may leave openError empty or
        // holding the decoder's text.
        mError = shared->interrupted ? "interrupted" : shared->openError;
    }
    stopWorker();
    // A stop that came before the worker recorded any error still leaves a message.
    if (mError.empty()) mError = "cannot open the stream " + withoutCredentials(mUrl);
    return false;
}

void StreamSource::stopWorker() {
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard lock(mSharedMutex);
        // Taken out under mSharedMutex, so later read() and interrupt() calls see no worker.
        shared = std::move(mShared);
        mShared.reset();
        mInterruptPending = false;
    }
    if (shared) {
        shared->halt(false);
        // Every blocking call of the worker polls the stop flag; one that
        // does not (a name lookup) is left to end on its own.
        std::unique_lock lock(shared->mutex);
        // Waits at most two seconds; a worker still running after that is detached and keeps
        // Shared alive through its own pointer.
        const bool done = shared->changed.wait_for(lock, std::chrono::seconds(2), [&] { return shared->done; });
        lock.unlock();
        if (mWorker.joinable()) {
            if (done)
                mWorker.join();
            else
                mWorker.detach();
        }
    } else if (mWorker.joinable()) {
        mWorker.join();
    }
}

void StreamSource::close() {
    stopWorker();
    mOpen = false;
}

bool StreamSource::isOpen() const { return mOpen; }

std::string StreamSource::errorText() const { return mError; }

SourceFormat StreamSource::format() const {
    if (!mOpen) return {};
    SourceFormat f = mFormat;
    // An 8-bit frame carries the grey palette.
    if (f.bitsPerPixel == 8) f.palette = sources::greyPalette();
    return f;
}

std::vector<SourceFormat> StreamSource::supportedFormats() const {
    if (!mOpen) return {};
    std::vector<SourceFormat> formats;
    // The stream's own size and interval, in the two depths the worker converts to, 24 first.
    for (int32_t bits : {24, 8}) {
        SourceFormat f = mFormat;
        f.bitsPerPixel = bits;
        if (bits == 8) f.palette = sources::greyPalette();
        formats.push_back(std::move(f));
    }
    return formats;
}

bool StreamSource::setFormat(const SourceFormat& format) {
    // Only the depth may change: the size must match, and the interval must match or be 0.
    if (!mOpen || format.width != mFormat.width || format.height != mFormat.height) return false;
    if (format.bitsPerPixel != 24 && format.bitsPerPixel != 8) return false;
    if (format.microSecPerFrame != 0 && format.microSecPerFrame != mFormat.microSecPerFrame) return false;
    if (auto shared = currentShared()) {
        std::lock_guard lock(shared->mutex);
        // Frames of the old depth are dropped at once, and the worker drops any it is still
        // converting.
        if (shared->bits != format.bitsPerPixel) shared->queue.clear();
        shared->bits = format.bitsPerPixel;
    }
    mFormat.bitsPerPixel = format.bitsPerPixel;
    // Kept outside Shared, so the next open() starts with this depth.
    mBits = format.bitsPerPixel;
    return true;
}

bool StreamSource::startStreaming() {
    auto shared = currentShared();
    if (!mOpen || !shared) return false;
    std::lock_guard lock(shared->mutex);
    shared->streaming = true;
    return true;
}

void StreamSource::stopStreaming() {
    if (auto shared = currentShared()) {
        {
            std::lock_guard lock(shared->mutex);
            shared->streaming = false;
            // Drops queued frames and wakes the worker, which ends its wait on a full queue.
            shared->queue.clear();
        }
        shared->changed.notify_all();
    }
}

void StreamSource::setMode(SourceMode mode) {
    if (auto shared = currentShared()) {
        {
            std::lock_guard lock(shared->mutex);
            shared->mode = mode;
        }
        // Wakes a worker blocked on a full queue when the mode turns Live.
        shared->changed.notify_all();
    }
    // Kept outside Shared, so the mode outlives close() and applies at the next open().
    mMode = mode;
}

SourceMode StreamSource::mode() const { return mMode; }

SourceFrame StreamSource::read(std::chrono::milliseconds timeout) {
    SourceFrame out;
    auto shared = currentShared();
    if (!mOpen || !shared) {
        out.status = SourceFrame::Status::Error;
        out.errorText = mError.empty() ? "not open" : mError;
        return out;
    }
    {
        std::unique_lock lock(shared->mutex);
        shared->changed.wait_for(lock, timeout, [&] {
            return shared->stop.load() || !shared->queue.empty() || shared->dropPending || shared->done;
        });
        if (!shared->stop) {
            // A drop notice is given before any queued frame.
            if (shared->dropPending) {
                shared->dropPending = false;
                out.status = SourceFrame::Status::Interrupted;
                out.errorText = shared->dropText;
                return out;
            }
            if (!shared->queue.empty()) {
                Delivered d;
                // Live gives the newest frame and discards the older ones; the other mode gives
                // the oldest, in order.
                if (shared->mode == SourceMode::Live) {
                    d = std::move(shared->queue.back());
                    shared->queue.clear();
                } else {
                    d = std::move(shared->queue.front());
                    shared->queue.pop_front();
                }
                lock.unlock();
                // The notify comes after unlocking, so a worker blocked on a full queue can go on
                // at once.
                shared->changed.notify_all();
                out.status = SourceFrame::Status::Ok;
                out.bytes = std::move(d.bytes);
                out.timestamp = d.timestamp;
                return out;
            }
            if (!shared->done) {
                out.status = SourceFrame::Status::Timeout;
                return out;
            }
        }
    }
    // Interrupted, or the worker ended: nothing more comes.
    const bool byInterrupt = shared->interrupted.load();
    // The source closes itself, so every later read() returns this error until the source is
    // opened again.
    close();
    mError = byInterrupt ? "interrupted" : "the stream " + withoutCredentials(mUrl) + " ended";
    out.status = SourceFrame::Status::Error;
    out.errorText = mError;
    return out;
}

void StreamSource::discardReady() {
    if (auto shared = currentShared()) {
        {
            std::lock_guard lock(shared->mutex);
            shared->queue.clear();
        }
        shared->changed.notify_all();
    }
}

void StreamSource::interrupt() {
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard lock(mSharedMutex);
        shared = mShared;
        // With no worker running, the interrupt is kept for the next open(); otherwise halt(true)
        // marks the stop as an interrupt, which read() and open() report.
        if (!shared) mInterruptPending = true;
    }
    if (shared) shared->halt(true);
}

const StreamSource::Timing& StreamSource::timing() const { return mTiming; }

int StreamSource::drops() const {
    auto shared = currentShared();
    // Gives 0 once the source is closed, since the count lives in Shared.
    if (!shared) return 0;
    std::lock_guard lock(shared->mutex);
    return shared->drops;
}

} // namespace tyrCamControls
