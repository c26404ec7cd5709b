/*
 * Builds, for one frame size and codec, either a raw-video stream description or an opened
 * libavcodec encoder with a reusable picture and a libswscale converter, then turns each frame
 * into packets. create() checks the format, picks the codec's pixel layout and fills the
 * parameters a muxer copies; a context left null marks the raw path. encode() either wraps the
 * frame's own bytes in a packet, or converts the frame into the picture, sends it and drains the
 * ready packets through Impl::receive. flush() signals the end of the stream and drains the rest.
 * Failures leave their text where errorText() reads it.
 */
#include "capture/core/Encoder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "capture/core/LibavError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tyrCamControls::core {

namespace {

// Deleters for the libav objects Impl owns, so that each is freed by its own library call
// whichever way create() returns.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ParametersDeleter {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Frees a raw packet's buffer: lets go of the frame it borrowed.
void releaseFrame(void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<const Frame>*>(opaque); }

// True when the table maps each index to its own grey level, e.g. entry 7 is {7,7,7}. An empty
// table counts as grey and a table of 1 to 255 entries does not; only the first 256 entries are
// checked.
bool isIdentityGrey(const std::vector<tyr::RGBQUAD>& palette) {
    if (palette.size() < 256) return palette.empty();
    for (std::size_t i = 0; i < 256; ++i)
        if (palette[i].rgbBlue != i || palette[i].rgbGreen != i || palette[i].rgbRed != i) return false;
    return true;
}

} // namespace

struct Encoder::Impl {
    Settings settings;
    // The stride from tyr::dibRowBytes; frameBytes is that times the height, the least a frame
    // must hold.
    std::size_t rowBytes = 0;
    std::size_t frameBytes = 0;
    // One tick per frame interval, in microseconds; create() replaces this default with the
    // settings' interval.
    AVRational timeBase{66667, 1000000};
    std::unique_ptr<AVCodecParameters, ParametersDeleter> parameters;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context; // null for raw frames
    // The one target picture that encode() converts each frame into, kept from frame to frame.
    std::unique_ptr<AVFrame, FrameDeleter> picture;
    std::unique_ptr<SwsContext, SwsDeleter> scaler;
    AVPixelFormat sourceFormat = AV_PIX_FMT_BGR24;
    // The colour table in libswscale's PAL8 layout, filled by create() only for a non-grey 8-bit
    // source.
    std::array<uint32_t, 256> palette{};
    std::string error;

    // Drains every packet the codec has ready. EAGAIN (it needs more input) and EOF (fully
    // flushed) both end the loop with success; any other error stops it, and packets already taken
    // stay in `out`.
    bool receive(std::vector<PacketPtr>& out) {
        for (;;) {
            PacketPtr packet(av_packet_alloc());
            if (!packet) {
                error = "out of memory";
                return false;
            }
            const int rc = avcodec_receive_packet(context.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) {
                error = "encoding failed: " + libavErrorText(rc);
                return false;
            }
            // A packet with no duration gets one tick, that is one frame interval.
            if (packet->duration <= 0) packet->duration = 1;
            out.push_back(std::move(packet));
        }
    }
};

Encoder::Encoder() : mImpl(std::make_unique<Impl>()) {}
Encoder::~Encoder() = default;

std::unique_ptr<Encoder> Encoder::create(const Settings& settings, std::string& error) {
    // Only 8- and 24-bit frames of 1 to 32768 pixels a side are accepted.
    const bool depthOk = settings.bitsPerPixel == 8 || settings.bitsPerPixel == 24;
    if (!depthOk || settings.width <= 0 || settings.height <= 0 || settings.width > 32768 || settings.height > 32768) {
        error = "unsupported frame format";
        return nullptr;
    }
    std::unique_ptr<Encoder> encoder(new Encoder());
    Impl& d = *encoder->mImpl;
    d.settings = settings;
    d.rowBytes = std::size_t(tyr::dibRowBytes(settings.width, settings.bitsPerPixel));
    d.frameBytes = d.rowBytes * std::size_t(settings.height);
    // The interval becomes the numerator over a microsecond denominator: 40000 gives
    // 40000/1000000, so one tick is 1/25 s, and 0 falls back to 66667. The cap keeps the value
    // inside AVRational's int.
    d.timeBase = AVRational{
        int(std::min<uint32_t>(settings.microSecPerFrame ? settings.microSecPerFrame : 66667, INT32_MAX)), 1000000};
    d.parameters.reset(avcodec_parameters_alloc());
    if (!d.parameters) {
        error = "out of memory";
        return nullptr;
    }
    AVCodecParameters* par = d.parameters.get();
    // Grey only for an 8-bit format whose table is empty or the identity table; this chooses
    // FFV1's GRAY8 target and the GRAY8 source below.
    const bool grey = settings.bitsPerPixel == 8 && isIdentityGrey(settings.palette);

    // Raw video needs no codec context. This early return leaves it null, and that is what
    // encode() and flush() test to take the raw path.
    if (settings.codec == VideoCodec::Raw) {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->codec_tag = 0; // BI_RGB
        par->width = settings.width;
        par->height = settings.height;
        par->format = settings.bitsPerPixel == 8 ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_BGR24;
        par->bits_per_coded_sample = settings.bitsPerPixel;
        return encoder;
    }

    const char* codecName = nullptr;
    AVPixelFormat target = AV_PIX_FMT_YUV420P;
    switch (settings.codec) {
    case VideoCodec::MJPEG:
        codecName = "mjpeg";
        target = AV_PIX_FMT_YUVJ420P;
        break;
    case VideoCodec::FFV1:
        codecName = "ffv1";
        target = grey ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR0;
        break;
    case VideoCodec::H264:
        codecName = "libx264";
        target = AV_PIX_FMT_YUV420P;
        break;
    case VideoCodec::Raw: break;
    }
    if (!codecName) {
        error = "unknown codec";
        return nullptr;
    }
    // 4:2:0 chroma is stored at half width and half height, so an odd size is refused for this
    // target before any codec is looked up.
    if (target == AV_PIX_FMT_YUV420P && (settings.width % 2 || settings.height % 2)) {
        error = std::string(videoCodecName(settings.codec)) + " needs an even width and height";
        return nullptr;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName);
    if (!codec) {
        error = "this machine's libavcodec has no " + std::string(videoCodecName(settings.codec)) + " encoder (" +
                codecName + ")";
        return nullptr;
    }
    d.context.reset(avcodec_alloc_context3(codec));
    if (!d.context) {
        error = "out of memory";
        return nullptr;
    }
    AVCodecContext* c = d.context.get();
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = target;
    c->time_base = d.timeBase;
    c->framerate = av_inv_q(d.timeBase);
    c->thread_count = std::max(1, settings.threads);
    // An encoder's notes (libx264's statistics at the close, for one) are not
    // the host's business: only its warnings and errors reach the log.
    c->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
    // A key frame about every second: a recording cut short or started from a
    // ring of packets loses at most that much.
    const int perSecond = std::max(1, int(std::lround(1e6 / double(d.timeBase.num))));
    // With 40000 µs per frame, perSecond is lround(25) = 25. An interval above 2 s rounds to 0 and
    // is lifted to 1, so every frame is then a key frame.
    c->gop_size = perSecond;
    if (settings.globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (settings.codec == VideoCodec::MJPEG) {
        c->color_range = AVCOL_RANGE_JPEG;
        // With QSCALE the encoder takes each frame's own quality, which encode() copies from
        // global_quality: a fixed quantiser of 3 in lambda units.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 3;
    } else if (settings.codec == VideoCodec::FFV1) {
        // Each FFV1 slice carries a CRC, so damage to a slice can be detected when it is decoded.
        av_opt_set_int(c->priv_data, "slicecrc", 1, 0);
    } else if (settings.codec == VideoCodec::H264) {
        // A minimum interval equal to gop_size keeps key frames on the one-second grid. forced-idr
        // turns a key frame that encode() asks for into an IDR frame, from which decoding can
        // start.
        c->keyint_min = perSecond;
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        av_opt_set(c->priv_data, "crf", "23", 0);
        av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    }
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        error = "cannot open the " + std::string(videoCodecName(settings.codec)) + " encoder: " + libavErrorText(rc);
        return nullptr;
    }
    // Copied after avcodec_open2, so that the parameters carry what opening produced, such as a
    // global header's extradata.
    avcodec_parameters_from_context(par, c);

    d.picture.reset(av_frame_alloc());
    if (!d.picture) {
        error = "out of memory";
        return nullptr;
    }
    d.picture->format = target;
    d.picture->width = settings.width;
    d.picture->height = settings.height;
    // Allocates the picture's planes once, for the target layout and size; alignment 0 lets libav
    // choose it.
    if (av_frame_get_buffer(d.picture.get(), 0) < 0) {
        error = "out of memory";
        return nullptr;
    }
    if (settings.bitsPerPixel == 24) {
        d.sourceFormat = AV_PIX_FMT_BGR24;
    } else if (grey) {
        d.sourceFormat = AV_PIX_FMT_GRAY8;
    } else {
        d.sourceFormat = AV_PIX_FMT_PAL8;
        // Each entry is packed the way libswscale reads a palette: alpha in the top byte, then
        // red, green and blue.
        for (std::size_t i = 0; i < 256; ++i) {
            // Entries the format does not list are grey levels, like a grey camera's.
            const tyr::RGBQUAD q =
                i < settings.palette.size() ? settings.palette[i] : tyr::RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
            d.palette[i] = 0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
        }
    }
    // The size is the same in and out, so the context only changes the layout, e.g. BGR24 to
    // YUV420P for H.264.
    d.scaler.reset(sws_getContext(settings.width, settings.height, d.sourceFormat, settings.width, settings.height,
                                  target, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!d.scaler) {
        error = "cannot convert frames for the " + std::string(videoCodecName(settings.codec)) + " encoder";
        return nullptr;
    }
    if (target == AV_PIX_FMT_YUVJ420P) {
        // Full-range output, as JPEG pictures are.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        // Brightness 0, and contrast and saturation of 1<<16 (1.0 in 16.16 fixed point), leave the
        // picture as it is apart from the range.
        sws_setColorspaceDetails(d.scaler.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    return encoder;
}

const Encoder::Settings& Encoder::settings() const { return mImpl->settings; }

std::size_t Encoder::frameBytes() const { return mImpl->frameBytes; }

AVRational Encoder::timeBase() const { return mImpl->timeBase; }

const AVCodecParameters* Encoder::parameters() const { return mImpl->parameters.get(); }

bool Encoder::encode(const std::shared_ptr<const Frame>& frame, int64_t pts, std::vector<PacketPtr>& out, bool key) {
    Impl& d = *mImpl;
    const std::span<const uint8_t> bytes = frame ? frame->bytes() : std::span<const uint8_t>();
    // A null frame or a short one is refused before anything is touched; bytes beyond frameBytes()
    // are ignored.
    if (bytes.empty() || bytes.size() < d.frameBytes) {
        d.error = "a frame of the wrong size";
        return false;
    }
    if (!d.context) {
        // A packet's size is an int. A 24-bit frame of 32768 by 32768 has rows of at least 98304
        // bytes, which is more than INT_MAX in all.
        if (d.frameBytes > std::size_t(INT_MAX)) {
            d.error = "a frame too large for one packet";
            return false;
        }
        // A raw frame is its DIB bytes: the packet borrows them, and a reference
        // held on the heap keeps the frame alive until the last packet lets go.
        PacketPtr packet(av_packet_alloc());
        // A heap copy of the frame's reference becomes the buffer's opaque pointer. Until
        // av_buffer_create succeeds, the unique_ptr still frees it on every failing path.
        auto held = std::make_unique<std::shared_ptr<const Frame>>(frame);
        AVBufferRef* buffer = packet ? av_buffer_create(const_cast<uint8_t*>(bytes.data()), d.frameBytes, releaseFrame,
                                                        held.get(), AV_BUFFER_FLAG_READONLY)
                                     : nullptr;
        if (!buffer) {
            d.error = "out of memory";
            return false;
        }
        held.release(); // now the buffer's
        packet->buf = buffer;
        packet->data = buffer->data;
        packet->size = int(d.frameBytes);
        packet->pts = packet->dts = pts;
        packet->duration = 1;
        // Each raw frame stands alone, so each raw packet is marked as a key frame.
        packet->flags |= AV_PKT_FLAG_KEY;
        out.push_back(std::move(packet));
        return true;
    }
    AVFrame* picture = d.picture.get();
    // The codec may still hold a reference to the previous picture's buffers; this gives the
    // picture buffers of its own before they are overwritten.
    int rc = av_frame_make_writable(picture);
    if (rc < 0) {
        d.error = "out of memory";
        return false;
    }
    // Rows are stored bottom-up: start at the last and walk backwards.
    const uint8_t* source[4] = {bytes.data() + d.rowBytes * std::size_t(d.settings.height - 1), nullptr, nullptr,
                                nullptr};
    int sourceStride[4] = {-int(d.rowBytes), 0, 0, 0};
    if (d.sourceFormat == AV_PIX_FMT_PAL8) {
        // A PAL8 source's second plane is the 256-entry colour table, so its stride is not used.
        source[1] = reinterpret_cast<const uint8_t*>(d.palette.data());
        sourceStride[1] = 0;
    }
    sws_scale(d.scaler.get(), source, sourceStride, 0, d.settings.height, picture->data, picture->linesize);
    picture->pts = pts;
    picture->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // Set on every frame, because with QSCALE the MJPEG encoder takes its quantiser from the
    // picture.
    if (d.settings.codec == VideoCodec::MJPEG) picture->quality = d.context->global_quality;
    rc = avcodec_send_frame(d.context.get(), picture);
    if (rc < 0) {
        d.error = "encoding failed: " + libavErrorText(rc);
        return false;
    }
    // A codec with a delay, such as libx264, may give no packet for this frame yet; its packets
    // arrive with later frames or with flush().
    return d.receive(out);
}

bool Encoder::flush(std::vector<PacketPtr>& out) {
    Impl& d = *mImpl;
    // Raw frames are never held back, so there is nothing to drain.
    if (!d.context) return true;
    const int rc = avcodec_send_frame(d.context.get(), nullptr);
    // EOF here means the codec is already draining, so a repeated flush only collects whatever is
    // left.
    if (rc < 0 && rc != AVERROR_EOF) {
        d.error = "encoding failed: " + libavErrorText(rc);
        return false;
    }
    return d.receive(out);
}

std::string Encoder::errorText() const { return mImpl->error; }

} // namespace tyrCamControls::core
