/*
 * Wraps libavformat, libavcodec and libswscale to open a file, a URL or bytes in memory, decode
 * the pictures of its best video stream one at a time, and scale them into bottom-up DIB buffers.
 * open and openMemory first release everything, then openFormat opens the demuxer and decoder and
 * caches the stream's facts. next() takes a picture from one of three places: the picture decoded
 * while opening, decode() directly, or a look-ahead thread that owns the demuxer and decoder while
 * it runs. The picture is moved into `current`, which convert() reads. seek() and close() stop
 * that thread before touching the stream.
 */
#include "capture/sources/MediaDecoder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <tyr/BitmapInfo.h>

namespace tyrCamControls {

namespace {

// The largest width or height openFormat accepts, whatever the picture's area.
constexpr int32_t kMaxSide = 32768;
// Undecodable packets in a row after which a stream counts as broken.
constexpr int kMaxBadPackets = 200;
// Bytes of a picture file read into memory at most.
constexpr int kIoBufferBytes = 1 << 16;

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Feeds a byte span to libavformat through read and seek callbacks. It only refers to the bytes,
// which must outlive the opened decoder. pos is the next byte to read.
struct MemoryInput {
    std::span<const uint8_t> bytes;
    int64_t pos = 0;

    static int read(void* opaque, uint8_t* buf, int size) {
        auto* in = static_cast<MemoryInput*>(opaque);
        const int64_t left = int64_t(in->bytes.size()) - in->pos;
        if (left <= 0) return AVERROR_EOF;
        // Gives what is asked or what is left: with 100 bytes left and 65536 asked, 100 are
        // copied.
        const int n = int(std::min<int64_t>(size, left));
        std::memcpy(buf, in->bytes.data() + in->pos, std::size_t(n));
        in->pos += n;
        return n;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* in = static_cast<MemoryInput*>(opaque);
        const int64_t size = int64_t(in->bytes.size());
        // AVSEEK_FORCE is masked off. AVSEEK_SIZE reports the total size without moving.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: break;
        case SEEK_CUR: offset += in->pos; break;
        case SEEK_END: offset += size; break;
        default: return AVERROR(EINVAL);
        }
        // Seeking exactly to the end is allowed, and the next read then returns AVERROR_EOF.
        if (offset < 0 || offset > size) return AVERROR(EINVAL);
        in->pos = offset;
        return offset;
    }
};

// The full-range YUV formats libswscale calls deprecated: the same layout
// as their plain forms with the range given separately.
AVPixelFormat plainForm(AVPixelFormat f, bool& fullRange) {
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return f;
    }
}

} // namespace

struct MediaDecoder::Impl {
    std::string url;
    Options options;
    std::string error;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;   // decode()'s picture
    AVFrame* current = nullptr; // the picture next() gave, which convert() reads
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    AVIOContext* io = nullptr;
    std::unique_ptr<MemoryInput> memory;
    // -1 while no stream is open.
    int stream = -1;
    AVRational timeBase{1, 1};
    // Subtracted from every timestamp, so times count from the stream's start.
    int64_t startPts = 0;
    // Set once the end of input was reached and the decoder was sent its flush packet.
    bool draining = false;
    bool primed = false; // a picture decoded while opening waits for next()
    // In microseconds. decode() drops pictures earlier than this after a seek, and the minimum
    // value means none are dropped.
    int64_t skipBefore = std::numeric_limits<int64_t>::min();
    std::chrono::microseconds time{0};        // of `current`
    std::chrono::microseconds decodedTime{0}; // of `frame`
    std::string decodeError;                  // why decode() failed
    // -1 until a picture was decoded. timeOf() places untimed pictures after it.
    std::chrono::microseconds lastTime{-1};
    int32_t width = 0, height = 0;
    // What the stream tells once open, kept so that nothing reads the
    // demuxer's state while the look-ahead thread reads packets.
    uint32_t streamInterval = 0;
    int64_t streamFrames = -1;
    std::chrono::microseconds streamDuration{0};
    NativePixelFormat streamNative = NativePixelFormat::Other;
    std::string streamCodec;

    // The look-ahead: a thread that owns the demuxer, the decoder and `frame`
    // while it runs, and hands over each step (its picture moved out of
    // `frame`) through `ahead`. It stops after End or Error and is started
    // again by the next next(); seek() and close() stop it first.
    struct Ahead {
        Step step = Step::Error;
        AVFrame* picture = nullptr;
        std::chrono::microseconds time{0};
        std::string error;
    };
    std::thread worker;
    std::mutex aheadMutex;
    std::condition_variable aheadWake;
    std::deque<Ahead> ahead;
    bool quit = false;
    bool running = false;
    std::vector<uint8_t> scratch; // the converted picture, top row first
    // What the conversion was last set up for: its colour details are set
    // again only when this changes.
    std::array<int64_t, 9> swsKey{};
    AVFrame* converted = nullptr; // describes `scratch` to libswscale

    // libavformat polls this during blocking I/O, and a nonzero return aborts the call.
    static int onInterrupt(void* opaque) {
        auto* d = static_cast<Impl*>(opaque);
        return d->options.interrupted && d->options.interrupted() ? 1 : 0;
    }

    // Keeps the message but frees everything, so a failed open leaves nothing half open.
    bool fail(std::string text) {
        error = std::move(text);
        release();
        return false;
    }

    void release() {
        // The look-ahead thread uses the decoder, the demuxer and `frame`, so it must end before
        // they are freed.
        stopAhead();
        sws_freeContext(sws);
        sws = nullptr;
        swsKey = {};
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_frame_free(&current);
        av_frame_free(&converted);
        av_packet_free(&packet);
        avformat_close_input(&format);
        if (io) {
            // Frees the buffer the I/O context holds now, then the context itself.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        memory.reset();
        stream = -1;
        draining = primed = false;
        width = height = 0;
    }

    // The part of opening shared by files, URLs and memory: the format
    // context exists (with its I/O for memory input).
    bool openFormat(const char* name) {
        // Installed before opening, so a blocking open or probe can be cut short.
        format->interrupt_callback = {&Impl::onInterrupt, this};
        AVDictionary* dict = nullptr;
        for (const auto& [key, value] : options.formatOptions) av_dict_set(&dict, key.c_str(), value.c_str(), 0);
        if (!options.protocolWhitelist.empty())
            av_dict_set(&dict, "protocol_whitelist", options.protocolWhitelist.c_str(), 0);
        int r = avformat_open_input(&format, name, nullptr, &dict);
        // Options that libavformat used are taken out of the dictionary, and the rest are freed
        // here.
        av_dict_free(&dict);
        if (r < 0) {
            format = nullptr; // freed by libavformat
            return fail(interruptedNow() ? "interrupted" : avError(r));
        }
        r = avformat_find_stream_info(format, nullptr);
        if (r < 0) return fail(interruptedNow() ? "interrupted" : avError(r));
        const AVCodec* decoder = nullptr;
        // Returns the stream index or a negative error, and sets `decoder` to the codec to use.
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder)
            return fail(stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video" : "no video in it");
        AVStream* st = format->streams[stream];
        timeBase = st->time_base;
        // A missing time base falls back to microseconds.
        if (timeBase.num <= 0 || timeBase.den <= 0) timeBase = AVRational{1, AV_TIME_BASE};
        startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        codec = avcodec_alloc_context3(decoder);
        if (!codec) return fail("out of memory");
        r = avcodec_parameters_to_context(codec, st->codecpar);
        if (r < 0) return fail(avError(r));
        codec->pkt_timebase = st->time_base;
        codec->thread_count = int(std::max(1u, std::thread::hardware_concurrency())); // one per processor
        // Frame threads are used only when options.frameThreads is set, otherwise only slice
        // threads.
        codec->thread_type = options.frameThreads ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
        // The decoder refuses pictures larger than options.largestPicture pixels, clamped to what
        // an int holds.
        av_opt_set_int(codec, "max_pixels", std::min<int64_t>(options.largestPicture, INT_MAX), 0);
        r = avcodec_open2(codec, decoder, nullptr);
        if (r < 0) return fail("cannot decode its " + std::string(decoder->name) + " video: " + avError(r));
        frame = av_frame_alloc();
        current = av_frame_alloc();
        packet = av_packet_alloc();
        if (!frame || !current || !packet) return fail("out of memory");
        width = st->codecpar->width;
        height = st->codecpar->height;
        if (width <= 0 || height <= 0) {
            // Some streams tell their size only with their first picture.
            const Step s = decode();
            if (s != Step::Picture) return fail(decodeError.empty() ? "no picture in it" : decodeError);
            // The picture waits in `frame`, and next() hands it out before decoding again.
            primed = true;
            width = frame->width;
            height = frame->height;
        }
        // For example, 40000x10 fails on the side limit even though its area is small.
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
            int64_t(width) * height > options.largestPicture)
            return fail("its pictures of " + std::to_string(width) + "x" + std::to_string(height) +
                        " pixels are not supported");
        // Read once here. The accessors return these copies.
        streamInterval = interval();
        streamFrames = countFrames();
        streamDuration = length();
        streamNative = nativeFormat();
        streamCodec = codec->codec ? codec->codec->name : "";
        return true;
    }

    std::chrono::microseconds length() const {
        const AVStream* st = format->streams[stream];
        // Prefers the stream's duration in its time base, then the container's in AV_TIME_BASE
        // units, and gives 0 when neither is known.
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            return std::chrono::microseconds(av_rescale_q(st->duration, timeBase, AVRational{1, 1000000}));
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            return std::chrono::microseconds(
                av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, 1000000}));
        return {};
    }

    int64_t countFrames() const {
        const AVStream* st = format->streams[stream];
        if (st->nb_frames > 0) return st->nb_frames;
        const uint32_t step = interval();
        const auto total = length();
        if (step == 0 || total.count() <= 0) return -1;
        // Estimated from length and interval, rounded: 10020000 µs at 40000 µs gives (10020000 +
        // 20000) / 40000 = 251. The result is -1 when either is unknown.
        return std::max<int64_t>(1, (total.count() + step / 2) / step);
    }

    NativePixelFormat nativeFormat() const {
        // Only MJPEG, H.264 and raw video map to a native format. For raw video the pixel layout
        // decides.
        switch (codec->codec_id) {
        case AV_CODEC_ID_MJPEG: return NativePixelFormat::Mjpeg;
        case AV_CODEC_ID_H264: return NativePixelFormat::H264;
        case AV_CODEC_ID_RAWVIDEO: break;
        default: return NativePixelFormat::Other;
        }
        switch (codec->pix_fmt) {
        case AV_PIX_FMT_GRAY8: return NativePixelFormat::Grey8;
        case AV_PIX_FMT_BGR24: return NativePixelFormat::Bgr24;
        case AV_PIX_FMT_RGB24: return NativePixelFormat::Rgb24;
        case AV_PIX_FMT_YUYV422: return NativePixelFormat::Yuyv;
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_NV12: return NativePixelFormat::Yuv420;
        default: return NativePixelFormat::Other;
        }
    }

    // The look-ahead thread's loop.
    void readAhead() {
        const std::size_t depth = std::size_t(options.lookAhead);
        for (;;) {
            {
                std::unique_lock lock(aheadMutex);
                // Sleeps while `depth` results are queued, and wakes when one is taken or on quit.
                aheadWake.wait(lock, [&] { return quit || ahead.size() < depth; });
                if (quit) {
                    running = false;
                    return;
                }
            }
            Ahead item;
            // Runs without the lock: while the thread runs, only it touches the decoder, and the
            // caller only touches the queue.
            item.step = decode();
            if (item.step == Step::Picture) {
                item.picture = av_frame_alloc();
                if (item.picture) {
                    // Moving the picture out leaves `frame` empty for the next decode().
                    av_frame_move_ref(item.picture, frame);
                    item.time = decodedTime;
                } else {
                    item.step = Step::Error;
                    item.error = "out of memory";
                }
            } else if (item.step == Step::Error) {
                item.error = decodeError;
            }
            const bool last = item.step != Step::Picture;
            {
                std::lock_guard lock(aheadMutex);
                ahead.push_back(std::move(item));
                // After End or Error the thread stops, and running is cleared under the lock so
                // takeAhead starts a new one when needed.
                if (last) running = false;
            }
            aheadWake.notify_all();
            if (last) return;
        }
    }

    void startAhead() {
        // An earlier worker that ended by itself is joined before its std::thread is replaced,
        // because assigning to a joinable thread would terminate the program.
        if (worker.joinable()) worker.join();
        {
            std::lock_guard lock(aheadMutex);
            quit = false;
            running = true;
        }
        worker = std::thread([this] { readAhead(); });
    }

    // Ends the look-ahead and gives up what it decoded.
    void stopAhead() {
        {
            std::lock_guard lock(aheadMutex);
            quit = true;
        }
        aheadWake.notify_all();
        if (worker.joinable()) worker.join();
        std::lock_guard lock(aheadMutex);
        // Pictures decoded but never taken are freed here.
        for (Ahead& item : ahead) av_frame_free(&item.picture);
        ahead.clear();
        // Cleared again so a later startAhead can run.
        quit = false;
        running = false;
    }

    // The next step of the look-ahead, waiting for it when none is ready.
    Ahead takeAhead() {
        std::unique_lock lock(aheadMutex);
        // Nothing is queued and no thread runs, either because none was started yet or because the
        // last one ended.
        if (ahead.empty() && !running) {
            lock.unlock();
            startAhead();
            lock.lock();
        }
        aheadWake.wait(lock, [&] { return !ahead.empty(); });
        Ahead item = std::move(ahead.front());
        ahead.pop_front();
        lock.unlock();
        // Wakes the worker, which may be waiting for room in the queue.
        aheadWake.notify_all();
        return item;
    }

    bool interruptedNow() const { return options.interrupted && options.interrupted(); }

    std::chrono::microseconds timeOf(const AVFrame* f) {
        // Prefers the best-effort timestamp, then pts.
        int64_t pts = f->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = f->pts;
        if (pts == AV_NOPTS_VALUE) {
            // Pictures without times follow the last one at the stream's rate.
            const uint32_t step = streamInterval ? streamInterval : interval();
            // The first untimed picture is at 0. Later ones follow at the stream's interval, or at
            // 40000 µs when it is unknown: after 80000 µs comes 120000 µs.
            return lastTime.count() < 0 ? std::chrono::microseconds(0)
                                        : lastTime + std::chrono::microseconds(step ? step : 40000);
        }
        return std::chrono::microseconds(av_rescale_q(pts - startPts, timeBase, AVRational{1, 1000000}));
    }

    // While open, streamInterval holds this.
    uint32_t interval() const {
        if (!format || stream < 0) return 0;
        const AVStream* st = format->streams[stream];
        // Prefers the average frame rate, then r_frame_rate.
        AVRational rate = st->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) return 0;
        // 30000/1001 frames a second gives 33366.7, rounded to 33367 µs.
        const double us = 1e6 * double(rate.den) / double(rate.num);
        // The negated test also turns down NaN. Intervals over an hour (3.6e9 µs) count as
        // unknown.
        if (!(us >= 1.0) || us > 3.6e9) return 0;
        return uint32_t(std::lround(us));
    }

    // Pulls a picture from the decoder first and feeds it packets only when it asks for more
    // (EAGAIN). The counter counts failures in a row and gives up after kMaxBadPackets.
    Step decode() {
        int badPackets = 0;
        for (;;) {
            int r = avcodec_receive_frame(codec, frame);
            if (r == 0) {
                const auto t = timeOf(frame);
                lastTime = t;
                // Pictures before the seek target are decoded but dropped. The first one kept
                // clears skipBefore, so later pictures all pass.
                if (t.count() < skipBefore) continue;
                skipBefore = std::numeric_limits<int64_t>::min();
                decodedTime = t;
                return Step::Picture;
            }
            if (r == AVERROR_EOF) return Step::End;
            if (r != AVERROR(EAGAIN)) {
                // A picture the decoder could not finish: go on with the next.
                if (++badPackets > kMaxBadPackets) return setError("its video cannot be decoded: " + avError(r));
                continue;
            }
            if (draining) return Step::End;
            r = av_read_frame(format, packet);
            if (r < 0) {
                if (interruptedNow()) return setError("interrupted");
                // A read error short of the end is retried. Real end of input starts draining
                // instead.
                if (r != AVERROR_EOF && !(format->pb && avio_feof(format->pb))) {
                    if (++badPackets > kMaxBadPackets) return setError("cannot read it: " + avError(r));
                    continue;
                }
                draining = true;
                // The null packet flushes the pictures the decoder still holds, and AVERROR_EOF
                // follows once they are out.
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            // Packets of other streams, such as audio, are dropped.
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            r = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            if (r < 0 && r != AVERROR(EAGAIN)) {
                if (++badPackets > kMaxBadPackets) return setError("its video cannot be decoded: " + avError(r));
            } else if (r >= 0) {
                badPackets = 0;
            }
        }
    }

    Step setError(std::string text) {
        decodeError = std::move(text);
        return Step::Error;
    }
};

MediaDecoder::MediaDecoder() : mImpl(std::make_unique<Impl>()) {}

MediaDecoder::~MediaDecoder() { mImpl->release(); }

bool MediaDecoder::open(const std::string& url, const Options& options) {
    Impl& d = *mImpl;
    // Also stops a running look-ahead and frees the previous stream.
    d.release();
    d.error.clear();
    d.url = url;
    d.options = options;
    // Reset here because release() leaves the timing state alone.
    d.lastTime = std::chrono::microseconds(-1);
    d.skipBefore = std::numeric_limits<int64_t>::min();
    d.format = avformat_alloc_context();
    if (!d.format) return d.fail("out of memory");
    return d.openFormat(url.c_str());
}

bool MediaDecoder::openMemory(std::span<const uint8_t> bytes, const Options& options) {
    Impl& d = *mImpl;
    d.release();
    d.error.clear();
    d.url.clear();
    d.options = options;
    d.lastTime = std::chrono::microseconds(-1);
    d.skipBefore = std::numeric_limits<int64_t>::min();
    // Only a span is kept: the caller's bytes must stay alive and unchanged while the decoder is
    // open.
    d.memory = std::make_unique<MemoryInput>();
    d.memory->bytes = bytes;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer) return d.fail("out of memory");
    d.io =
        avio_alloc_context(buffer, kIoBufferBytes, 0, d.memory.get(), &MemoryInput::read, nullptr, &MemoryInput::seek);
    if (!d.io) {
        av_free(buffer);
        return d.fail("out of memory");
    }
    d.format = avformat_alloc_context();
    if (!d.format) return d.fail("out of memory");
    d.format->pb = d.io;
    // Marks the I/O as the caller's, so avformat_close_input leaves it for release() to free.
    d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The name is empty because all data come through pb.
    return d.openFormat("");
}

void MediaDecoder::close() { mImpl->release(); }

bool MediaDecoder::isOpen() const { return mImpl->codec != nullptr; }

const std::string& MediaDecoder::errorText() const { return mImpl->error; }

int32_t MediaDecoder::width() const { return mImpl->width; }

int32_t MediaDecoder::height() const { return mImpl->height; }

uint32_t MediaDecoder::microSecPerFrame() const { return isOpen() ? mImpl->streamInterval : 0; }

int64_t MediaDecoder::frameCount() const { return isOpen() ? mImpl->streamFrames : -1; }

std::chrono::microseconds MediaDecoder::duration() const {
    return isOpen() ? mImpl->streamDuration : std::chrono::microseconds{};
}

NativePixelFormat MediaDecoder::native() const { return isOpen() ? mImpl->streamNative : NativePixelFormat::Other; }

std::string MediaDecoder::codecName() const { return isOpen() ? mImpl->streamCodec : std::string(); }

MediaDecoder::Step MediaDecoder::next() {
    Impl& d = *mImpl;
    if (!d.codec) {
        if (d.error.empty()) d.error = "not open";
        return Step::Error;
    }
    // A picture decoded while opening is handed out first, without decoding.
    if (d.primed) {
        d.primed = false;
        av_frame_unref(d.current);
        av_frame_move_ref(d.current, d.frame);
        d.time = d.decodedTime;
        return Step::Picture;
    }
    if (d.options.lookAhead <= 0) {
        const Step s = d.decode();
        if (s == Step::Picture) {
            // The previous picture in `current` is released before the new one is moved in.
            av_frame_unref(d.current);
            av_frame_move_ref(d.current, d.frame);
            d.time = d.decodedTime;
        } else if (s == Step::Error) {
            d.error = d.decodeError;
        }
        return s;
    }
    // Blocks until the look-ahead has a result, starting the thread if needed.
    Impl::Ahead item = d.takeAhead();
    if (item.step == Step::Picture) {
        av_frame_unref(d.current);
        av_frame_move_ref(d.current, item.picture);
        // Frees only the now empty shell of the handed-over picture.
        av_frame_free(&item.picture);
        d.time = item.time;
    } else if (item.step == Step::Error) {
        d.error = item.error;
    }
    return item.step;
}

std::chrono::microseconds MediaDecoder::timestamp() const { return mImpl->time; }

bool MediaDecoder::seek(std::chrono::microseconds time) {
    Impl& d = *mImpl;
    if (!d.codec) return false;
    // The worker owns the demuxer and decoder, so it must stop before seeking. Its queued pictures
    // are discarded.
    d.stopAhead();
    d.primed = false;
    // For example, 2000000 µs in a 1/90000 time base gives startPts + 180000.
    const int64_t target = d.startPts + av_rescale_q(time.count(), AVRational{1, 1000000}, d.timeBase);
    // Lands on a key frame at or before the target. skipBefore then drops the pictures up to the
    // target.
    int r = av_seek_frame(d.format, d.stream, target, AVSEEK_FLAG_BACKWARD);
    if (r < 0 && !d.url.empty()) {
        // A stream without an index: start again from the beginning and
        // decode up to the time.
        const std::string url = d.url;
        const Options options = d.options;
        // Reopening resets skipBefore and lastTime. The steps below set them for the target.
        if (!open(url, options)) return false;
        d.primed = false;
        r = 0;
    } else if (r < 0) {
        // Memory input cannot be reopened, so it goes back to the stream's start and decodes
        // forward from there.
        r = av_seek_frame(d.format, d.stream, d.startPts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        if (r < 0) return false;
    }
    // Drops pictures buffered from before the seek.
    avcodec_flush_buffers(d.codec);
    d.draining = false;
    d.lastTime = std::chrono::microseconds(-1);
    // Half a frame early, so a picture whose time is rounded a little below
    // the asked one still counts.
    const int64_t half = d.interval() / 2;
    // At 40000 µs per frame, a seek to 1000000 µs keeps pictures from 980000 µs on. With an
    // unknown interval, nothing before the exact time is kept.
    d.skipBefore = time.count() - half;
    return true;
}

// Scales `current` to width x height as BGR24 or grey and writes it bottom row first into dst,
// which must hold height rows of the DIB row size.
bool MediaDecoder::convert(uint8_t* dst, int32_t width, int32_t height, int32_t bitsPerPixel) {
    Impl& d = *mImpl;
    const AVFrame* f = d.current;
    if (!f || !dst || f->width <= 0 || f->height <= 0 || width <= 0 || height <= 0 || !f->data[0]) return false;
    if (bitsPerPixel != 24 && bitsPerPixel != 8) return false;
    // The range starts from the frame and is forced to full for the yuvj formats.
    bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = plainForm(static_cast<AVPixelFormat>(f->format), fullRange);
    if (!sws_isSupportedInput(source)) {
        const char* name = av_get_pix_fmt_name(source);
        d.error = std::string("its pixel format ") + (name ? name : "?") + " cannot be converted";
        return false;
    }
    const AVPixelFormat target = bitsPerPixel == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_GRAY8;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
    // Grey sources have one component and are never treated as YUV.
    const bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
    const bool details = yuv && (fullRange || f->colorspace != AVCOL_SPC_UNSPECIFIED);
    const std::array<int64_t, 9> key = {
        f->width,        f->height,         int64_t(source),       width, height, int64_t(target),
        details ? 1 : 0, fullRange ? 1 : 0, int64_t(f->colorspace)};
    // Any change in the key rebuilds the context.
    if (!d.sws || key != d.swsKey) {
        sws_freeContext(d.sws);
        // Rows are converted in slices on a thread per processor.
        d.sws = sws_alloc_context();
        if (d.sws) {
            av_opt_set_int(d.sws, "srcw", f->width, 0);
            av_opt_set_int(d.sws, "srch", f->height, 0);
            av_opt_set_pixel_fmt(d.sws, "src_format", source, 0);
            av_opt_set_int(d.sws, "dstw", width, 0);
            av_opt_set_int(d.sws, "dsth", height, 0);
            av_opt_set_pixel_fmt(d.sws, "dst_format", target, 0);
            av_opt_set_int(d.sws, "sws_flags", SWS_BICUBIC, 0);
            av_opt_set_int(d.sws, "threads", d.options.convertThreads, 0);
            if (sws_init_context(d.sws, nullptr, nullptr) < 0) {
                sws_freeContext(d.sws);
                d.sws = nullptr;
            }
        }
        // Cleared until setup succeeds, so a failed setup is tried again on the next call.
        d.swsKey = {};
        if (!d.sws) {
            d.error = "cannot convert its pictures";
            return false;
        }
        if (details) {
            const int space = f->colorspace != AVCOL_SPC_UNSPECIFIED ? int(f->colorspace) : SWS_CS_DEFAULT;
            // Source coefficients come from the frame's colour space and its range. BGR24 output
            // is full range, and grey output keeps the source's range. Brightness is 0, and
            // contrast and saturation are 1<<16, which is 1.0 in swscale's 16.16 fixed point.
            sws_setColorspaceDetails(d.sws, sws_getCoefficients(space), fullRange ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT),
                                     bitsPerPixel == 24 ? 1
                                     : fullRange        ? 1
                                                        : 0,
                                     0, 1 << 16, 1 << 16);
        }
        d.swsKey = key;
    }
    // libswscale may write past the end of a row (whole vector registers of
    // pixels). Rows of a whole number of 32 pixels end where such a register
    // ends and have no padding: libswscale writes them straight into place,
    // bottom row first through a negative stride. Other rows are converted
    // into a padded picture of its own and copied into place.
    const int tight = width * (bitsPerPixel / 8);
    const std::size_t rowBytes = std::size_t(tyr::dibRowBytes(width, bitsPerPixel));
    // The picture is written in place only when the width is a multiple of 32 and the tight row
    // size equals the DIB row size. At 100 pixels of 24 bits the picture goes through scratch.
    const bool inPlace = width % 32 == 0 && std::size_t(tight) == rowBytes;
    uint8_t* base = nullptr;
    int stride = 0;
    if (inPlace) {
        // base is the last DIB row. The negative stride makes the top source row land at the
        // bottom.
        base = dst + (std::size_t(height) - 1) * rowBytes;
        stride = -int(rowBytes);
    } else {
        // Rounds up to 64 bytes and adds 64 bytes of room: a 300-byte row gets a stride of 320 +
        // 64 = 384.
        stride = (tight + 63) / 64 * 64 + 64;
        const std::size_t need = std::size_t(stride) * std::size_t(height) + 64;
        if (d.scratch.size() < need) d.scratch.assign(need, 0);
        // Moves base forward to the next 64-byte boundary inside scratch. The extra 64 bytes in
        // `need` cover that shift.
        base = d.scratch.data() + (64 - reinterpret_cast<uintptr_t>(d.scratch.data()) % 64) % 64;
        if (std::size_t(base - d.scratch.data()) + std::size_t(stride) * std::size_t(height) > d.scratch.size()) {
            d.scratch.assign(need + 64, 0);
            base = d.scratch.data() + (64 - reinterpret_cast<uintptr_t>(d.scratch.data()) % 64) % 64;
        }
    }
    if (!d.converted) d.converted = av_frame_alloc();
    if (!d.converted) {
        d.error = "out of memory";
        return false;
    }
    av_frame_unref(d.converted);
    d.converted->format = target;
    d.converted->width = width;
    d.converted->height = height;
    d.converted->data[0] = base;
    d.converted->linesize[0] = stride;
    // A reference that frees nothing: libswscale writes into `dst` or
    // `scratch` instead of a picture of its own.
    d.converted->buf[0] = av_buffer_create(
        inPlace ? dst : base, std::size_t(std::abs(stride)) * std::size_t(height), [](void*, uint8_t*) {}, nullptr, 0);
    if (!d.converted->buf[0]) {
        d.error = "out of memory";
        return false;
    }
    // Scales the whole picture into the area the converted frame describes.
    const int r = sws_scale_frame(d.sws, d.converted, f);
    // Drops the non-owning reference. The pixels stay in dst or scratch.
    av_frame_unref(d.converted);
    if (r < 0) {
        d.error = "cannot convert its pictures: " + avError(r);
        return false;
    }
    if (inPlace) return true;
    // Copies the scratch rows, top first, into dst from its last row up. Only `tight` bytes go
    // into each row, and the padding in dst is not written.
    for (int y = 0; y < height; ++y)
        std::memcpy(dst + std::size_t(height - 1 - y) * rowBytes, base + std::size_t(y) * std::size_t(stride),
                    std::size_t(tight));
    return true;
}

} // namespace tyrCamControls
