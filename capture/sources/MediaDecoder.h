#pragma once
// The video stream of a file, a URL or bytes in memory, demuxed by
// libavformat, decoded by libavcodec and converted to the sources' frame
// layout by libswscale. One thread at a time; the interrupt test may be
// called by libavformat from inside any blocking call. With a look-ahead,
// a thread of the decoder's own reads and decodes the next pictures while
// the caller converts the current one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "capture/core/Source.h"

namespace tyrCamControls {

class MediaDecoder {
public:
    struct Options {
        // Protocols libavformat may open, comma-separated ("file"); a
        // playlist inside a file cannot then reach the network.
        std::string protocolWhitelist;
        // Options for the demuxer and its protocol ("rtsp_transport", ...).
        std::map<std::string, std::string> formatOptions;
        // Frame threads add a few frames of delay: for files, not live streams.
        bool frameThreads = true;
        // Threads that convert a picture's rows (0: one per processor).
        int convertThreads = 0;
        // Pictures decoded ahead on a thread of the decoder's own while the
        // caller converts the current one (0: each is decoded when asked for).
        int lookAhead = 0;
        // Pictures of more pixels than this are refused before anything is
        // allocated for them.
        int64_t largestPicture = int64_t(16384) * 16384;
        // Polled while libavformat waits; true makes the waiting call fail.
        std::function<bool()> interrupted;
    };

    enum class Step {
        Picture, // a new picture is ready
        End,     // no more pictures
        Error,   // reading failed (errorText says why)
    };

    MediaDecoder();
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    // Opens a file path or URL. False, with errorText(), when it cannot be
    // read or holds no video it can decode.
    bool open(const std::string& url, const Options& options);
    // Opens a file's bytes held in memory (kept by the caller while open).
    bool openMemory(std::span<const uint8_t> bytes, const Options& options);
    void close();
    bool isOpen() const;
    const std::string& errorText() const;

    int32_t width() const;
    int32_t height() const;
    // The stream's frame interval; 0 when it has no rate.
    uint32_t microSecPerFrame() const;
    // How many pictures the stream holds; -1 when unknown.
    int64_t frameCount() const;
    // The stream's length; 0 when unknown.
    std::chrono::microseconds duration() const;
    NativePixelFormat native() const;
    // The codec's name, for people ("h264", "mjpeg", "ffv1").
    std::string codecName() const;

    // Decodes the next picture.
    Step next();
    // The presentation time of the picture next() decoded, from the start of
    // the stream.
    std::chrono::microseconds timestamp() const;
    // Makes the next picture the first one shown at or after `time`.
    bool seek(std::chrono::microseconds time);
    // Converts the picture next() decoded into `dst` in frame layout (bottom
    // row first, rows padded to 4 bytes; BGR24 or 8-bit grey), scaled to
    // width x height when it differs. `dst` holds rowBytes * height bytes.
    bool convert(uint8_t* dst, int32_t width, int32_t height, int32_t bitsPerPixel);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace tyrCamControls
