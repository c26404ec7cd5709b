#pragma once
// One capture device without any widget: it opens in the background, streams
// on a worker thread of its own, records into a file on the writer's thread
// and reports frames and its state as events on the thread that made it.
// QtCore is all it needs: a program with a QCoreApplication and no display
// records as well as one with windows.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tyr/CaptureEnd.h>
#include <tyr/Event.h>
#include <tyr/Export.h>
#include <tyr/Frame.h>
#include <tyr/VideoCodec.h>

namespace tyrCamControls {

namespace core {
class CameraEngine;
}

/// A camera of one driver slot (0 to 9: the machine's V4L2 cameras in order,
/// then the test-pattern camera). Its events are raised on the thread that
/// made it, from its event loop; nothing it does blocks that thread for
/// longer than it takes to hand over a frame. It may be destroyed at any
/// moment, from inside its own handlers too.
class TYR_EXPORT Camera {
public:
    /// What a stream does with its frames.
    struct StreamOptions {
        /// The file to record into; empty for no file. Raw frames make an AVI
        /// file; for the other codecs its extension chooses the container:
        /// .mkv is Matroska, .mp4 MPEG-4, any other name AVI.
        std::string fileName;
        /// How the frames are stored.
        VideoCodec codec = VideoCodec::Raw;
        /// Microseconds between frames; 0 for the device's own rate.
        uint32_t microSecPerFrame = 0;
        /// Ends the stream after this many seconds; 0 for no limit.
        uint32_t timeLimitSeconds = 0;
        /// More dropped frames than this percentage make the end a DropLimit error.
        uint32_t maxPercentDropped = 10;
        /// For a video file or picture folder: every frame in order as soon
        /// as the host has taken the one before, instead of at the file's own
        /// rate. The stream then waits for the host's FrameArrived handler
        /// (and for the file, when recording), so no frame is skipped or
        /// dropped. Ignored for cameras and network streams.
        bool asFastAsTaken = false;
    };

    /// A closed camera of driver slot `slot`; open() starts it.
    explicit Camera(int slot);
    /// A closed camera of the source named `source`: a slot number ("0" to
    /// "9"), "testpattern", a device path, a video file, a folder or pattern
    /// of pictures, or a URL. open() starts it.
    explicit Camera(std::string source);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    /// Starts opening the device; Opened tells how it went. False when the
    /// camera is not closed.
    bool open();
    /// Ends a stream (as StopCapture) and closes the device.
    void close();
    /// Whether the device is open.
    bool isOpen() const;
    /// Why the last open() or start() failed, for people; empty after a success.
    std::string errorText() const;
    /// The device's format; empty while it is not open.
    FrameFormat format() const;
    /// The device's frame interval in microseconds; 0 while it is not open.
    uint32_t microSecPerFrame() const;
    /// Every format the open device offers; empty while it is not open.
    std::vector<FrameFormat> formats() const;
    /// Chooses the device's format, as the format dialog does; 0 for the
    /// interval keeps the device's own. False, with nothing changed, while
    /// the camera is not open or streams, or when the device does not offer it.
    bool setFormat(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t microSecPerFrame = 0);

    /// Starts streaming, and recording when a file is named. False, with
    /// nothing started, when the camera is not open or already streams, or
    /// the file cannot be made: an unwritable path, a codec the container
    /// cannot hold or this machine lacks (errorText() says which).
    bool start(const StreamOptions& options);
    /// Asks the stream to end; Ended follows once the file is complete.
    bool stop();
    /// Whether a stream runs.
    bool streaming() const;

    /// The device opened (true) or could not be opened (false).
    tyr::Event<bool> Opened;
    /// The newest frame of the stream. A handler slower than the device is
    /// not given every frame (the ones it missed are counted in
    /// CaptureEnd::framesSkippedByHost); the file gets every frame. A file
    /// or folder run as fast as taken gives the handler every frame.
    tyr::Event<std::shared_ptr<const Frame>> FrameArrived;
    /// Once per stream, when it has ended and its file is complete.
    tyr::Event<CaptureEnd> Ended;

private:
    friend class core::CameraEngine;
    struct Impl;
    std::shared_ptr<Impl> mImpl;
};

} // namespace tyrCamControls
