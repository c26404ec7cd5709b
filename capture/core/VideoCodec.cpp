/*
 * Maps each VideoCodec to its short lowercase name and back. The lookup lowercases the input and
 * compares it against videoCodecName() of every codec, so both directions rely on the same table
 * of names.
 */
#include "capture/core/VideoCodec.h"

#include <algorithm>
#include <cctype>

namespace tyrCamControls {

const char* videoCodecName(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::Raw: return "raw";
    case VideoCodec::MJPEG: return "mjpeg";
    case VideoCodec::FFV1: return "ffv1";
    case VideoCodec::H264: return "h264";
    }
    return "unknown";
}

std::optional<VideoCodec> videoCodecFromName(const std::string& name) {
    std::string lower = name;
    // Bytes go through unsigned char before tolower, so bytes above 127 do not pass negative
    // values to tolower.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (VideoCodec c : {VideoCodec::Raw, VideoCodec::MJPEG, VideoCodec::FFV1, VideoCodec::H264})
        if (lower == videoCodecName(c)) return c;
    return std::nullopt;
}

} // namespace tyrCamControls
