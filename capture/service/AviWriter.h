#pragma once
// Writes captured DIB frames into an AVI file, uncompressed and byte for byte as
// delivered (bottom-up rows padded to 4 bytes; 24-bit BGR or 8-bit with a colour
// table). Muxing and disk writes run on a thread of their own behind a bounded
// queue, so a slow disk costs frames (counted) instead of stalling the caller.
// Files that grow past 1 GiB continue as OpenDML (AVI 2.0) RIFF chunks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tyr/BitmapInfo.h>

namespace tyrCamControls::service {

class AviWriter {
public:
    struct Options {
        int32_t width = 0;
        int32_t height = 0;
        int32_t bitsPerPixel = 24;         // 8 or 24
        std::vector<tyr::RGBQUAD> palette; // the colour table of an 8-bit format
        uint32_t microSecPerFrame = 66667; // the stream's frame interval
        std::size_t queueFrames = 0;       // 0: chosen from the frame size
    };

    AviWriter();
    ~AviWriter(); // finishes an open file
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Creates (or truncates) the file and writes its header. False when the path
    // cannot be written or the options describe no valid frame; errorText() says why.
    bool open(const std::string& path, const Options& options);
    bool isOpen() const;

    // Bytes of one frame: the padded row length times the height.
    std::size_t frameBytes() const;

    // Queues a copy of one frame for slot `frameIndex` (frame times counted in
    // frame intervals since the start; a gap is written as empty frames so the
    // file keeps its true duration). `bytes` must be frameBytes(). False, and the
    // frame counted as dropped, when the queue is full, the index does not
    // advance, or writing has failed.
    bool write(const uint8_t* data, std::size_t bytes, int64_t frameIndex);

    // Writes what is queued, completes the indexes and closes the file. After a
    // failed disk write the file is cut back to the last complete frame and its
    // header patched so that what was written stays readable. True when every
    // byte reached the file.
    bool finish();

    uint64_t framesWritten() const;
    uint64_t framesDropped() const;
    bool failed() const;
    // Whether the failure was a full disk.
    bool diskFull() const;
    std::string errorText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace tyrCamControls::service
