/*
 * Turns a source name into a closed source by testing its shape in a fixed order. A single digit
 * picks a driver slot. The test-pattern URI picks the test-pattern slot, or a pattern with no
 * slot. A path under the device folder's video or v4l entries picks a probed V4L2 device. Anything
 * else goes to createMediaSource. The two-argument form makes the same choice against the
 * machine's /dev through V4l2Io::system(). A failure returns null with `error` filled in; `error`
 * is cleared first.
 */
#include "capture/sources/SourceFactory.h"

#include <filesystem>

#include "capture/sources/MediaSource.h"
#include "capture/sources/SlotTable.h"
#include "capture/sources/TestPatternSource.h"
#include "capture/sources/V4l2Source.h"

namespace tyrCamControls::sources {

namespace {

// The text must be strictly longer than the prefix, so a bare "/dev/video" with nothing after it
// does not match.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A V4L2 device named by its path or by a link to it. It keeps the slot it
// has (and so the format chosen for that slot) when it is in one.
std::unique_ptr<Source> v4l2Device(const std::string& name, std::string& error, const std::shared_ptr<V4l2Io>& io,
                                   const std::string& deviceDir) {
    std::error_code ec;
    // canonical resolves links, so a by-id link and its /dev/videoN target compare equal; a path
    // that does not exist fails here.
    const std::filesystem::path target = std::filesystem::canonical(name, ec);
    if (ec) {
        error = "no such device: " + name;
        return nullptr;
    }
    const auto devices = V4l2Source::probe(*io, V4l2Source::devicePaths(deviceDir));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::error_code e;
        // Skips entries that name another device and entries whose own path cannot be resolved.
        if (std::filesystem::canonical(devices[i].path, e) != target || e) continue;
        V4l2DeviceInfo device = devices[i];
        // When the caller named the device by its by-id link, that link is kept as the device's
        // byIdPath.
        if (startsWith(name, deviceDir + "/v4l/")) device.byIdPath = name;
        return std::make_unique<V4l2Source>(io, std::move(device),
                                            i < std::size_t(DriverSlots::kSlotCount) ? int(i) : -1);
    }
    error = "not a video capture device: " + name;
    return nullptr;
}

} // namespace

std::unique_ptr<Source> createSource(const std::string& name, std::string& error, const std::shared_ptr<V4l2Io>& io,
                                     const std::string& deviceDir) {
    error.clear();
    // Only one character "0" to "9" is a slot number; "10" and longer names fall through to the
    // checks below.
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        auto source = SlotTable::create(name[0] - '0', io, deviceDir);
        if (!source) error = "no device in slot " + name;
        return source;
    }
    if (name == TestPatternSource::kUri) {
        // The first slot of kind TestPattern passes its index, so the pattern loads the settings
        // stored for that slot.
        for (const DriverSlots::SlotInfo& slot : SlotTable::list(io, deviceDir))
            if (slot.kind == SourceKind::TestPattern) return std::make_unique<TestPatternSource>(slot.index);
        return std::make_unique<TestPatternSource>(); // every slot holds a camera
    }
    // Both prefixes are built from deviceDir, so a test folder is matched the same way as /dev.
    if (startsWith(name, deviceDir + "/video") || startsWith(name, deviceDir + "/v4l/"))
        return v4l2Device(name, error, io, deviceDir);
    return createMediaSource(name, error);
}

std::unique_ptr<Source> createSource(const std::string& name, std::string& error) {
    return createSource(name, error, V4l2Io::system(), "/dev");
}

} // namespace tyrCamControls::sources
