#pragma once
// Turns DIB frames (bottom-up rows padded to 4 bytes; 24-bit BGR, or 8-bit
// indexes into a colour table) into packets of one codec through libavcodec.
// Raw frames pass as they are, without a copy: their packet holds a reference
// to the frame until the muxer is done with it. The other codecs get the frame converted by
// libswscale into a layout they take: an 8-bit grey frame stays grey where
// the codec stores grey, any other 8-bit frame is expanded to colour.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tyr/BitmapInfo.h>
#include <tyr/Frame.h>

#include "capture/core/EncodedPacket.h"
#include "capture/core/VideoCodec.h"

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/rational.h>
}

namespace tyrCamControls::core {

class Encoder {
public:
    struct Settings {
        VideoCodec codec = VideoCodec::Raw;
        int32_t width = 0;
        int32_t height = 0;
        int32_t bitsPerPixel = 24;         // 8 or 24
        std::vector<tyr::RGBQUAD> palette; // the colour table of an 8-bit format
        uint32_t microSecPerFrame = 66667; // the time base: one tick a frame interval
        bool globalHeader = false;         // the container wants the codec's headers once, up front
        int threads = 1;
    };

    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // An encoder ready for frames; null with `error` set when the format is
    // not a valid frame or this machine's libavcodec lacks the codec.
    static std::unique_ptr<Encoder> create(const Settings& settings, std::string& error);

    const Settings& settings() const;
    std::size_t frameBytes() const;
    // Ticks of microSecPerFrame.
    AVRational timeBase() const;
    // What a muxer needs to describe the stream (codec, size, layout, headers).
    const AVCodecParameters* parameters() const;

    // Encodes the frame of slot `pts` (in frame intervals): the first
    // frameBytes() of its bytes, which must be at least that many. Its packets,
    // if the codec has any ready yet, are appended to `out`; a raw packet keeps
    // the frame alive instead of copying its bytes. `key` asks for a key frame.
    bool encode(const std::shared_ptr<const Frame>& frame, int64_t pts, std::vector<PacketPtr>& out, bool key = false);
    // The packets the codec still holds back.
    bool flush(std::vector<PacketPtr>& out);
    std::string errorText() const;

private:
    Encoder();
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace tyrCamControls::core
