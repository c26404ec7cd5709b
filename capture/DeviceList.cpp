/*
 * Builds the host's list of driver slots from what DriverSlots reports. For each slot it copies
 * the slot's identity, then creates a Source for it. When that source is a test pattern, or a
 * camera that opens, its supported formats are folded into one entry per size, depth and native
 * code, holding the union of their frame intervals. Each created source is closed before the next
 * slot is looked at. testPatternSlot walks the same slot list and returns the first test-pattern
 * index.
 */
#include <tyr/DeviceList.h>

#include <algorithm>
#include <memory>
#include <set>

#include "capture/sources/DriverSlots.h"

namespace tyrCamControls {

namespace {

// The V4L2 four-character code of what a device sends.
std::string FourCcOf(NativePixelFormat native) {
    // Only the listed native formats have a code; Other falls through to the empty string below.
    switch (native) {
    case NativePixelFormat::Grey8: return "GREY";
    case NativePixelFormat::Bgr24: return "BGR3";
    case NativePixelFormat::Rgb24: return "RGB3";
    case NativePixelFormat::Yuyv: return "YUYV";
    case NativePixelFormat::Yuv420: return "YU12";
    case NativePixelFormat::Mjpeg: return "MJPG";
    case NativePixelFormat::H264: return "H264";
    case NativePixelFormat::Other: break;
    }
    return {};
}

// One entry per size, depth and native format, with every interval offered.
std::vector<DeviceFormat> FormatsOf(Source& source) {
    std::vector<DeviceFormat> formats;
    for (const SourceFormat& f : source.supportedFormats()) {
        const std::string native = FourCcOf(f.native);
        // Formats that differ only in frame interval merge into one entry: 640 x 480, 24 bits,
        // YUYV at 33333 and at 66666 microseconds gives one entry holding both intervals.
        auto same = std::find_if(formats.begin(), formats.end(), [&](const DeviceFormat& d) {
            return d.width == f.width && d.height == f.height && d.bitsPerPixel == f.bitsPerPixel &&
                   d.nativeFormat == native;
        });
        if (same == formats.end())
            same = formats.insert(formats.end(), {f.width, f.height, f.bitsPerPixel, native, {}});
        // A set keeps the merged intervals sorted ascending and free of duplicates, which gives
        // the shortest-first order DeviceFormat promises.
        std::set<uint32_t> intervals(same->microSecPerFrame.begin(), same->microSecPerFrame.end());
        if (f.microSecPerFrameChoices.empty())
            intervals.insert(f.microSecPerFrame);
        else
            intervals.insert(f.microSecPerFrameChoices.begin(), f.microSecPerFrameChoices.end());
        // A source with no rate of its own reports 0; it adds no interval, so such an entry can
        // end up with an empty interval list.
        intervals.erase(0u);
        same->microSecPerFrame.assign(intervals.begin(), intervals.end());
    }
    return formats;
}

} // namespace

std::vector<DeviceInfo> DeviceList::list() {
    std::vector<DeviceInfo> devices;
    for (const sources::DriverSlots::SlotInfo& slot : sources::DriverSlots::list()) {
        const bool pattern = slot.kind == SourceKind::TestPattern;
        DeviceInfo info;
        info.index = slot.index;
        info.name = slot.name;
        info.version = slot.version;
        info.kind = pattern ? DeviceKind::TestPattern : DeviceKind::Camera;
        info.path = slot.uri;
        // A camera tells its formats only while open; one that is busy
        // elsewhere is listed without them.
        if (const std::unique_ptr<Source> source = sources::DriverSlots::create(slot.index)) {
            // A test pattern reports formats without opening. A camera that fails to open is still
            // listed, with no formats.
            if (pattern || source->open()) info.formats = FormatsOf(*source);
            source->close();
        }
        devices.push_back(std::move(info));
    }
    return devices;
}

// Returns the first test-pattern slot in slot order, or nullopt when the list has none.
std::optional<int> DeviceList::testPatternSlot() {
    for (const sources::DriverSlots::SlotInfo& slot : sources::DriverSlots::list())
        if (slot.kind == SourceKind::TestPattern) return slot.index;
    return std::nullopt;
}

} // namespace tyrCamControls
