#pragma once
// Puts the packets of one video stream into a file. Which muxer a file gets
// depends on its name and codec: raw DIB frames go into an AVI file with our
// own stream header (AviMuxer), everything else into the container the name
// asks for (FormatMuxer); both write through libavformat.
#include <cstdint>
#include <memory>
#include <string>

#include "capture/core/VideoCodec.h"

struct AVPacket;

namespace tyrCamControls::core {

class Encoder;

class Muxer {
public:
    virtual ~Muxer() = default;

    // The muxer for a file of this name holding this codec: raw frames go
    // into an AVI file whatever its name; other codecs into Matroska for
    // .mkv, MPEG-4 for .mp4, AVI for any other name. Null, with `error`
    // saying why, when the container cannot hold the codec.
    static std::unique_ptr<Muxer> forFile(const std::string& path, VideoCodec codec, std::string& error);

    // Whether the container wants the codec's headers once, up front; the
    // encoder must be made so.
    virtual bool wantsGlobalHeader() const = 0;
    // Creates (or truncates) the file and writes its header; false, with
    // nothing left behind, when it cannot.
    virtual bool open(const std::string& path, const Encoder& encoder) = 0;
    // Writes one packet (timestamps in the encoder's time base) and hands it
    // to the disk. False once writing has failed.
    virtual bool write(AVPacket& packet) = 0;
    // Completes the file. After a failed write the file is cut back to what
    // was written whole, so that it stays readable. True when every byte
    // reached the file.
    virtual bool finish() = 0;

    bool diskFull() const { return mDiskFull; }
    std::string errorText() const { return mError; }

protected:
    void fail(const std::string& why, int code);

    std::string mError;
    bool mDiskFull = false;
};

} // namespace tyrCamControls::core
