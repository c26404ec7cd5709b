#pragma once
// Records captured DIB frames into a file on a thread of its own: frames are
// queued by the capture, then encoded (Encoder) and written (Muxer) on the
// recorder's thread, never in the caller's. The queue holds the frames
// themselves, shared, not copies of their bytes: a queued frame keeps its
// source's buffer from going back to the source's pool, so the queue is
// bounded by a memory limit that counts those buffers. When the disk or the
// encoder falls behind, frames are dropped and counted instead of stalling the
// caller or holding more buffers without bound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tyr/BitmapInfo.h>
#include <tyr/Frame.h>

#include "capture/core/VideoCodec.h"

namespace tyrCamControls::core {

class Recorder {
public:
    struct Options {
        int32_t width = 0;
        int32_t height = 0;
        int32_t bitsPerPixel = 24;         // 8 or 24
        std::vector<tyr::RGBQUAD> palette; // the colour table of an 8-bit format
        uint32_t microSecPerFrame = 66667; // the stream's frame interval
        VideoCodec codec = VideoCodec::Raw;
        std::size_t queueFrames = 0;         // 0: as many as fit the memory limit, at most 64
        std::size_t memoryLimit = 64u << 20; // bytes of queued frames (the buffers they hold)
    };

    Recorder();
    ~Recorder(); // finishes an open file
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates (or truncates) the file and writes its header; the container
    // comes from the file's extension (.mkv, .mp4, otherwise AVI). False, with
    // no file made, when the path cannot be written, the options describe no
    // valid frame, the container cannot hold the codec or this machine lacks
    // it; errorText() says why.
    bool open(const std::string& path, const Options& options);
    // Why a file of this name cannot be recorded with these options' codec
    // (the container cannot hold it, this machine lacks it, the frame does not
    // suit it); empty when it can. Makes no file.
    static std::string codecProblem(const std::string& path, const Options& options);
    bool isOpen() const;

    // Bytes of one frame: the padded row length times the height.
    std::size_t frameBytes() const;

    // Queues one frame for slot `frameIndex` (frame times counted in frame
    // intervals since the start; a gap keeps the file's true duration). The
    // queue shares the frame, it copies no bytes; the recorder lets go of it
    // once it is in the file (or dropped). The first frameBytes() of its bytes
    // are recorded; it must have at least that many. False, and the frame
    // counted as dropped, when the queue is full, the frame is null or too
    // short, the index does not advance, or writing has failed.
    bool write(std::shared_ptr<const Frame> frame, int64_t frameIndex);
    // Waits up to `timeout` until write() has room for a frame: true when it
    // has, or when writing has failed or ended (write() then says so at once).
    // A capture that must not lose frames waits here instead of dropping one.
    bool waitForRoom(std::chrono::milliseconds timeout);

    // Encodes and writes what is queued, completes the file and closes it.
    // After a failed write the file is cut back to what was written whole so
    // that it stays readable. True when every frame reached the file.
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

} // namespace tyrCamControls::core
