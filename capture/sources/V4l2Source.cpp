/*
 * Drives one V4L2 capture device through a V4l2Io. open() checks that the node streams video
 * capture, wraps it in a libv4lconvert context, lists its convertible formats and sizes, and
 * settles on a format; startStreaming() maps and queues the kernel buffers, and read() dequeues a
 * frame, converts it into a pooled buffer and requeues it. The Offer list that enumerateFormats
 * builds feeds fourccsFor, applyFormat and the supported SourceFormats. The mFourcc, mStride and
 * mCameraFormat that applyFormat sets govern wholeFrameBytes and convert. Errors that mean the
 * device has gone set mLost, which stops streaming and keeps startStreaming refusing until the
 * source is closed and opened again.
 */
#include "capture/sources/V4l2Source.h"

#include <fcntl.h>
#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <set>

#include "capture/sources/FormatMemory.h"
#include "capture/sources/FrameConversion.h"

namespace tyrCamControls::sources {

namespace {

using Clock = std::chrono::steady_clock;

// The number of mmap buffers asked for; the driver may grant another count, and at most 32 are
// mapped.
constexpr uint32_t kBufferCount = 4;
// Microseconds per frame, about 30 frames a second, used when the device reports no usable
// interval.
constexpr uint32_t kDefaultInterval = 33333;

// Sizes offered from a device that describes its sizes as a range.
constexpr std::pair<uint32_t, uint32_t> kCommonSizes[] = {
    {160, 120}, {176, 144},  {320, 240},  {352, 288},  {640, 360},   {640, 480},
    {800, 600}, {1024, 768}, {1280, 720}, {1280, 960}, {1600, 1200}, {1920, 1080},
};
// Frame intervals in microseconds offered from a device that gives a range.
constexpr uint32_t kCommonIntervals[] = {16667, 33333, 40000, 66667, 100000, 200000};

// Kernel name fields are fixed-size arrays that need not end in NUL: the text stops at the first
// NUL, or takes all `size` bytes when there is none.
std::string fixedText(const uint8_t* text, std::size_t size) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(text, 0, size));
    return std::string(reinterpret_cast<const char*>(text), end ? std::size_t(end - text) : size);
}

// With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone while capabilities covers
// the whole device, so the node's own set is preferred.
uint32_t capabilitiesOf(const v4l2_capability& cap) {
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

// Frames are taken only from streamed mmap buffers, so a node that captures but cannot stream is
// refused.
bool canStreamCapture(const v4l2_capability& cap) {
    const uint32_t c = capabilitiesOf(cap);
    return (c & V4L2_CAP_VIDEO_CAPTURE) && (c & V4L2_CAP_STREAMING);
}

// Rounds a fraction of a second to microseconds, e.g. 1/30 gives (1000000 + 15) / 30 = 33333; a
// zero term gives 0 and the result is clamped to UINT32_MAX.
uint32_t microseconds(const v4l2_fract& f) {
    if (f.numerator == 0 || f.denominator == 0) return 0;
    const uint64_t us = (uint64_t(f.numerator) * 1'000'000u + f.denominator / 2) / f.denominator;
    return uint32_t(std::min<uint64_t>(us, UINT32_MAX));
}

// These two errors are read as the device having gone away, as against a passing failure.
bool isLost(int error) { return error == ENODEV || error == ENXIO; }

// The camera formats delivered (converted by libv4lconvert where they are not
// BGR24 already), and what each is called in a SourceFormat.
std::optional<NativePixelFormat> nativeOf(uint32_t fourcc) {
    switch (fourcc) {
    case V4L2_PIX_FMT_BGR24: return NativePixelFormat::Bgr24;
    case V4L2_PIX_FMT_RGB24: return NativePixelFormat::Rgb24;
    case V4L2_PIX_FMT_GREY: return NativePixelFormat::Grey8;
    case V4L2_PIX_FMT_YUYV: return NativePixelFormat::Yuyv;
    // Three 4:2:0 layouts share one name here; mCameraFormat still carries the real fourcc, which
    // is what libv4lconvert is told.
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_NV12: return NativePixelFormat::Yuv420;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return NativePixelFormat::Mjpeg;
    // A format outside this list is skipped by enumerateFormats and never asked for.
    default: return std::nullopt;
    }
}

// libv4lconvert asks the device what it offers through these, so that it
// reaches the device the way the source does (the machine's, or a test's).
int convertIoctl(void* io, int fd, unsigned long request, void* arg) {
    // The `io` cookie is the V4l2Io pointer that open() passes to v4lconvert_create_with_dev_ops.
    return static_cast<V4l2Io*>(io)->ioctl(fd, request, arg);
}
// Frames come only through mmap streaming, so reads and writes through the converter are refused
// with EINVAL.
ssize_t convertRead(void*, int, void*, size_t) {
    errno = EINVAL;
    return -1;
}
ssize_t convertWrite(void*, int, const void*, size_t) {
    errno = EINVAL;
    return -1;
}
// The source opens and closes the descriptor itself, so the converter's init and close hooks do
// nothing.
void* convertInit(int) { return nullptr; }
void convertClose(void*) {}
const libv4l_dev_ops kConvertOps{convertInit, convertClose, convertIoctl, convertRead, convertWrite, nullptr,
                                 nullptr,     nullptr,      nullptr,      nullptr,     nullptr,      nullptr};

// Only an 8-bit format carries a palette, the grey one; a 24-bit format has none.
SourceFormat makeFormat(int width, int height, int bits, uint32_t interval) {
    SourceFormat f;
    f.width = width;
    f.height = height;
    f.bitsPerPixel = bits;
    f.microSecPerFrame = interval;
    if (bits == 8) f.palette = greyPalette();
    return f;
}

} // namespace

// An empty card name becomes "V4L2 camera " plus the path; either is cut to 79 characters.
std::string V4l2DeviceInfo::name() const {
    std::string n = card.empty() ? "V4L2 camera " + path : card;
    if (n.size() > 79) n.resize(79);
    return n;
}

// Unpacks the kernel's version word, major in bits 16 to 23, minor in 8 to 15, patch in 0 to 7:
// driver "x" and 0x050F02 give "x 5.15.2", an empty driver gives "5.15.2".
std::string V4l2DeviceInfo::versionText() const {
    std::string v = driver + (driver.empty() ? "" : " ") + std::to_string((version >> 16) & 0xFF) + "." +
                    std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF);
    if (v.size() > 39) v.resize(39);
    return v;
}

// The format is 640 by 480, 24 bits, at kDefaultInterval until open() settles on what the device
// takes.
V4l2Source::V4l2Source(std::shared_ptr<V4l2Io> io, V4l2DeviceInfo device, int slot)
    : mIo(std::move(io)), mDevice(std::move(device)), mSlot(slot), mFormat(makeFormat(640, 480, 24, kDefaultInterval)) {
}

V4l2Source::~V4l2Source() { close(); }

std::string V4l2Source::name() const { return mDevice.name(); }
std::string V4l2Source::version() const { return mDevice.versionText(); }

// Repeats a request cut short by a signal (EINTR); any other failure returns -1 with errno left
// for the caller.
int V4l2Source::xioctl(unsigned long request, void* arg) const {
    int r;
    do {
        r = mIo->ioctl(mFd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

bool V4l2Source::open() {
    // An open source returns at once, without probing the device again.
    if (mFd >= 0) return true;
    mError.clear();
    if (!mIo) {
        mError = "no device access";
        return false;
    }
    // O_NONBLOCK makes VIDIOC_DQBUF answer EAGAIN instead of blocking, so read() does its waiting
    // in poll, where its timeout applies.
    mFd = mIo->open(mDevice.path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (mFd < 0) {
        mError = "cannot open " + mDevice.path + ": " + std::strerror(errno);
        mFd = -1;
        return false;
    }
    // A fresh descriptor clears an earlier loss, so streaming can start again.
    mLost = false;
    v4l2_capability cap{};
    if (xioctl(VIDIOC_QUERYCAP, &cap) == -1 || !canStreamCapture(cap)) {
        close();
        mError = mDevice.path + " is not a video capture device that streams";
        return false;
    }
    // The device's own answers replace what the caller passed in, so name(), and with it the key
    // under which FormatMemory keeps this slot's choice, follow this open.
    mDevice.card = fixedText(cap.card, sizeof cap.card);
    mDevice.driver = fixedText(cap.driver, sizeof cap.driver);
    mDevice.version = cap.version;
    // The converter questions the device through kConvertOps, that is through mIo, so a test's
    // V4l2Io answers it too.
    mConvert = v4lconvert_create_with_dev_ops(mFd, mIo.get(), &kConvertOps);
    if (!mConvert) {
        close();
        mError = "cannot convert the frames of " + mDevice.path;
        return false;
    }

    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    uint32_t interval = kDefaultInterval;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The device's current frame interval becomes the interval of its own-size candidate below;
    // kDefaultInterval stays when it reports none.
    if (xioctl(VIDIOC_G_PARM, &parm) == 0)
        if (const uint32_t us = microseconds(parm.parm.capture.timeperframe); us > 0) interval = us;
    // This must run before any candidate is tried, because fourccsFor picks camera formats from
    // the mOffers filled here.
    enumerateFormats();

    // The slot's remembered choice first, then the device's own size, then
    // anything it lists.
    std::vector<SourceFormat> candidates;
    // The remembered format is looked up by slot and device name.
    if (const auto remembered = FormatMemory::recall(mSlot, name())) candidates.push_back(*remembered);
    if (xioctl(VIDIOC_G_FMT, &current) == 0 && current.fmt.pix.width > 0 && current.fmt.pix.height > 0) {
        SourceFormat own = makeFormat(int(current.fmt.pix.width), int(current.fmt.pix.height), 24, interval);
        // This candidate asks for 24 bits; its native names the device's current camera format so
        // that fourccsFor tries that one first, with Bgr24 when that format cannot be converted.
        own.native = nativeOf(current.fmt.pix.pixelformat).value_or(NativePixelFormat::Bgr24);
        candidates.push_back(own);
    }
    // Each size appears in mSupported at 24 and at 8 bits with the same camera side, so only the
    // 24-bit entries need trying.
    for (const auto& f : mSupported)
        if (f.bitsPerPixel == 24) candidates.push_back(f);
    // The first candidate applyFormat accepts wins and the rest go untried.
    for (const auto& f : candidates) {
        if (!applyFormat(f)) continue;
        // A device that lists no sizes still offers the one it took.
        if (mSupported.empty()) {
            // The offer is built from the accepted format, so the lists of formats and intervals
            // are not left empty.
            mOffers.push_back({mFourcc, mFormat.width, mFormat.height, {mFormat.microSecPerFrame}});
            for (int bits : {24, 8}) {
                SourceFormat f = makeFormat(mFormat.width, mFormat.height, bits, mFormat.microSecPerFrame);
                f.native = mFormat.native;
                mSupported.push_back(f);
            }
        }
        return true;
    }
    // close() also drops the lists enumerateFormats filled, so a source that failed to open offers
    // no formats.
    close();
    mError = mDevice.path + " offers no picture size in a format that can be converted to BGR24";
    return false;
}

void V4l2Source::close() {
    if (mFd < 0) return;
    // The buffers are mappings of this descriptor, so streaming stops and they are released before
    // the converter and the descriptor go.
    stopStreaming();
    if (mConvert) v4lconvert_destroy(mConvert);
    mConvert = nullptr;
    mIo->close(mFd);
    mFd = -1;
    mSupported.clear();
    mOffers.clear();
}

bool V4l2Source::isOpen() const { return mFd >= 0; }

std::string V4l2Source::errorText() const { return mError; }

SourceFormat V4l2Source::format() const { return mFormat; }

std::vector<SourceFormat> V4l2Source::supportedFormats() const { return mSupported; }

// Fills mFourccs with each convertible camera format and mOffers with each distinct format and
// size and its intervals, then mSupported with a 24-bit and an 8-bit SourceFormat for each offer.
void V4l2Source::enumerateFormats() {
    // Every size of every format the camera sends that can be converted, in
    // the device's order (its preferred format first).
    mOffers.clear();
    mFourccs.clear();
    // Discrete intervals are all kept. For a range, the members of kCommonIntervals inside it are
    // kept along with its minimum, e.g. 33333 to 1000000 gives 33333, 40000, 66667, 100000 and
    // 200000.
    auto intervalsOf = [&](uint32_t pixelFormat, uint32_t w, uint32_t h) {
        std::set<uint32_t> intervals;
        // At most 64 intervals are asked for; the driver's EINVAL past the last index ends the
        // loop.
        for (uint32_t i = 0; i < 64; ++i) {
            v4l2_frmivalenum iv{};
            iv.index = i;
            iv.pixel_format = pixelFormat;
            iv.width = w;
            iv.height = h;
            if (xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &iv) == -1) break;
            if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                if (const uint32_t us = microseconds(iv.discrete); us > 0) intervals.insert(us);
                continue;
            }
            const uint32_t lo = microseconds(iv.stepwise.min), hi = microseconds(iv.stepwise.max);
            for (uint32_t us : kCommonIntervals)
                if (us >= lo && us <= hi) intervals.insert(us);
            if (lo > 0) intervals.insert(lo);
            break;
        }
        // A size whose intervals the device will not list still gets one, so the intervals of an
        // offer are never empty.
        if (intervals.empty()) intervals.insert(kDefaultInterval);
        return std::vector<uint32_t>(intervals.begin(), intervals.end()); // shortest first
    };
    auto addSize = [&](uint32_t pixelFormat, uint32_t w, uint32_t h) {
        // Sizes of 0 or above 16384 are dropped, the same bounds applyFormat accepts, and a format
        // and size seen before is kept once.
        if (w == 0 || h == 0 || w > 16384 || h > 16384) return;
        for (const Offer& o : mOffers)
            if (o.fourcc == pixelFormat && o.width == int(w) && o.height == int(h)) return;
        mOffers.push_back({pixelFormat, int(w), int(h), intervalsOf(pixelFormat, w, h)});
    };
    for (uint32_t f = 0; f < 64; ++f) {
        v4l2_fmtdesc desc{};
        desc.index = f;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(VIDIOC_ENUM_FMT, &desc) == -1) break;
        // A format that cannot be converted is left out entirely, from mFourccs as well.
        if (!nativeOf(desc.pixelformat)) continue;
        mFourccs.push_back(desc.pixelformat);
        for (uint32_t s = 0; s < 256; ++s) {
            v4l2_frmsizeenum size{};
            size.index = s;
            size.pixel_format = desc.pixelformat;
            if (xioctl(VIDIOC_ENUM_FRAMESIZES, &size) == -1) break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                addSize(desc.pixelformat, size.discrete.width, size.discrete.height);
                continue;
            }
            // For a stepwise or continuous range, the common sizes that lie on its grid are
            // offered, e.g. a range from 160 by 120 in steps of 16 by 8 takes 640 by 480, since
            // 480 % 16 and 360 % 8 are both 0; its largest size is added too.
            const auto& sw = size.stepwise;
            // A continuous range reports steps of 0, taken as 1 so that the modulo below is
            // defined.
            const uint32_t stepW = std::max(1u, sw.step_width), stepH = std::max(1u, sw.step_height);
            for (const auto& [w, h] : kCommonSizes)
                if (w >= sw.min_width && w <= sw.max_width && h >= sw.min_height && h <= sw.max_height &&
                    (w - sw.min_width) % stepW == 0 && (h - sw.min_height) % stepH == 0)
                    addSize(desc.pixelformat, w, h);
            addSize(desc.pixelformat, sw.max_width, sw.max_height);
            break;
        }
    }
    mSupported.clear();
    for (const Offer& o : mOffers)
        for (int bits : {24, 8}) {
            // Each entry's interval starts at the offer's shortest, with every interval the offer
            // has kept as the choices.
            SourceFormat f = makeFormat(o.width, o.height, bits, o.intervals.front());
            // Only convertible formats reach mOffers, so nativeOf has a value here.
            f.native = *nativeOf(o.fourcc);
            f.microSecPerFrameChoices = o.intervals;
            mSupported.push_back(std::move(f));
        }
}

// The camera formats to try for `want`, best first: the one it names, then
// those that offer its frame interval at its size, then the rest at its size
// in the device's order; a device that lists no sizes is tried in each of
// its formats.
std::vector<uint32_t> V4l2Source::fourccsFor(const SourceFormat& want) const {
    std::vector<uint32_t> order;
    // A fourcc already listed keeps its earlier place, so the earlier rules rank higher.
    auto add = [&order](uint32_t fourcc) {
        if (std::find(order.begin(), order.end(), fourcc) == order.end()) order.push_back(fourcc);
    };
    std::vector<const Offer*> atSize;
    for (const Offer& o : mOffers)
        if (o.width == want.width && o.height == want.height) atSize.push_back(&o);
    // E.g. wanting Bgr24 at 33333 where the size has YUYV at {100000} and MJPEG at {33333}: no
    // format is named, MJPEG offers the interval, and the order comes out MJPEG, YUYV.
    for (const Offer* o : atSize)
        if (nativeOf(o->fourcc) == want.native) add(o->fourcc);
    for (const Offer* o : atSize)
        if (std::find(o->intervals.begin(), o->intervals.end(), want.microSecPerFrame) != o->intervals.end())
            add(o->fourcc);
    for (const Offer* o : atSize) add(o->fourcc);
    // When the device lists sizes but none at this size, the order stays empty and applyFormat
    // refuses the size.
    if (mOffers.empty()) {
        for (uint32_t fourcc : mFourccs)
            if (nativeOf(fourcc) == want.native) add(fourcc);
        for (uint32_t fourcc : mFourccs) add(fourcc);
        if (order.empty()) add(V4L2_PIX_FMT_BGR24);
    }
    return order;
}

// Sizes and depths outside what the rest of the source handles are refused before the device is
// touched.
bool V4l2Source::applyFormat(const SourceFormat& want) {
    if (want.width <= 0 || want.height <= 0 || want.width > 16384 || want.height > 16384) return false;
    if (want.bitsPerPixel != 8 && want.bitsPerPixel != 24) return false;
    v4l2_format previous{};
    previous.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The format held before is put back when no fourcc is taken, so a failed attempt leaves the
    // device as it was.
    const bool havePrevious = xioctl(VIDIOC_G_FMT, &previous) == 0;

    v4l2_format f{};
    bool taken = false;
    for (const uint32_t fourcc : fourccsFor(want)) {
        f = {};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = uint32_t(want.width);
        f.fmt.pix.height = uint32_t(want.height);
        f.fmt.pix.pixelformat = fourcc;
        f.fmt.pix.field = V4L2_FIELD_ANY;
        // A fourcc the driver refuses outright, e.g. while its buffers are in use, moves on to the
        // next.
        if (xioctl(VIDIOC_S_FMT, &f) == -1) continue;
        // Drivers adjust a size or format they cannot give to one they can;
        // that is a refusal of the one asked for.
        taken = f.fmt.pix.pixelformat == fourcc && f.fmt.pix.width == uint32_t(want.width) &&
                f.fmt.pix.height == uint32_t(want.height);
        if (taken) break;
    }
    if (!taken) {
        if (havePrevious) xioctl(VIDIOC_S_FMT, &previous);
        return false;
    }
    // After the loop f holds the format the driver accepted.
    mFourcc = f.fmt.pix.pixelformat;
    mCameraFormat = f;
    // The least bytes a row of a packed layout takes, e.g. YUYV 640 wide needs 1280; 0 for planar
    // and compressed formats, where the driver's bytesperline stands.
    const uint32_t packed = mFourcc == V4L2_PIX_FMT_YUYV                                     ? f.fmt.pix.width * 2
                            : mFourcc == V4L2_PIX_FMT_GREY                                   ? f.fmt.pix.width
                            : mFourcc == V4L2_PIX_FMT_BGR24 || mFourcc == V4L2_PIX_FMT_RGB24 ? f.fmt.pix.width * 3
                                                                                             : 0;
    // A driver that reports a row shorter than that, or 0, is overruled, and mCameraFormat is
    // corrected so libv4lconvert steps through rows by the same stride.
    mStride = std::max(f.fmt.pix.bytesperline, packed);
    if (packed) mCameraFormat.fmt.pix.bytesperline = mStride;

    uint32_t interval = want.microSecPerFrame > 0 ? want.microSecPerFrame : kDefaultInterval;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_G_PARM, &parm) == 0) {
        if ((parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) && want.microSecPerFrame > 0) {
            // The interval goes to the driver as a reduced fraction of a second: 33333 gives
            // 33333/1000000, 40000 gives 1/25.
            const uint32_t g = std::gcd(want.microSecPerFrame, 1'000'000u);
            parm.parm.capture.timeperframe = {want.microSecPerFrame / g, 1'000'000u / g};
            xioctl(VIDIOC_S_PARM, &parm); // a device rounds the interval; what it took is read back
            xioctl(VIDIOC_G_PARM, &parm);
        }
        // When the device cannot report its interval, the one asked for, or kDefaultInterval,
        // stands.
        if (const uint32_t us = microseconds(parm.parm.capture.timeperframe); us > 0) interval = us;
    }
    // The size and depth are the ones asked for; the camera format is kept in native, and the
    // interval choices come from the matching offer when there is one.
    mFormat = makeFormat(want.width, want.height, want.bitsPerPixel, interval);
    mFormat.native = *nativeOf(mFourcc);
    for (const Offer& o : mOffers)
        if (o.fourcc == mFourcc && o.width == want.width && o.height == want.height)
            mFormat.microSecPerFrameChoices = o.intervals;
    return true;
}

// The fewest bytes a whole frame of the camera's format takes.
std::size_t V4l2Source::wholeFrameBytes() const {
    // The height is taken as at least 1 so that h - 1 cannot wrap.
    const std::size_t w = std::size_t(std::max(mFormat.width, 0)), h = std::size_t(std::max(mFormat.height, 1));
    switch (mFourcc) {
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24: return std::size_t(mStride) * (h - 1) + w * 3;
    case V4L2_PIX_FMT_GREY: return std::size_t(mStride) * (h - 1) + w;
    case V4L2_PIX_FMT_YUYV: return std::size_t(mStride) * (h - 1) + w * 2;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    // Full-size luma plus two quarter-size chroma planes make 1.5 bytes a pixel, e.g. 640 by 480
    // needs 460800.
    case V4L2_PIX_FMT_NV12: return w * h * 3 / 2;
    // Compressed data has no fixed size, so any payload passes and libv4lconvert judges it.
    default: return 1; // compressed: any size
    }
}

// The frame in DIB layout at the chosen depth: BGR24 straight from the
// device, anything else through libv4lconvert first.
bool V4l2Source::convert(const uint8_t* src, std::size_t used, std::vector<uint8_t>& dst) {
    // A frame shorter than a whole frame is refused before any conversion.
    if (used < wholeFrameBytes()) return false;
    // BGR24 frames need only laying out at the chosen size and depth by bgrToDib, with the
    // device's own stride.
    if (mFourcc == V4L2_PIX_FMT_BGR24)
        return bgrToDib(src, used, mStride, mFormat.width, mFormat.height, mFormat.bitsPerPixel, dst.data(),
                        dst.size());
    // Other formats are converted to tightly packed BGR24 in mScratch, width * 3 bytes a row, e.g.
    // 640 by 480 needs 921600 bytes.
    v4l2_format bgr = mCameraFormat;
    bgr.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    bgr.fmt.pix.bytesperline = uint32_t(mFormat.width) * 3;
    bgr.fmt.pix.sizeimage = bgr.fmt.pix.bytesperline * uint32_t(mFormat.height);
    mScratch.resize(bgr.fmt.pix.sizeimage);
    // libv4lconvert takes its sizes as int.
    if (used > std::size_t(INT32_MAX)) return false;
    const int n = v4lconvert_convert(mConvert, &mCameraFormat, &bgr, const_cast<unsigned char*>(src), int(used),
                                     mScratch.data(), int(mScratch.size()));
    // A result of -1, or fewer bytes than a whole BGR24 frame, counts as a failed frame.
    return n >= int(mScratch.size()) &&
           bgrToDib(mScratch.data(), mScratch.size(), bgr.fmt.pix.bytesperline, mFormat.width, mFormat.height,
                    mFormat.bitsPerPixel, dst.data(), dst.size());
}

bool V4l2Source::setFormat(const SourceFormat& format) {
    // The device's format cannot change while its buffers are in use, so this is refused while
    // streaming, and while closed.
    if (mFd < 0 || mStreaming) return false;
    if (!applyFormat(format)) return false;
    // The choice is kept under this slot and device name, and open() tries it first next time.
    FormatMemory::remember(mSlot, name(), mFormat);
    return true;
}

bool V4l2Source::startStreaming() {
    // A lost device refuses to stream until the source is closed and opened again.
    if (mFd < 0 || mLost) return false;
    if (mStreaming) return true;
    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may grant another count than kBufferCount; granting none is a failure.
    if (xioctl(VIDIOC_REQBUFS, &req) == -1 || req.count == 0) return false;
    bool ok = true;
    // Each buffer is mapped and queued in turn; a failure partway leaves what was already mapped
    // for releaseBuffers.
    for (uint32_t i = 0; i < std::min(req.count, 32u) && ok; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (xioctl(VIDIOC_QUERYBUF, &buf) == -1 || buf.length == 0) {
            ok = false;
            break;
        }
        // buf.m.offset is the driver's token that mmap uses to select this buffer.
        void* start = mIo->mmap(buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, buf.m.offset);
        if (start == MAP_FAILED) {
            ok = false;
            break;
        }
        mBuffers.push_back({start, buf.length});
        ok = xioctl(VIDIOC_QBUF, &buf) == 0;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ok) ok = xioctl(VIDIOC_STREAMON, &type) == 0;
    // On failure nothing stays mapped or granted and mStreaming stays false, so a later start
    // begins afresh.
    if (!ok) {
        releaseBuffers();
        return false;
    }
    mStreaming = true;
    return true;
}

void V4l2Source::releaseBuffers() {
    // The mappings go first; a request for a count of 0 then frees the driver's buffers.
    for (const auto& b : mBuffers) mIo->munmap(b.start, b.length);
    mBuffers.clear();
    v4l2_requestbuffers req{};
    req.count = 0;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    xioctl(VIDIOC_REQBUFS, &req);
}

void V4l2Source::stopStreaming() {
    if (!mStreaming) return;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // STREAMOFF takes back every buffer from the queue, queued or done, before they are released.
    xioctl(VIDIOC_STREAMOFF, &type);
    releaseBuffers();
    mStreaming = false;
}

// Either way streaming stops and the error becomes the frame's status, e.g. EIO followed by a
// capability query that fails with ENODEV reports DeviceLost.
SourceFrame V4l2Source::failure(int error) {
    bool lost = isLost(error);
    if (!lost) {
        // A device that has gone answers every request with ENODEV; other
        // errors (EIO on a dead queue, POLLERR) are checked against that.
        v4l2_capability cap{};
        lost = xioctl(VIDIOC_QUERYCAP, &cap) == -1 && isLost(errno);
    }
    stopStreaming();
    // A set mLost keeps startStreaming refusing until the device is opened again.
    mLost = lost;
    SourceFrame result;
    result.status = lost ? SourceFrame::Status::DeviceLost : SourceFrame::Status::Error;
    result.errorText = lost ? mDevice.path + " has gone" : mDevice.path + ": " + std::strerror(error);
    return result;
}

// A live camera: frames that waited in the queue while nobody read are stale.
// Every one that is ready is taken and all but the newest undamaged one go
// straight back to the device, so the reader never lags the camera by the
// depth of the queue.
void V4l2Source::takeNewest(v4l2_buffer& buf) {
    for (;;) {
        pollfd p{mFd, POLLIN, 0};
        // A zero timeout takes only frames already finished and returns as soon as none is ready.
        if (mIo->poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
        v4l2_buffer newer{};
        newer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        newer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(VIDIOC_DQBUF, &newer) == -1) return; // the next read meets the error, if any
        if (newer.index >= mBuffers.size()) return;
        // A damaged or cut-short frame is no better for being newer.
        const bool damaged = (newer.flags & V4L2_BUF_FLAG_ERROR) || newer.bytesused < wholeFrameBytes();
        // E.g. holding buffer 0, an undamaged buffer 1 sends 0 back and is kept; a damaged buffer
        // 2 after it goes straight back and 1 stays.
        v4l2_buffer& stale = damaged ? newer : buf;
        if (xioctl(VIDIOC_QBUF, &stale) == -1 && isLost(errno)) mLost = true;
        if (!damaged) buf = newer;
    }
}

// Returns every finished frame to the driver unread, at most 64 a call, so the next read waits for
// a new one.
void V4l2Source::discardReady() {
    if (!mStreaming) return;
    for (int guard = 0; guard < 64; ++guard) {
        pollfd p{mFd, POLLIN, 0};
        if (mIo->poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(VIDIOC_DQBUF, &buf) == -1 || buf.index >= mBuffers.size()) return;
        if (xioctl(VIDIOC_QBUF, &buf) == -1 && isLost(errno)) mLost = true;
    }
}

SourceFrame V4l2Source::read(std::chrono::milliseconds timeout) {
    SourceFrame result;
    // Not streaming because a loss stopped it is reported as DeviceLost; otherwise it is an error.
    if (!mStreaming) {
        result.status = mLost ? SourceFrame::Status::DeviceLost : SourceFrame::Status::Error;
        result.errorText = mLost ? mDevice.path + " has gone" : mDevice.path + " is not streaming";
        return result;
    }
    const auto timedOut = [] {
        SourceFrame t;
        t.status = SourceFrame::Status::Timeout;
        return t;
    };
    // A negative timeout counts as 0: a single check that does not wait.
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds{0});
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{mFd, POLLIN, 0};
        // The wait left is cut to whole milliseconds and kept within int, so poll can wake just
        // short of the deadline.
        const int ready = mIo->poll(&p, 1, int(std::clamp<int64_t>(left.count(), 0, INT32_MAX)));
        if (ready == -1) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        if (ready == 0) {
            // Such an early wake, or one with time left, polls again; only a wake past the
            // deadline is a timeout.
            if (Clock::now() < deadline) continue;
            return timedOut();
        }
        // An invalid descriptor is handed on as EBADF and checked for a loss like any other error.
        if (p.revents & POLLNVAL) return failure(EBADF);
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(VIDIOC_DQBUF, &buf) == -1) {
            const int error = errno;
            // EAGAIN with no error flags means no frame was ready after all, so the wait goes on;
            // with POLLERR or POLLHUP it is a failure.
            if (error == EAGAIN && !(p.revents & (POLLERR | POLLHUP))) {
                if (Clock::now() >= deadline) return timedOut();
                continue;
            }
            return failure(error);
        }
        if (buf.index >= mBuffers.size()) return failure(EINVAL);
        // In live mode, frames that finished meanwhile replace this one.
        if (mLive) takeNewest(buf);
        const Buffer& b = mBuffers[buf.index];
        // The used byte count is kept within the mapping, so conversion never reads past it.
        const std::size_t used = std::min<std::size_t>(buf.bytesused, b.length);
        // The output buffer comes from the pool at the size of a frame in mFormat.
        auto bytes = mPool.acquire(mFormat.imageBytes());
        const bool good =
            !(buf.flags & V4L2_BUF_FLAG_ERROR) && convert(static_cast<const uint8_t*>(b.start), used, *bytes);
        // The driver's time in microseconds, e.g. 12 s and 500 µs give 12000500; with no driver
        // time the steady clock at the read stands in.
        const int64_t stamp = int64_t(buf.timestamp.tv_sec) * 1'000'000 + buf.timestamp.tv_usec;
        // Every buffer goes back to the driver, good or not, so it keeps its full set.
        if (xioctl(VIDIOC_QBUF, &buf) == -1 && isLost(errno)) mLost = true;
        if (good) {
            result.status = SourceFrame::Status::Ok;
            result.bytes = std::move(bytes);
            result.timestamp = std::chrono::microseconds{
                stamp > 0
                    ? stamp
                    : std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count()};
            // This frame is still handed out; stopping now makes the next read report the loss.
            if (mLost) stopStreaming(); // the next read reports the loss
            return result;
        }
        // A damaged or short frame is dropped; wait for the next one.
        if (mLost) return failure(ENODEV);
        // With time left, a bad frame leads to another wait.
        if (Clock::now() >= deadline) return timedOut();
    }
}

// "White Balance, Automatic" -> "whiteBalanceAutomatic".
static std::string controlId(const std::string& label) {
    // Characters that are not letters or digits end a word and are dropped; the first kept
    // character is lowered, the first of each later word raised, the rest kept, e.g. "Gain (dB)"
    // gives "gainDB".
    std::string id;
    bool upper = false;
    for (const char ch : label) {
        const auto c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c)) {
            upper = !id.empty();
            continue;
        }
        id += char(upper ? std::toupper(c) : (id.empty() ? std::tolower(c) : c));
        upper = false;
    }
    return id;
}

std::vector<V4l2Source::ControlInfo> V4l2Source::queryControls() const {
    std::vector<ControlInfo> list;
    if (mFd < 0) return list;
    // V4L2_CTRL_FLAG_NEXT_CTRL asks for the first control above the given id, so each answer's id,
    // with the flag added, reaches the next; the guard caps the walk at 1024.
    uint32_t id = V4L2_CTRL_FLAG_NEXT_CTRL;
    for (int guard = 0; guard < 1024; ++guard) {
        v4l2_queryctrl q{};
        q.id = id;
        if (xioctl(VIDIOC_QUERYCTRL, &q) == -1) break;
        id = q.id | V4L2_CTRL_FLAG_NEXT_CTRL;
        if (q.flags & V4L2_CTRL_FLAG_DISABLED) continue;
        ControlInfo info;
        SourceControl& c = info.control;
        switch (q.type) {
        case V4L2_CTRL_TYPE_INTEGER: c.type = SourceControl::Type::Integer; break;
        case V4L2_CTRL_TYPE_BOOLEAN: c.type = SourceControl::Type::Boolean; break;
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU: c.type = SourceControl::Type::Menu; break;
        // Only integer, boolean and menu controls are offered; the rest are skipped.
        default: continue; // buttons, control classes, 64-bit and compound controls
        }
        info.cid = q.id;
        c.name = fixedText(q.name, sizeof q.name);
        c.id = controlId(c.name);
        // A name with no letters or digits falls back to "control" plus the device's id.
        if (c.id.empty()) c.id = "control" + std::to_string(q.id);
        // Repeated ids get numbers, e.g. a second "Gain" becomes "gain2" and a third "gain3".
        for (int n = 2;
             std::any_of(list.begin(), list.end(), [&](const ControlInfo& o) { return o.control.id == c.id; }); ++n)
            c.id = controlId(c.name) + std::to_string(n);
        c.minimum = q.minimum;
        c.maximum = q.maximum;
        // A step of 0 or less becomes 1.
        c.step = std::max(1, q.step);
        c.defaultValue = q.default_value;
        // A grabbed control cannot be changed for now, so it is offered as read-only.
        c.readOnly = (q.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED)) != 0;
        v4l2_control value{};
        value.id = q.id;
        // A value that cannot be read shows as the default.
        c.value = xioctl(VIDIOC_G_CTRL, &value) == 0 ? value.value : q.default_value;
        if (c.type == SourceControl::Type::Menu) {
            // Menu entries are offered by position; a device may leave gaps in its indices.
            int64_t current = -1, fallback = 0;
            // At most 256 indices are walked; an index the device does not answer for is skipped.
            // E.g. indices 0, 1 and 3 become positions 0, 1 and 2, with menuValues {0, 1, 3}, and
            // a device value of 3 shows as 2.
            for (int64_t i = q.minimum; i <= q.maximum && i - q.minimum < 256; ++i) {
                v4l2_querymenu m{};
                m.id = q.id;
                m.index = uint32_t(i);
                if (xioctl(VIDIOC_QUERYMENU, &m) == -1) continue;
                if (i == c.value) current = int64_t(info.menuValues.size());
                if (i == q.default_value) fallback = int64_t(info.menuValues.size());
                info.menuValues.push_back(i);
                // Integer-menu entries are labelled with their number.
                c.menuItems.push_back(q.type == V4L2_CTRL_TYPE_MENU ? fixedText(m.name, sizeof m.name)
                                                                    : std::to_string(m.value));
            }
            // A menu with no entries is not offered.
            if (c.menuItems.empty()) continue;
            c.minimum = 0;
            c.maximum = int64_t(c.menuItems.size()) - 1;
            c.step = 1;
            c.defaultValue = fallback;
            // A current value outside the entries shows as the default's position.
            c.value = current >= 0 ? current : fallback;
        }
        list.push_back(std::move(info));
    }
    return list;
}

// Every call asks the device again, so values are current.
std::vector<SourceControl> V4l2Source::controls() const {
    std::vector<SourceControl> list;
    for (ControlInfo& info : queryControls()) list.push_back(std::move(info.control));
    return list;
}

// The control is found by id in a fresh query; an unknown id, a read-only control or a value
// outside its range is refused.
bool V4l2Source::setControl(const std::string& id, int64_t value) {
    for (const ControlInfo& info : queryControls()) {
        if (info.control.id != id) continue;
        const SourceControl& c = info.control;
        if (c.readOnly || value < c.minimum || value > c.maximum) return false;
        v4l2_control set{};
        set.id = info.cid;
        // A menu value is a position and is mapped back to the device's index through menuValues.
        set.value = int32_t(c.type == SourceControl::Type::Menu ? info.menuValues[std::size_t(value)] : value);
        return xioctl(VIDIOC_S_CTRL, &set) == 0;
    }
    return false;
}

// Keeps names that are "video" followed only by digits, sorted by number, so video2 comes before
// video10; a folder that cannot be read gives an empty list.
std::vector<std::string> V4l2Source::devicePaths(const std::string& dir) {
    std::vector<std::pair<unsigned long, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string file = entry.path().filename().string();
        // The length check rejects a bare "video".
        if (file.size() <= 5 || file.compare(0, 5, "video") != 0) continue;
        unsigned long n = 0;
        const auto [end, err] = std::from_chars(file.data() + 5, file.data() + file.size(), n);
        // The digits must run to the end of the name, so a name with any suffix is skipped.
        if (err != std::errc() || end != file.data() + file.size()) continue;
        found.emplace_back(n, entry.path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [n, path] : found) paths.push_back(std::move(path));
    return paths;
}

// The /dev/v4l/by-id link (next to the device's folder) that leads to `path`.
static std::string byIdLink(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Links are compared after resolving both sides; a path that cannot be resolved has no link.
    const fs::path device = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return {};
    std::vector<std::string> links;
    // For /dev/video0 this looks in /dev/v4l/by-id; when that folder is missing or unreadable the
    // loop does not run.
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path() / "v4l" / "by-id", ec)) {
        std::error_code e;
        // Each entry has its own error code, so one broken link neither ends the scan nor matches.
        if (entry.is_symlink(e) && fs::weakly_canonical(entry.path(), e) == device && !e)
            links.push_back(entry.path().string());
    }
    // A camera with several interfaces has a link for each; the first by name
    // (index0 before index1) is its capture node.
    std::sort(links.begin(), links.end());
    return links.empty() ? std::string() : links.front();
}

// Keeps each path that opens and streams video capture, with its by-id link and its names, and
// closes each descriptor again; paths that will not open are skipped.
std::vector<V4l2DeviceInfo> V4l2Source::probe(V4l2Io& io, const std::vector<std::string>& paths) {
    std::vector<V4l2DeviceInfo> devices;
    for (const auto& path : paths) {
        const int fd = io.open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability cap{};
        int r;
        do {
            r = io.ioctl(fd, VIDIOC_QUERYCAP, &cap);
        } while (r == -1 && errno == EINTR);
        if (r == 0 && canStreamCapture(cap))
            devices.push_back({path, byIdLink(path), fixedText(cap.card, sizeof cap.card),
                               fixedText(cap.driver, sizeof cap.driver), cap.version});
        io.close(fd);
    }
    return devices;
}

} // namespace tyrCamControls::sources
