/*
 * Decides at run time which kernel paths may run, from two process-wide switches and the
 * processor's features, which are probed once on first use. AVX2 needs only the portable switch
 * off, while the AVX-512 queries also need the hold switch off. Outside x86 builds every feature
 * stays false.
 */
#include <atomic>

#include "imaging/image/kernels/Kernels.h"

namespace tyrImaging::kernels {

namespace {

std::atomic<bool> gForcePortable{false};
std::atomic<bool> gHoldAtAvx2{false};

// What the processor offers, asked once.
struct Processor {
    bool avx2 = false;
    bool avx512Bw = false;   // AVX-512 F, BW and VL
    bool avx512Vnni = false; // AVX-512 F, BW, VL and VNNI
    bool avx512Vbmi = false; // AVX-512 F, BW, VL and VBMI
    Processor() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        avx2 = __builtin_cpu_supports("avx2");
        // Each AVX-512 flag also requires AVX2, so no AVX-512 path is chosen where the AVX2 check
        // would fail.
        const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl");
        avx512Bw = avx512;
        avx512Vnni = avx512 && __builtin_cpu_supports("avx512vnni");
        avx512Vbmi = avx512 && __builtin_cpu_supports("avx512vbmi");
#endif
    }
};

const Processor& processor() noexcept {
    static const Processor p;
    return p;
}

bool wideAllowed() noexcept {
    return !gForcePortable.load(std::memory_order_relaxed) && !gHoldAtAvx2.load(std::memory_order_relaxed);
}

} // namespace

bool useFast() noexcept { return !gForcePortable.load(std::memory_order_relaxed); }

bool useAvx2() noexcept { return useFast() && processor().avx2; }

bool useAvx512Bw() noexcept { return wideAllowed() && processor().avx512Bw; }

bool useAvx512Vnni() noexcept { return wideAllowed() && processor().avx512Vnni; }

bool useAvx512Vbmi() noexcept { return wideAllowed() && processor().avx512Vbmi; }

// exchange hands back the earlier setting, so a caller can restore it afterwards.
bool forcePortable(bool on) noexcept { return gForcePortable.exchange(on); }

bool holdAtAvx2(bool on) noexcept { return gHoldAtAvx2.exchange(on); }

} // namespace tyrImaging::kernels
