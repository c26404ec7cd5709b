#include "capture/core/Clock.h"

namespace tyrCamControls {

namespace {

class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point when,
                   const std::function<bool()>& done) override {
        return wake.wait_until(lock, when, done);
    }
};

// How often a wait on the manual clock looks at it again. Waiters are not
// told when the clock moves: they may wait on any lock of their own.
constexpr std::chrono::milliseconds kManualPoll{1};

} // namespace

std::shared_ptr<Clock> Clock::steady() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

// A fixed point far from zero, so that times before it stay valid.
ManualClock::ManualClock() : mNow(time_point(std::chrono::hours(1000))) {}

Clock::time_point ManualClock::now() const {
    std::lock_guard lock(mMutex);
    return mNow;
}

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point when,
                            const std::function<bool()>& done) {
    for (;;) {
        if (done()) return true;
        if (now() >= when) return false;
        wake.wait_for(lock, kManualPoll);
    }
}

void ManualClock::advance(duration step) {
    std::lock_guard lock(mMutex);
    mNow += step;
}

void ManualClock::set(time_point when) {
    std::lock_guard lock(mMutex);
    mNow = when;
}

} // namespace tyrCamControls
