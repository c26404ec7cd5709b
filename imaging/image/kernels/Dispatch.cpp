#include <atomic>

#include "imaging/image/kernels/Kernels.h"

namespace tyrImaging::kernels {

namespace {

std::atomic<bool> gForcePortable{false};
std::atomic<bool> gHoldAtAvx2{false};

bool processorHasAvx2() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

bool processorHasAvx512Vnni() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512vnni");
    return has;
#else
    return false;
#endif
}

bool processorHasAvx512Vbmi() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512vbmi");
    return has;
#else
    return false;
#endif
}

} // namespace

bool useFast() noexcept { return !gForcePortable.load(std::memory_order_relaxed); }

bool useAvx2() noexcept { return !gForcePortable.load(std::memory_order_relaxed) && processorHasAvx2(); }

bool useAvx512Vnni() noexcept {
    return !gForcePortable.load(std::memory_order_relaxed) && !gHoldAtAvx2.load(std::memory_order_relaxed) &&
           processorHasAvx512Vnni();
}

bool useAvx512Vbmi() noexcept {
    return !gForcePortable.load(std::memory_order_relaxed) && !gHoldAtAvx2.load(std::memory_order_relaxed) &&
           processorHasAvx512Vbmi();
}

bool forcePortable(bool on) noexcept { return gForcePortable.exchange(on); }

bool holdAtAvx2(bool on) noexcept { return gHoldAtAvx2.exchange(on); }

} // namespace tyrImaging::kernels
