#pragma once
// A capture driver: one device behind a driver slot (a V4L2 camera or the
// built-in test-pattern camera). Frames are delivered in DIB layout: bottom row
// first, rows padded to a multiple of 4 bytes, 24-bit pixels blue-green-red,
// 8-bit pixels indices into a grey colour table.
//
// A driver is opened, configured and shown in dialogs on the user-interface
// thread; readFrame may run on a capture worker thread while streaming, never at
// the same time as the other members.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tyr/BitmapInfo.h>

class QWidget;

namespace tyrCamControls::service {

struct VideoFormat {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;          // 8 or 24
    uint32_t microSecPerFrame = 33333; // the device's frame interval
    std::vector<tyr::RGBQUAD> palette; // 256 grey entries for 8 bits, none for 24

    int64_t rowBytes() const noexcept { return tyr::dibRowBytes(width, bitsPerPixel); }
    std::size_t imageBytes() const noexcept { return std::size_t(rowBytes()) * std::size_t(height > 0 ? height : 0); }
    // BITMAPINFOHEADER describing this format (biSizeImage = imageBytes()).
    tyr::BITMAPINFOHEADER header() const;
};

enum class FrameStatus {
    Ok,         // a frame was written
    Timeout,    // no frame within the timeout; try again
    DeviceLost, // the device is gone (unplugged, ENODEV); streaming has ended
    Error,      // the device failed otherwise; streaming has ended
};

struct FrameResult {
    FrameStatus status = FrameStatus::Error;
    std::size_t bytesUsed = 0;             // bytes written for an Ok frame
    std::chrono::microseconds timestamp{}; // capture time on the driver's monotonic clock
};

class CaptureDriver {
public:
    virtual ~CaptureDriver() = default;

    virtual std::string name() const = 0;    // at most 79 characters
    virtual std::string version() const = 0; // at most 39 characters
    virtual bool hasSourceDialog() const = 0;
    virtual bool hasFormatDialog() const = 0;

    // Opens the device and applies the format last chosen for this slot.
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual VideoFormat format() const = 0;
    // Sizes and depths the driver can deliver; the format dialog offers these.
    virtual std::vector<VideoFormat> supportedFormats() const = 0;
    virtual bool setFormat(const VideoFormat& format) = 0;

    virtual bool startStreaming() = 0;
    virtual void stopStreaming() = 0;
    // Waits up to `timeout` for the next frame and writes it, in the current
    // format, into dst. Never writes more than `capacity` bytes.
    virtual FrameResult readFrame(uint8_t* dst, std::size_t capacity, std::chrono::milliseconds timeout) = 0;
    // Gives up the frames that are ready but not read, so that the next read
    // waits for a frame taken after this call. A driver that makes each frame
    // when it is read has nothing to give up.
    virtual void discardReady() {}
    // Live (the default): a read hands out the newest ready frame and gives up
    // the older ones, as a viewer wants. Otherwise every frame is handed out in
    // order, as a recording wants. A driver that makes each frame when it is
    // read is live either way.
    virtual void setLive(bool live) { (void)live; }

    // Modal dialogs. True when the user accepted (the format may have changed).
    virtual bool showFormatDialog(QWidget* parent) = 0;
    virtual bool showSourceDialog(QWidget* parent) = 0;
};

// The machine's drivers, slots 0 to 9: V4L2 capture devices in /dev/video*
// order, then the test-pattern camera. The format chosen for a slot is kept for
// the life of the program.
class DriverSlots {
public:
    static constexpr int kSlotCount = 10;
    // A new driver for slot `index`, or null when the slot holds no driver.
    static std::unique_ptr<CaptureDriver> create(int index);
    // Name and version of each filled slot, in slot order.
    struct SlotInfo {
        int index;
        std::string name;
        std::string version;
    };
    static std::vector<SlotInfo> list();
};

} // namespace tyrCamControls::service
