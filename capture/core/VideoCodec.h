#pragma once
// The codecs a recording can be made in.
#include <optional>
#include <string>

#include <tyr/Export.h>

namespace tyrCamControls {

/// How the frames of a recording are stored.
enum class VideoCodec {
    /// The frames as they come, uncompressed, in an AVI file whatever its name; the default.
    Raw,
    /// Each frame a JPEG picture.
    MJPEG,
    /// Lossless FFV1.
    FFV1,
    /// H.264, by libx264.
    H264,
};

/// The codec's short name: "raw", "mjpeg", "ffv1" or "h264".
TYR_EXPORT const char* videoCodecName(VideoCodec codec);
/// The codec of a short name as videoCodecName gives it (any letter case);
/// nullopt for a name of none.
TYR_EXPORT std::optional<VideoCodec> videoCodecFromName(const std::string& name);

} // namespace tyrCamControls
