#include "imaging/image/kernels/Parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "imaging/image/kernels/Kernels.h"
#include <tyr/NumThreads.h>

namespace tyrImaging {

namespace {

std::atomic<int32_t> gRequested{-1}; // as given to SetNumThreads; negative: the default
std::atomic<bool> gSplitAlways{false};

int32_t defaultThreads() noexcept {
    static const int32_t n = std::max(1, tbb::info::default_concurrency());
    return n;
}

// One arena at a time, replaced when the count changes; a call still
// running in the old one keeps it alive until it ends.
std::shared_ptr<tbb::task_arena> arenaFor(int32_t threads) {
    static std::mutex guard;
    static std::shared_ptr<tbb::task_arena> arena;
    const std::lock_guard<std::mutex> lock(guard);
    if (!arena || arena->max_concurrency() != threads) arena = std::make_shared<tbb::task_arena>(threads);
    return arena;
}

} // namespace

void SetNumThreads(int32_t threads) { gRequested.store(threads < 0 ? -1 : std::max(threads, 1)); }

int32_t NumThreads() {
    const int32_t requested = gRequested.load(std::memory_order_relaxed);
    return requested < 0 ? defaultThreads() : requested;
}

namespace kernels {

int32_t partsFor(int64_t pixels, int32_t rows, int32_t minRows, int64_t splitFrom, int32_t partsPerThread) noexcept {
    const bool always = gSplitAlways.load(std::memory_order_relaxed);
    if (!useFast() || (pixels < splitFrom && !always)) return 1;
    const int32_t threads = NumThreads();
    if (threads <= 1) return 1;
    const int64_t byRows = always ? rows : rows / std::max(minRows, 1);
    int64_t parts = std::clamp<int64_t>(byRows, 1, int64_t(threads) * std::max(partsPerThread, 1));
    // Equal shares: three parts on two threads leave one thread idle for the
    // last third of the call.
    if (!always && parts > threads) parts -= parts % threads;
    return static_cast<int32_t>(parts);
}

void runParts(int32_t parts, const std::function<void(int32_t)>& body) {
    if (parts <= 1) {
        body(0);
        return;
    }
    // More threads than processors only take turns on them (and oneTBB
    // warns of the workers it cannot add); the parts are shared all the same.
    const std::shared_ptr<tbb::task_arena> arena = arenaFor(std::min(NumThreads(), defaultThreads()));
    arena->execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<int32_t>(0, parts, 1),
            [&](const tbb::blocked_range<int32_t>& r) {
                for (int32_t part = r.begin(); part != r.end(); ++part) body(part);
            },
            tbb::simple_partitioner());
    });
}

bool splitAlways(bool on) noexcept { return gSplitAlways.exchange(on); }

} // namespace kernels

} // namespace tyrImaging
