/*
 * Writes one video stream of an Encoder's packets into a libavformat container, flushing the file
 * after the header and after each packet and checking the I/O error each time. open() builds the
 * context, copies the encoder's parameters, opens the file and writes the header with the options
 * addHeaderOptions() gives. write() rescales each packet from the encoder's ticks to the stream's
 * time base, lets preparePacket() adjust it, and records the file offset reached. finish(), which
 * the destructor also runs, writes the trailer and closes the file. A failure sets a flag that
 * stops later writes and makes finish() cut the file back.
 */
#include "capture/core/FormatMuxer.h"

#include <filesystem>

#include "capture/core/AviMuxer.h"
#include "capture/core/Encoder.h"
#include "capture/core/LibavError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace tyrCamControls::core {

namespace {

struct FormatContextDeleter {
    // An output context does not close its own I/O, so the file is closed before the context is
    // freed. A context whose file never opened has no pb.
    void operator()(AVFormatContext* context) const {
        if (context) {
            if (context->pb) avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }
};

} // namespace

struct FormatMuxer::Impl {
    std::string format;
    std::string path;
    std::unique_ptr<AVFormatContext, FormatContextDeleter> context;
    AVStream* stream = nullptr;
    // The encoder's time base, kept because the stream's own time base may differ once the header
    // is written.
    AVRational timeBase{1, 1000};
    // Set by a failed packet or trailer write. After that, write() refuses every packet and
    // finish() truncates the file.
    bool failed = false;
    // The file offset just after the header, or after the last packet that was written and flushed
    // whole.
    int64_t lastGoodOffset = 0;

    bool avi() const { return format == "avi"; }
};

FormatMuxer::FormatMuxer(std::string format) : mImpl(std::make_unique<Impl>()) { mImpl->format = std::move(format); }

FormatMuxer::~FormatMuxer() { finish(); }

bool FormatMuxer::wantsGlobalHeader() const {
    // False for a format name that libavformat does not know.
    const AVOutputFormat* output = av_guess_format(mImpl->format.c_str(), nullptr, nullptr);
    return output && (output->flags & AVFMT_GLOBALHEADER);
}

void FormatMuxer::addHeaderOptions(AVDictionary** options) const {
    if (mImpl->format == "mp4") {
        // Fragments from key frame to key frame, each complete on the disk.
        av_dict_set(options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    } else if (mImpl->format == "matroska") {
        // Clusters of about a second, each written whole when it closes.
        av_dict_set(options, "cluster_time_limit", "1000", 0);
        // A cluster also closes at 4 MiB, whichever limit comes first.
        av_dict_set(options, "cluster_size_limit", "4194304", 0);
    }
}

// By default packets pass unchanged.
void FormatMuxer::preparePacket(AVPacket&) {}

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
        mError = "cannot create the " + (d.avi() ? std::string("AVI") : d.format) + " muxer: " + libavErrorText(rc);
        d.context.reset();
        return false;
    }
    d.stream = avformat_new_stream(raw, nullptr);
    if (!d.stream) {
        mError = "cannot create the video stream";
        d.context.reset();
        return false;
    }
    // The encoder's parameters, extradata included, describe the stream.
    avcodec_parameters_copy(d.stream->codecpar, encoder.parameters());
    d.stream->codecpar->codec_tag = 0; // the container's own tag for the codec
    d.stream->time_base = d.timeBase;
    d.stream->avg_frame_rate = av_inv_q(d.timeBase);
    d.stream->r_frame_rate = d.stream->avg_frame_rate;

    rc = avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        mError = "cannot open " + path + ": " + libavErrorText(rc);
        d.context.reset();
        return false;
    }
    AVDictionary* options = nullptr;
    addHeaderOptions(&options);
    rc = avformat_write_header(raw, &options);
    av_dict_free(&options);
    if (rc >= 0) {
        avio_flush(raw->pb);
        // A write error may only show once the buffer reaches the file, hence the flush before
        // pb->error is checked.
        if (raw->pb->error < 0) rc = raw->pb->error;
    }
    if (rc < 0) {
        mError = std::string(d.avi() ? "cannot write the AVI header: " : "cannot write the file header: ") +
                 libavErrorText(rc);
        d.context.reset();
        std::error_code ignored;
        // A file without a complete header is removed.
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
    // avformat_write_header may have changed the stream's time base. With Matroska's 1/1000, pts
    // 25 at 40000/1000000 becomes 1000.
    av_packet_rescale_ts(&packet, d.timeBase, d.stream->time_base);
    // Called after the rescaling, so an override sees the stream's index and time base.
    preparePacket(packet);
    int rc = av_write_frame(d.context.get(), &packet);
    if (rc >= 0) {
        avio_flush(d.context->pb);
        if (d.context->pb->error < 0) rc = d.context->pb->error;
    }
    if (rc < 0) {
        d.failed = true;
        fail("writing a frame failed: " + libavErrorText(rc), rc);
        return false;
    }
    d.lastGoodOffset = avio_tell(d.context->pb);
    return true;
}

bool FormatMuxer::finish() {
    Impl& d = *mImpl;
    // Nothing is open, or finish() has already run, so a second call such as the destructor's
    // returns false.
    if (!d.context) return false;
    bool ok = !d.failed;
    if (ok) {
        const int rc = av_write_trailer(d.context.get());
        if (rc >= 0) avio_flush(d.context->pb);
        if (rc < 0 || d.context->pb->error < 0) {
            const int code = rc < 0 ? rc : d.context->pb->error;
            fail(std::string(d.avi() ? "writing the AVI index failed: " : "completing the file failed: ") +
                     libavErrorText(code),
                 code);
            d.failed = true;
            ok = false;
        }
    }
    const int64_t goodEnd = d.lastGoodOffset;
    d.context.reset(); // closes the file
    if (!ok) {
        // Whatever follows the last packet written whole (a cluster, a
        // fragment, a chunk) is a torn write; dropping it also gives back the
        // space a full disk needs for the repair.
        std::error_code ignored;
        std::filesystem::resize_file(d.path, uint64_t(goodEnd), ignored);
        if (d.avi()) AviMuxer::repairTruncated(d.path);
    }
    return ok;
}

} // namespace tyrCamControls::core
