#pragma once
// The time the capture core paces itself by. The steady clock is the real one;
// a manual clock stands still until a test moves it, so that pacing, time
// limits and frame times can be checked exactly, however busy the machine.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tyrCamControls {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Waits, with `lock` held on entry and return, until `when` on this clock
    // or until `done()` holds; `wake` is notified whenever `done()` may have
    // changed. True when `done()` ended the wait.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point when,
                           const std::function<bool()>& done) = 0;

    // The machine's monotonic clock, shared by everyone who needs no other.
    static std::shared_ptr<Clock> steady();
};

// A clock that moves only when told: now() starts at a fixed point, and a wait
// ends once advance() or set() has moved the clock to its time.
class ManualClock final : public Clock {
public:
    ManualClock();

    time_point now() const override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point when,
                   const std::function<bool()>& done) override;

    void advance(duration step);
    void set(time_point when);

private:
    mutable std::mutex mMutex;
    time_point mNow;
};

} // namespace tyrCamControls
