#pragma once
// A V4L2 capture device, read through libv4l2 so that any camera format arrives
// as BGR24; frames are streamed through memory-mapped buffers and handed out in
// DIB layout at 24 bits or as 8-bit grey.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/service/CaptureDriver.h"
#include "capture/service/SourceDialog.h"
#include "capture/service/V4l2Io.h"

struct v4l2_buffer;

namespace tyrCamControls::service {

struct V4l2DeviceInfo {
    std::string path;
    std::string card;     // VIDIOC_QUERYCAP card
    std::string driver;   // VIDIOC_QUERYCAP driver
    uint32_t version = 0; // KERNEL_VERSION-style driver version

    std::string name() const;        // at most 79 characters
    std::string versionText() const; // at most 39 characters
};

class V4l2Driver : public CaptureDriver {
public:
    // `slot` is the driver slot whose chosen format this driver shares; -1 for
    // a driver outside the slots.
    V4l2Driver(std::shared_ptr<V4l2Io> io, V4l2DeviceInfo device, int slot = -1);
    ~V4l2Driver() override;
    V4l2Driver(const V4l2Driver&) = delete;
    V4l2Driver& operator=(const V4l2Driver&) = delete;

    std::string name() const override;
    std::string version() const override;
    bool hasSourceDialog() const override { return true; }
    bool hasFormatDialog() const override { return true; }

    bool open() override;
    void close() override;
    bool isOpen() const override;

    VideoFormat format() const override;
    std::vector<VideoFormat> supportedFormats() const override;
    bool setFormat(const VideoFormat& format) override;

    bool startStreaming() override;
    void stopStreaming() override;
    FrameResult readFrame(uint8_t* dst, std::size_t capacity, std::chrono::milliseconds timeout) override;

    bool showFormatDialog(QWidget* parent) override;
    bool showSourceDialog(QWidget* parent) override;

    // The device's adjustable controls (brightness, contrast, ...), keyed
    // "ctl" followed by the decimal control id; empty when closed.
    std::vector<SourceControl> controls() const;
    bool setControl(uint32_t id, int value);

    // /dev/videoN entries of `dir` in numeric order of N.
    static std::vector<std::string> devicePaths(const std::string& dir = "/dev");
    // Those of `paths` that open and can stream video capture.
    static std::vector<V4l2DeviceInfo> probe(V4l2Io& io, const std::vector<std::string>& paths);

private:
    struct Buffer {
        void* start = nullptr;
        std::size_t length = 0;
    };

    int xioctl(unsigned long request, void* arg) const;
    void takeNewest(v4l2_buffer& buf);

public:
    void discardReady() override;
    void setLive(bool live) override { mLive = live; }

private:
    bool applyFormat(const VideoFormat& want);
    void enumerateFormats();
    void releaseBuffers();
    FrameStatus failure(int error); // ends streaming; DeviceLost when the device has gone

    std::shared_ptr<V4l2Io> mIo;
    V4l2DeviceInfo mDevice;
    int mSlot;
    int mFd = -1;
    VideoFormat mFormat;
    uint32_t mStride = 0;
    std::atomic<bool> mLive{true};
    std::vector<VideoFormat> mSupported;
    std::vector<Buffer> mBuffers;
    bool mStreaming = false;
    bool mLost = false;
};

} // namespace tyrCamControls::service
