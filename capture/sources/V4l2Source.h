#pragma once
// A V4L2 capture device, read through libv4l2 so that any camera format arrives
// as BGR24; frames are streamed through memory-mapped buffers and handed out in
// DIB layout at 24 bits or as 8-bit grey, in buffers of the source's pool. In
// live mode a read takes the newest of the frames the device has queued; in
// paced mode every frame in order.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/core/Source.h"
#include "capture/sources/FramePool.h"
#include "capture/sources/V4l2DeviceInfo.h"
#include "capture/sources/V4l2Io.h"

struct v4l2_buffer;

namespace tyrCamControls::sources {

class V4l2Source : public Source {
public:
    // `slot` is the driver slot whose chosen format this driver shares; -1 for
    // a driver outside the slots.
    V4l2Source(std::shared_ptr<V4l2Io> io, V4l2DeviceInfo device, int slot = -1);
    ~V4l2Source() override;
    V4l2Source(const V4l2Source&) = delete;
    V4l2Source& operator=(const V4l2Source&) = delete;

    SourceKind kind() const override { return SourceKind::Camera; }
    std::string uri() const override { return mDevice.uri(); }
    std::string name() const override;
    std::string version() const override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    std::string errorText() const override;

    SourceFormat format() const override;
    std::vector<SourceFormat> supportedFormats() const override;
    bool setFormat(const SourceFormat& format) override;

    // The device's integer, boolean and menu controls (VIDIOC_QUERYCTRL,
    // VIDIOC_QUERYMENU), each named by its label in camel case
    // ("brightness", "powerLineFrequency"); empty when closed. A menu's value
    // is the index of its entry in menuItems.
    std::vector<SourceControl> controls() const override;
    bool setControl(const std::string& id, int64_t value) override;

    bool startStreaming() override;
    void stopStreaming() override;
    void setMode(SourceMode mode) override { mLive = mode == SourceMode::Live; }
    SourceMode mode() const override { return mLive ? SourceMode::Live : SourceMode::Paced; }
    SourceFrame read(std::chrono::milliseconds timeout) override;
    void discardReady() override;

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

    struct ControlInfo {
        SourceControl control;
        uint32_t cid = 0;
        std::vector<int64_t> menuValues; // the V4L2 value of each menu entry
    };
    std::vector<ControlInfo> queryControls() const;
    bool applyFormat(const SourceFormat& want);
    void enumerateFormats();
    void releaseBuffers();
    SourceFrame failure(int error); // ends streaming; DeviceLost when the device has gone

    std::shared_ptr<V4l2Io> mIo;
    V4l2DeviceInfo mDevice;
    int mSlot;
    int mFd = -1;
    SourceFormat mFormat;
    uint32_t mStride = 0;
    std::atomic<bool> mLive{true};
    std::vector<SourceFormat> mSupported;
    FramePool mPool;
    std::string mError;
    std::vector<Buffer> mBuffers;
    bool mStreaming = false;
    bool mLost = false;
};

} // namespace tyrCamControls::sources
