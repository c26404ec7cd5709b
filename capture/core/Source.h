#pragma once
// A source of frames for a Camera: a V4L2 camera, the test pattern, a video
// file, a folder of pictures or a network stream. Every source hands out frames
// in the same layout (bottom row first, rows padded to 4 bytes, 24-bit pixels
// blue-green-red, 8-bit pixels indices into the format's colour table), in
// buffers of its own pool that stay valid for as long as anybody holds them.
// What the device delivers before that conversion (YUYV, MJPEG, H.264, ...) is
// told by each format's native pixel format.
//
// Threads: open() runs on the camera's opener thread, read() on its worker
// thread, the rest on the camera's thread, never two at once, except
// interrupt(), which any thread may call at any time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tyr/BitmapInfo.h>

namespace tyrCamControls {

struct FrameFormat;

/// What kind of thing a source is.
enum class SourceKind {
    Camera,      // a V4L2 capture device
    TestPattern, // the built-in test-pattern camera
    File,        // a video file
    Folder,      // a folder or pattern of still pictures
    Stream,      // a network stream (RTSP, HTTP)
};

/// How the device encodes its pixels before the source converts them.
enum class NativePixelFormat {
    Grey8,
    Bgr24,
    Rgb24,
    Yuyv,   // YUV 4:2:2, packed
    Yuv420, // YUV 4:2:0, planar (I420, NV12, ...)
    Mjpeg,
    H264,
    Other, // anything else the decoder takes
};

/// One format a source delivers.
struct SourceFormat {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;          // 8 or 24, as delivered
    uint32_t microSecPerFrame = 33333; // the frame interval; 0 when the source has no rate of its own
    std::vector<tyr::RGBQUAD> palette; // 256 entries for 8 bits (grey unless the source says otherwise), none for 24
    NativePixelFormat native = NativePixelFormat::Bgr24;
    // Every frame interval the device offers at this size and native format,
    // shortest first; empty when only microSecPerFrame is known.
    std::vector<uint32_t> microSecPerFrameChoices;

    int64_t rowBytes() const noexcept { return tyr::dibRowBytes(width, bitsPerPixel); }
    std::size_t imageBytes() const noexcept { return std::size_t(rowBytes()) * std::size_t(height > 0 ? height : 0); }
    // BITMAPINFOHEADER describing this format (biSizeImage = imageBytes()).
    tyr::BITMAPINFOHEADER header() const;
    // The layout of the frames of this format, as a Frame tells it
    // (<tyr/Frame.h>).
    FrameFormat frameFormat() const;
};

/// A setting of a source, described as data so that any user interface (a
/// dialog, the command line, a script) can show and change it.
struct SourceControl {
    enum class Type {
        Integer, // minimum..maximum in steps
        Boolean, // 0 or 1
        Menu,    // an index into menuItems
    };
    std::string id;   // stable, for programs and settings files ("brightness", "loop")
    std::string name; // for people
    Type type = Type::Integer;
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t step = 1;
    int64_t defaultValue = 0;
    int64_t value = 0;
    std::vector<std::string> menuItems;
    bool readOnly = false; // shown, but the device does not take changes now
};

/// What read() gives back.
struct SourceFrame {
    enum class Status {
        Ok,          // bytes hold a frame
        Timeout,     // none within the time-out; try again
        EndOfStream, // a file or folder has no more frames (and does not loop)
        Interrupted, // a stream broke and is being reconnected; try again
        DeviceLost,  // the device is gone (unplugged); nothing more comes
        Error,       // the source failed otherwise; nothing more comes
    };
    Status status = Status::Error;
    // The frame, format().imageBytes() bytes from the source's pool; shared
    // and never changed once handed out.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    // When the device took the frame: on the source's monotonic clock for
    // cameras, the presentation time for files.
    std::chrono::microseconds timestamp{};
    // Why it failed, for people; empty for Ok and Timeout.
    std::string errorText;
};

/// How read() chooses among the frames that are ready.
enum class SourceMode {
    Live,          // the newest ready frame; older ones are given up (viewers)
    Paced,         // every frame in order, no sooner than its own time (files played, recordings)
    AsFastAsTaken, // every frame in order, as fast as they are read (batch work on files)
};

class Source {
public:
    virtual ~Source() = default;

    virtual SourceKind kind() const = 0;
    // The name that opens this source again: "testpattern", a V4L2 device's
    // stable /dev/v4l/by-id path (its /dev/video path when it has none), a
    // file or folder path, a URL.
    virtual std::string uri() const = 0;
    virtual std::string name() const = 0;    // at most 79 characters
    virtual std::string version() const = 0; // at most 39 characters

    // Opens the device, file or stream and applies the format last chosen for
    // it. May block (a USB camera waking up, a stream connecting): never called
    // on a UI thread. False, with errorText() saying why, when it cannot open.
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual std::string errorText() const = 0;

    virtual SourceFormat format() const = 0;
    // What the source can deliver; a format dialog offers these.
    virtual std::vector<SourceFormat> supportedFormats() const = 0;
    // False, with nothing changed, when the source does not offer the format.
    virtual bool setFormat(const SourceFormat& format) = 0;

    virtual std::vector<SourceControl> controls() const { return {}; }
    // False, with nothing changed, for an unknown control or a value out of range.
    virtual bool setControl(const std::string& id, int64_t value) {
        (void)id;
        (void)value;
        return false;
    }

    virtual bool startStreaming() = 0;
    virtual void stopStreaming() = 0;
    virtual void setMode(SourceMode mode) = 0;
    virtual SourceMode mode() const = 0;
    // Waits up to `timeout` for the next frame as the mode chooses it.
    virtual SourceFrame read(std::chrono::milliseconds timeout) = 0;
    // Gives up the frames that are ready but not read, so that the next read
    // waits for a frame taken after this call.
    virtual void discardReady() {}
    // Makes a blocking open() or read() on another thread return at once
    // (false, Error); the source is then closed. Any thread.
    virtual void interrupt() {}
};

// Whether the source plays a video file or a picture folder.
inline bool isPlayed(const Source& source) {
    return source.kind() == SourceKind::File || source.kind() == SourceKind::Folder;
}

// Sets the mode a capture, preview or grab wants: a file or folder chosen to
// run as fast as it is taken keeps that pace, whoever reads it.
inline void setModeKeepingPace(Source& source, SourceMode mode) {
    if (isPlayed(source) && source.mode() == SourceMode::AsFastAsTaken) return;
    source.setMode(mode);
}

} // namespace tyrCamControls
