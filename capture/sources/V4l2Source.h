#pragma once
// A V4L2 capture device. It offers every size of the formats cameras send
// (YUYV, MJPEG, YUV 4:2:0, RGB, BGR, grey) and converts what the camera sends
// to BGR24 with libv4lconvert; frames are streamed through memory-mapped
// buffers and handed out in DIB layout at 24 bits or as 8-bit grey, in buffers
// of the source's pool. In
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

#include <linux/videodev2.h>

struct v4lconvert_data;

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
    // One size of one camera format, with the frame intervals it offers.
    struct Offer {
        uint32_t fourcc = 0;
        int width = 0;
        int height = 0;
        std::vector<uint32_t> intervals; // shortest first
    };
    std::vector<ControlInfo> queryControls() const;
    std::vector<uint32_t> fourccsFor(const SourceFormat& want) const;
    std::size_t wholeFrameBytes() const;
    bool convert(const uint8_t* src, std::size_t used, std::vector<uint8_t>& dst);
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
    std::vector<Offer> mOffers;
    std::vector<uint32_t> mFourccs;      // the convertible formats the device lists
    uint32_t mFourcc = 0;                // the camera format it sends now
    v4l2_format mCameraFormat{};         // ... as the device took it
    v4lconvert_data* mConvert = nullptr; // open while the device is
    std::vector<uint8_t> mScratch;       // a converted frame, top row first
    FramePool mPool;
    std::string mError;
    std::vector<Buffer> mBuffers;
    bool mStreaming = false;
    bool mLost = false;
};

} // namespace tyrCamControls::sources
