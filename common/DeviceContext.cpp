/*
 * Keeps one process-wide table, guarded by a mutex, that maps handle numbers to draw targets. Each
 * DeviceContext puts its target under a new handle when it is built and erases it when it is
 * destroyed, and find looks handles up from any thread. find returns a copy of the target, so it
 * stays usable after the lock is released.
 */
#include <tyr/DeviceContext.h>

#include <mutex>
#include <unordered_map>

namespace tyr {

namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<int32_t, DrawTarget> targets;
    int32_t next = 0x100;
};

Table& table() {
    static Table t;
    return t;
}

} // namespace

DeviceContext::DeviceContext(QPaintDevice* device, std::function<void(int, int, int, int)> drawn,
                             std::function<void()> prepare) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    // Handles are never 0 (the "no device context" value) and are not reused
    // while registered, even after the counter wraps.
    do {
        mHandle = t.next;
        t.next = t.next == 0x7FFFFFFF ? 0x100 : t.next + 1;
    } while (t.targets.count(mHandle) != 0);
    t.targets.emplace(mHandle, DrawTarget{device, std::move(prepare), std::move(drawn)});
}

DeviceContext::~DeviceContext() {
    Table& t = table();
    std::lock_guard guard(t.lock);
    t.targets.erase(mHandle);
}

std::optional<DrawTarget> DeviceContext::find(int32_t hDC) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.targets.find(hDC);
    // A target whose device is null counts as not found, the same as an unknown handle.
    if (it == t.targets.end() || it->second.device == nullptr) return std::nullopt;
    return it->second;
}

} // namespace tyr
