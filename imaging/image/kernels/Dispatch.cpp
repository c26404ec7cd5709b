#include <atomic>

#include "imaging/image/kernels/Kernels.h"

namespace tyrImaging::kernels {

namespace {

std::atomic<bool> gForcePortable{false};

bool processorHasAvx2() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

} // namespace

bool useFast() noexcept { return !gForcePortable.load(std::memory_order_relaxed); }

bool useAvx2() noexcept { return !gForcePortable.load(std::memory_order_relaxed) && processorHasAvx2(); }

bool forcePortable(bool on) noexcept { return gForcePortable.exchange(on); }

} // namespace tyrImaging::kernels
