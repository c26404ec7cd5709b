/*
 * Turns pictures reached through openMedia, nextPicture, seekMedia and convertPicture into timed
 * frames. read() keeps at most one decoded picture pending and times it against a steady clock.
 * That clock is anchored afresh at the first picture delivered after a start, seek, rate or mode
 * change. In Live mode, read() gives up pictures that have fallen behind. Looping seeks back to
 * zero and adds each finished pass's length to the timestamps so they keep rising. interrupt() may
 * come from another thread: it sets a flag and wakes any wait, and the next open() or read()
 * reports it.
 */
#include "capture/sources/PlayedSource.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "capture/sources/FrameConversion.h"
#include "capture/sources/FramePool.h"

namespace tyrCamControls {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Only step() uses it; interval itself stays 0, so format() still reports no rate.
constexpr uint32_t kFallbackInterval = 40000; // for pictures without a rate: 25 a second

} // namespace

struct PlayedSource::Impl {
    bool open = false;
    std::string error;
    // What openMedia reported; width and height never change while open.
    Media media;
    // Either 24 or 8, the only depths setFormat accepts.
    int32_t bits = 24;
    // From the media, or from setMicroSecPerFrame; 0 means the pictures carry no rate.
    uint32_t interval = 0;
    SourceMode mode = SourceMode::Paced;
    bool loop = false;
    bool streaming = false;
    FramePool pool{4};

    // A picture decoded and not yet delivered, and its time (loops included).
    bool have = false;
    microseconds haveTime{0};
    // The summed length of finished passes, added to each picture's time so timestamps keep rising
    // across loops.
    microseconds loopOffset{0};
    microseconds lastPictureTime{-1}; // of the current pass, before the loop offset
    // The frame number, at the current step, of the next picture to be delivered.
    int64_t position = 0;

    // Playing at the pictures' own rate: the picture of time `base` is due
    // at `origin`; unanchored until the next picture is delivered.
    bool anchored = false;
    Clock::time_point origin;
    microseconds base{0};

    // Atomic because interrupt() may run on another thread. It is set under waitMutex so the wait
    // in read() cannot miss the wake-up between testing it and sleeping.
    std::atomic<bool> stop{false};
    std::mutex waitMutex;
    std::condition_variable wake;

    uint32_t step() const { return interval ? interval : kFallbackInterval; }
    // Example: origin at now and base 2 s; the picture of 2.04 s is due 40 ms after origin.
    Clock::time_point due(microseconds t) const { return origin + (t - base); }
    // How long one pass over the pictures lasts at the current rate; 0 when unknown.
    microseconds length() const {
        // Derived from the step when the count is known, so a new rate changes it: 250 pictures at
        // 40000 µs last 10 s.
        return media.frameCount > 0 ? microseconds(media.frameCount * int64_t(step())) : media.duration;
    }
    int64_t frameOf(microseconds t) const {
        // Rounds to the nearest frame: t = 59999 µs at a step of 40000 gives (59999 + 20000) /
        // 40000 = 1. Negative times give 0.
        return std::max<int64_t>(0, (t.count() + int64_t(step()) / 2) / int64_t(step()));
    }
};

PlayedSource::PlayedSource() : mImpl(std::make_unique<Impl>()) {}

PlayedSource::~PlayedSource() = default;

bool PlayedSource::open() {
    Impl& d = *mImpl;
    if (d.open) return true;
    // Checked before and after openMedia, since an interrupt may arrive during a long open;
    // exchange clears it so a later open can go ahead.
    if (d.stop.exchange(false)) {
        d.error = "interrupted";
        return false;
    }
    d.error.clear();
    Media media;
    std::string error;
    if (!openMedia(media, error) || media.width <= 0 || media.height <= 0) {
        closeMedia();
        d.error = error.empty() ? "it holds no pictures" : error;
        // An interrupt during a failed open is dropped; the open's own error is what the caller
        // sees.
        d.stop = false;
        return false;
    }
    if (d.stop.exchange(false)) {
        closeMedia();
        d.error = "interrupted";
        return false;
    }
    // Playback starts over from the first picture, with no loop offset and no clock anchor.
    d.media = media;
    d.interval = media.microSecPerFrame;
    d.open = true;
    d.have = false;
    d.loopOffset = microseconds(0);
    d.lastPictureTime = microseconds(-1);
    d.position = 0;
    d.anchored = false;
    d.pool.clear();
    return true;
}

void PlayedSource::close() {
    Impl& d = *mImpl;
    if (d.open) closeMedia();
    d.open = false;
    d.streaming = false;
    d.have = false;
    // A pending interrupt is forgotten, so reopening works.
    d.stop = false;
}

bool PlayedSource::isOpen() const { return mImpl->open; }

std::string PlayedSource::errorText() const { return mImpl->error; }

SourceFormat PlayedSource::format() const {
    const Impl& d = *mImpl;
    SourceFormat f;
    if (!d.open) return f;
    f.width = d.media.width;
    f.height = d.media.height;
    f.bitsPerPixel = d.bits;
    f.microSecPerFrame = d.interval;
    f.native = d.media.native;
    if (d.bits == 8) f.palette = sources::greyPalette();
    // Rate choices are offered only when the interval may be changed.
    f.microSecPerFrameChoices = intervalSettable() ? intervalChoices() : std::vector<uint32_t>{};
    return f;
}

std::vector<SourceFormat> PlayedSource::supportedFormats() const {
    if (!mImpl->open) return {};
    std::vector<SourceFormat> formats;
    for (int32_t bits : {24, 8}) {
        SourceFormat f = format();
        f.bitsPerPixel = bits;
        f.palette = bits == 8 ? sources::greyPalette() : std::vector<tyr::RGBQUAD>{};
        formats.push_back(std::move(f));
    }
    return formats;
}

bool PlayedSource::setFormat(const SourceFormat& format) {
    Impl& d = *mImpl;
    // The size cannot change, because pictures are converted at the media's own size.
    if (!d.open || format.width != d.media.width || format.height != d.media.height) return false;
    if (format.bitsPerPixel != 24 && format.bitsPerPixel != 8) return false;
    // 0 keeps the current interval.
    if (format.microSecPerFrame != 0 && format.microSecPerFrame != d.interval) {
        if (!intervalSettable() || !setMicroSecPerFrame(format.microSecPerFrame)) return false;
    }
    // Buffers of the other depth have the wrong size.
    if (format.bitsPerPixel != d.bits) d.pool.clear();
    d.bits = format.bitsPerPixel;
    return true;
}

std::vector<SourceControl> PlayedSource::controls() const {
    const Impl& d = *mImpl;
    std::vector<SourceControl> list;
    SourceControl position;
    position.id = "position";
    position.name = "Position (frame)";
    position.type = SourceControl::Type::Integer;
    // With an unknown count the maximum is 0. The value is clamped because position equals
    // frameCount after the last picture.
    position.maximum = d.media.frameCount > 0 ? d.media.frameCount - 1 : 0;
    position.value = std::min(d.position, position.maximum);
    list.push_back(position);

    SourceControl time;
    time.id = "position_ms";
    time.name = "Position (ms)";
    time.type = SourceControl::Type::Integer;
    // Example: 10 s gives (10000000 − 1) / 1000 = 9999 ms.
    time.maximum = std::max<int64_t>(0, (d.length().count() - 1) / 1000);
    // Example: position 25 at a step of 40000 gives 1000 ms.
    time.value = std::min(d.position * int64_t(d.step()) / 1000, time.maximum);
    list.push_back(time);

    SourceControl loop;
    loop.id = "loop";
    loop.name = "Loop at the end";
    loop.type = SourceControl::Type::Boolean;
    loop.maximum = 1;
    loop.value = d.loop ? 1 : 0;
    list.push_back(loop);

    SourceControl pace;
    pace.id = "pace";
    pace.name = "Pace";
    pace.type = SourceControl::Type::Menu;
    pace.maximum = 1;
    pace.menuItems = {"own rate", "as fast as taken"};
    // Live mode is shown as own rate. Choosing a pace through setControl gives only Paced or
    // AsFastAsTaken.
    pace.value = d.mode == SourceMode::AsFastAsTaken ? AsFastAsTaken : OwnRate;
    list.push_back(pace);
    return list;
}

bool PlayedSource::setControl(const std::string& id, int64_t value) {
    if (id == "position") return seekFrame(value);
    if (id == "position_ms") return value >= 0 && seekTime(std::chrono::milliseconds(value));
    if (id == "loop") {
        if (value != 0 && value != 1) return false;
        setLoop(value == 1);
        return true;
    }
    if (id == "pace") {
        if (value != OwnRate && value != AsFastAsTaken) return false;
        setMode(value == AsFastAsTaken ? SourceMode::AsFastAsTaken : SourceMode::Paced);
        return true;
    }
    return false;
}

bool PlayedSource::startStreaming() {
    Impl& d = *mImpl;
    if (!d.open) return false;
    d.streaming = true;
    // Unanchoring makes the first picture after a start due at once.
    d.anchored = false;
    return true;
}

void PlayedSource::stopStreaming() { mImpl->streaming = false; }

void PlayedSource::setMode(SourceMode mode) {
    mImpl->mode = mode;
    mImpl->anchored = false;
}

SourceMode PlayedSource::mode() const { return mImpl->mode; }

bool PlayedSource::loop() const { return mImpl->loop; }

void PlayedSource::setLoop(bool on) { mImpl->loop = on; }

int64_t PlayedSource::position() const { return mImpl->position; }

bool PlayedSource::seekFrame(int64_t frame) {
    Impl& d = *mImpl;
    // With an unknown count, any frame from 0 up is tried. Its time is frame × step: frame 50 at
    // 40000 µs seeks to 2 s.
    if (!d.open || frame < 0 || (d.media.frameCount > 0 && frame >= d.media.frameCount)) return false;
    std::string error;
    if (!seekMedia(microseconds(frame * int64_t(d.step())), error)) {
        d.error = error;
        return false;
    }
    // A pending picture is from before the seek and is dropped.
    d.have = false;
    d.anchored = false;
    d.position = frame;
    return true;
}

bool PlayedSource::seekTime(std::chrono::milliseconds time) {
    Impl& d = *mImpl;
    const microseconds t = time;
    // A length of 0 means unknown, and then no upper bound is tested.
    if (!d.open || t.count() < 0 || (d.length().count() > 0 && t >= d.length())) return false;
    std::string error;
    if (!seekMedia(t, error)) {
        d.error = error;
        return false;
    }
    d.have = false;
    d.anchored = false;
    // Rounds up, as the seek lands on the first picture at or after t: 1 ms at a step of 40000
    // gives position 1.
    d.position = (t.count() + int64_t(d.step()) - 1) / int64_t(d.step());
    return true;
}

void PlayedSource::discardReady() {
    // Pictures of a file or folder are never given up (a video file's
    // decoder may hold a few decoded ahead): the clock starts again with the
    // next one.
    mImpl->anchored = false;
}

void PlayedSource::interrupt() {
    Impl& d = *mImpl;
    {
        std::lock_guard lock(d.waitMutex);
        d.stop = true;
    }
    d.wake.notify_all();
}

bool PlayedSource::interrupted() const { return mImpl->stop.load(); }

uint32_t PlayedSource::microSecPerFrame() const { return mImpl->interval; }

bool PlayedSource::setMicroSecPerFrame(uint32_t microSecPerFrame) {
    // Accepts 1 ms to 60 s per frame.
    if (!intervalSettable() || microSecPerFrame < 1000 || microSecPerFrame > 60000000) return false;
    Impl& d = *mImpl;
    d.interval = microSecPerFrame;
    d.anchored = false;
    return true;
}

SourceFrame PlayedSource::read(std::chrono::milliseconds timeout) {
    Impl& d = *mImpl;
    SourceFrame out;
    const auto deadline = Clock::now() + timeout;
    auto fail = [&](SourceFrame::Status status, std::string text) {
        out.status = status;
        out.errorText = std::move(text);
        return out;
    };
    auto stopped = [&] {
        close();
        d.error = "interrupted";
        return fail(SourceFrame::Status::Error, "interrupted");
    };
    if (d.stop) return stopped();
    if (!d.open) return fail(SourceFrame::Status::Error, d.error.empty() ? "not open" : d.error);

    // The next picture, and after the last one the first again when looping.
    auto fetch = [&](std::string& error) -> MediaDecoder::Step {
        microseconds t{0};
        MediaDecoder::Step s = nextPicture(t, error);
        // A pass must have given at least one picture. Otherwise a stream ending right after the
        // seek to 0 would loop forever. Example: last picture at 9.96 s with a 40 ms step gives a
        // pass of 10 s.
        if (s == MediaDecoder::Step::End && d.loop && d.lastPictureTime.count() >= 0) {
            const microseconds passLength = d.lastPictureTime + microseconds(d.step());
            if (!seekMedia(microseconds(0), error)) return MediaDecoder::Step::Error;
            d.loopOffset += passLength;
            d.lastPictureTime = microseconds(-1);
            s = nextPicture(t, error);
        }
        if (s == MediaDecoder::Step::Picture) {
            d.lastPictureTime = t;
            d.haveTime = t + d.loopOffset;
            d.have = true;
        }
        return s;
    };
    auto ended = [&](MediaDecoder::Step s, const std::string& error) {
        if (d.stop) return stopped();
        if (s == MediaDecoder::Step::End) return fail(SourceFrame::Status::EndOfStream, "");
        d.error = error;
        return fail(SourceFrame::Status::Error, error);
    };

    std::string error;
    // A picture left pending by an earlier timeout or failed conversion is reused rather than
    // decoded again.
    if (!d.have) {
        const MediaDecoder::Step s = fetch(error);
        if (s != MediaDecoder::Step::Picture) return ended(s, error);
    }
    if (d.mode != SourceMode::AsFastAsTaken) {
        if (!d.anchored) {
            d.origin = Clock::now();
            d.base = d.haveTime;
            d.anchored = true;
        }
        if (d.mode == SourceMode::Live) {
            // Pictures whose successor is due already are given up (within
            // the time the caller gives).
            while (d.due(d.haveTime) + microseconds(d.step()) <= Clock::now() && Clock::now() < deadline) {
                const MediaDecoder::Step s = fetch(error);
                if (s != MediaDecoder::Step::Picture) {
                    d.have = false;
                    return ended(s, error);
                }
                if (d.stop) return stopped();
            }
        }
        const auto due = d.due(d.haveTime);
        {
            std::unique_lock lock(d.waitMutex);
            // Sleeps until the picture is due or the caller's deadline, whichever comes first; an
            // interrupt ends the wait early.
            d.wake.wait_until(lock, std::min(due, deadline), [&] { return d.stop.load(); });
        }
        if (d.stop) return stopped();
        // The deadline came first; the picture stays pending for the next read.
        if (Clock::now() < due) return fail(SourceFrame::Status::Timeout, "");
    }

    // Read now, so a depth chosen since the last read is used.
    const SourceFormat f = format();
    auto bytes = d.pool.acquire(f.imageBytes());
    // On failure `have` stays set, so the same picture is tried again.
    if (!convertPicture(bytes->data(), f, error)) {
        d.error = error.empty() ? "cannot convert its pictures" : error;
        return fail(SourceFrame::Status::Error, d.error);
    }
    d.have = false;
    // lastPictureTime excludes the loop offset, so position counts within the current pass.
    d.position = d.frameOf(d.lastPictureTime) + 1;
    out.status = SourceFrame::Status::Ok;
    out.bytes = std::move(bytes);
    // The timestamp includes the loop offset.
    out.timestamp = d.haveTime;
    return out;
}

} // namespace tyrCamControls
