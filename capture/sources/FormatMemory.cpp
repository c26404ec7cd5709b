/*
 * Keeps, in one process-wide map guarded by a mutex, the format last chosen for each driver slot
 * together with the name of the driver it was chosen on. Any thread may remember, recall or
 * forget.
 */
#include "capture/sources/FormatMemory.h"

#include <map>
#include <mutex>
#include <utility>

namespace tyrCamControls::sources {

namespace {

struct Store {
    std::mutex mutex;
    std::map<int, std::pair<std::string, SourceFormat>> formats;
};

Store& store() {
    // A function-local static is built on first use, and its construction is thread-safe.
    static Store s;
    return s;
}

} // namespace

std::optional<SourceFormat> FormatMemory::recall(int slot, const std::string& driverName) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    const auto it = s.formats.find(slot);
    // Without an entry, or when the slot's driver now has another name, nothing is recalled.
    if (it == s.formats.end() || it->second.first != driverName) return std::nullopt;
    return it->second.second;
}

void FormatMemory::remember(int slot, const std::string& driverName, const SourceFormat& format) {
    // Negative slots are never stored.
    if (slot < 0) return;
    auto& s = store();
    std::lock_guard lock(s.mutex);
    // Each slot holds one entry, replaced by the next remember.
    s.formats[slot] = {driverName, format};
}

void FormatMemory::forgetAll() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.formats.clear();
}

} // namespace tyrCamControls::sources
