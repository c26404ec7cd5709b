/*
 * Prints each capture device slot from DeviceList::list() with its name, kind and source path,
 * followed by its formats. Formats are grouped by native format and bit depth, and each group
 * lists its sizes and the frame intervals each size offers. The command takes no positional
 * argument, and an empty device list is a normal outcome with the done status.
 */
#include <QString>
#include <cstdio>
#include <map>

#include "tools/tyr/CommandLine.h"
#include "tools/tyr/Commands.h"
#include "tools/tyr/ToolSupport.h"
#include <tyr/DeviceList.h>

namespace tyr::tool {

using namespace tyrCamControls;

int runDevices(const QStringList& arguments) {
    CommandLine line(QStringLiteral("devices"), QStringLiteral("Lists the capture device slots with their formats."));
    if (const auto status = line.parse(arguments, 0)) return *status;

    const std::vector<DeviceInfo> devices = DeviceList::list();
    if (devices.empty()) {
        std::printf("No capture devices.\n");
        return kDone;
    }
    for (const DeviceInfo& d : devices) {
        std::printf("Slot %d: %s%s%s (%s)\n", d.index, d.name.c_str(), d.version.empty() ? "" : " ", d.version.c_str(),
                    d.kind == DeviceKind::TestPattern ? "test pattern" : "camera");
        std::printf("\tSource: %s\n", d.path.c_str());
        if (d.formats.empty()) {
            std::printf("\tFormats: none listed\n");
            continue;
        }
        // Grouped as v4l2-ctl --list-formats-ext groups them: by what the
        // device sends, then size, then frame interval.
        std::map<std::pair<std::string, int32_t>, std::vector<const DeviceFormat*>> groups;
        // The map alone would sort the keys. order keeps each key in the order it first appears in
        // the device's list, so the numbering follows the device.
        std::vector<std::pair<std::string, int32_t>> order;
        for (const DeviceFormat& f : d.formats) {
            const auto key = std::make_pair(f.nativeFormat, f.bitsPerPixel);
            if (!groups.count(key)) order.push_back(key);
            groups[key].push_back(&f);
        }
        // The bracketed numbers count groups, not single formats, starting from 0.
        int number = 0;
        for (const auto& key : order) {
            std::printf("\t[%d]: '%s' (%d bits per pixel)\n", number++, key.first.empty() ? "?" : key.first.c_str(),
                        key.second);
            for (const DeviceFormat* f : groups[key]) {
                std::printf("\t\tSize: Discrete %dx%d\n", f->width, f->height);
                // An interval of 0 is skipped, which also keeps the fps column from dividing by
                // zero. For example, 33333 prints 0.033s (30.000 fps).
                for (const uint32_t interval : f->microSecPerFrame)
                    if (interval > 0)
                        std::printf("\t\t\tInterval: Discrete %.3fs (%.3f fps)\n", double(interval) / 1e6,
                                    1e6 / double(interval));
            }
        }
    }
    return kDone;
}

} // namespace tyr::tool
