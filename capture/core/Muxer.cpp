/*
 * Picks the muxer for a file and records the first failure a muxer reports. The extension is
 * lower-cased and picks both a libavformat format name and a container label used in messages. Raw
 * video goes straight to AviMuxer, before any format lookup. Other codecs get a FormatMuxer only
 * after libavformat confirms that it can write the container and that the container accepts the
 * codec.
 */
#include "capture/core/Muxer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "capture/core/AviMuxer.h"
#include "capture/core/FormatMuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace tyrCamControls::core {

namespace {

AVCodecID codecId(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::Raw: return AV_CODEC_ID_RAWVIDEO;
    case VideoCodec::MJPEG: return AV_CODEC_ID_MJPEG;
    case VideoCodec::FFV1: return AV_CODEC_ID_FFV1;
    case VideoCodec::H264: return AV_CODEC_ID_H264;
    }
    // A codec missing from the switch maps to AV_CODEC_ID_NONE, and avformat_query_codec then
    // judges it.
    return AV_CODEC_ID_NONE;
}

} // namespace

std::unique_ptr<Muxer> Muxer::forFile(const std::string& path, VideoCodec codec, std::string& error) {
    std::string extension = std::filesystem::path(path).extension().string();
    // Lower-casing makes "CLIP.MKV" pick Matroska just as "clip.mkv" does; the unsigned char
    // parameter keeps tolower defined for bytes above 127.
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
    // avformat_query_codec returns 1 only when the codec is known to fit; 0 and a negative
    // "unknown" both count as refusal here.
    if (avformat_query_codec(output, codecId(codec), FF_COMPLIANCE_NORMAL) != 1) {
        error = std::string("an ") + container + " file cannot hold " + videoCodecName(codec) + " video";
        return nullptr;
    }
    return std::make_unique<FormatMuxer>(format);
}

void Muxer::fail(const std::string& why, int code) {
    // Only the first failure is kept; later calls change neither the text nor diskFull, which
    // follows that first code alone.
    if (!mError.empty()) return;
    mError = why;
    mDiskFull = code == AVERROR(ENOSPC);
}

} // namespace tyrCamControls::core
