#include "capture/core/FormatMuxer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "capture/core/AviMuxer.h"
#include "capture/core/Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace tyrCamControls::core {

namespace {

std::string avError(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

struct FormatContextDeleter {
    void operator()(AVFormatContext* context) const {
        if (context) {
            if (context->pb) avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }
};

AVCodecID codecId(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::Raw: return AV_CODEC_ID_RAWVIDEO;
    case VideoCodec::MJPEG: return AV_CODEC_ID_MJPEG;
    case VideoCodec::FFV1: return AV_CODEC_ID_FFV1;
    case VideoCodec::H264: return AV_CODEC_ID_H264;
    }
    return AV_CODEC_ID_NONE;
}

} // namespace

std::unique_ptr<Muxer> Muxer::forFile(const std::string& path, VideoCodec codec, std::string& error) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const char* format = extension == ".mkv" ? "matroska" : extension == ".mp4" ? "mp4" : "avi";
    const char* container = extension == ".mkv" ? "MKV" : extension == ".mp4" ? "MP4" : "AVI";
    // Raw frames are always an AVI file, whatever its name, as they always were.
    if (codec == VideoCodec::Raw) return std::make_unique<AviMuxer>();
    const AVOutputFormat* output = av_guess_format(format, nullptr, nullptr);
    if (!output) {
        error = std::string("this machine's libavformat cannot write ") + container + " files";
        return nullptr;
    }
    if (avformat_query_codec(output, codecId(codec), FF_COMPLIANCE_NORMAL) != 1) {
        error = std::string("an ") + container + " file cannot hold " + videoCodecName(codec) + " video";
        return nullptr;
    }
    return std::make_unique<FormatMuxer>(format);
}

struct FormatMuxer::Impl {
    std::string format;
    std::string path;
    std::unique_ptr<AVFormatContext, FormatContextDeleter> context;
    AVStream* stream = nullptr;
    AVRational timeBase{1, 1000};
    bool failed = false;
    int64_t lastGoodOffset = 0;
};

FormatMuxer::FormatMuxer(std::string format) : mImpl(std::make_unique<Impl>()) { mImpl->format = std::move(format); }

FormatMuxer::~FormatMuxer() { finish(); }

bool FormatMuxer::wantsGlobalHeader() const {
    const AVOutputFormat* output = av_guess_format(mImpl->format.c_str(), nullptr, nullptr);
    return output && (output->flags & AVFMT_GLOBALHEADER);
}

bool FormatMuxer::open(const std::string& path, const Encoder& encoder) {
    Impl& d = *mImpl;
    if (path.empty()) {
        mError = "no file name";
        return false;
    }
    d.path = path;
    d.timeBase = encoder.timeBase();
    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, d.format.c_str(), path.c_str());
    d.context.reset(raw);
    if (rc < 0 || !raw) {
        mError = "cannot create the " + d.format + " muxer: " + avError(rc);
        d.context.reset();
        return false;
    }
    d.stream = avformat_new_stream(raw, nullptr);
    if (!d.stream) {
        mError = "cannot create the video stream";
        d.context.reset();
        return false;
    }
    avcodec_parameters_copy(d.stream->codecpar, encoder.parameters());
    d.stream->codecpar->codec_tag = 0;
    d.stream->time_base = d.timeBase;
    d.stream->avg_frame_rate = av_inv_q(d.timeBase);
    d.stream->r_frame_rate = d.stream->avg_frame_rate;

    rc = avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        mError = "cannot open " + path + ": " + avError(rc);
        d.context.reset();
        return false;
    }
    AVDictionary* options = nullptr;
    if (d.format == "mp4") {
        // Fragments from key frame to key frame, each complete on the disk.
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    } else if (d.format == "matroska") {
        // Clusters of about a second, each written whole when it closes.
        av_dict_set(&options, "cluster_time_limit", "1000", 0);
        av_dict_set(&options, "cluster_size_limit", "4194304", 0);
    }
    rc = avformat_write_header(raw, &options);
    av_dict_free(&options);
    if (rc >= 0) {
        avio_flush(raw->pb);
        if (raw->pb->error < 0) rc = raw->pb->error;
    }
    if (rc < 0) {
        mError = "cannot write the file header: " + avError(rc);
        d.context.reset();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    d.lastGoodOffset = avio_tell(raw->pb);
    return true;
}

bool FormatMuxer::write(AVPacket& packet) {
    Impl& d = *mImpl;
    if (!d.context || d.failed) return false;
    packet.stream_index = d.stream->index;
    av_packet_rescale_ts(&packet, d.timeBase, d.stream->time_base);
    int rc = av_write_frame(d.context.get(), &packet);
    if (rc >= 0) {
        avio_flush(d.context->pb);
        if (d.context->pb->error < 0) rc = d.context->pb->error;
    }
    if (rc < 0) {
        d.failed = true;
        fail("writing a frame failed: " + avError(rc), rc);
        return false;
    }
    d.lastGoodOffset = avio_tell(d.context->pb);
    return true;
}

bool FormatMuxer::finish() {
    Impl& d = *mImpl;
    if (!d.context) return false;
    bool ok = !d.failed;
    if (ok) {
        const int rc = av_write_trailer(d.context.get());
        if (rc >= 0) avio_flush(d.context->pb);
        if (rc < 0 || d.context->pb->error < 0) {
            const int code = rc < 0 ? rc : d.context->pb->error;
            fail("completing the file failed: " + avError(code), code);
            d.failed = true;
            ok = false;
        }
    }
    const int64_t goodEnd = d.lastGoodOffset;
    d.context.reset(); // closes the file
    if (!ok) {
        // Cut back to the last cluster, fragment or chunk written whole.
        std::error_code ignored;
        std::filesystem::resize_file(d.path, uint64_t(goodEnd), ignored);
        if (d.format == "avi") AviMuxer::repairTruncated(d.path);
    }
    return ok;
}

} // namespace tyrCamControls::core
