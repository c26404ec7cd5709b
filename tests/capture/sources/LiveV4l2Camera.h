#pragma once
// The stand-in V4L2 device of FakeV4l2Device.h as a camera that runs by
// itself, for tests and benchmarks that stream from it through the whole
// capture road.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "FakeV4l2Device.h"

namespace fake {

enum class Damage { None, ErrorFlag, Short };

// A V4L2 camera at the system-call boundary that produces frames on its own
// clock, as hardware does: a frame that finds no free buffer is lost, poll
// blocks until a frame is ready. Every call is serialised, since the capture
// worker reads while the test changes the script.
class LiveCamera final : public tyrCamControls::sources::V4l2Io {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr const char* kPath = "/dev/video0";

    explicit LiveCamera(std::chrono::microseconds period) : mPeriod(period) { mFake.devices[kPath]; }

    // The damage done to frame n (every frame the camera produces counts).
    std::function<Damage(uint32_t)> script;
    // The camera is unplugged once it has produced this many frames.
    int vanishAfter = -1;

    uint32_t intactFramesDelivered() const {
        std::lock_guard lock(mMutex);
        return mIntact;
    }
    uint32_t damagedFramesDelivered() const {
        std::lock_guard lock(mMutex);
        return mDamaged;
    }
    int mappedBuffers() const {
        std::lock_guard lock(mMutex);
        return mFake.mapped;
    }
    std::size_t openHandles() const {
        std::lock_guard lock(mMutex);
        return mFake.mOpen.size();
    }
    // Byte value of an intact frame n; damaged ones are all kDamaged.
    static uint8_t intactValue(uint32_t n) { return uint8_t(n % 200); }
    static constexpr uint8_t kDamaged = 0xDD;
    // When each frame produced so far was taken, in order: its V4L2
    // timestamp, on the steady clock (the kernel's monotonic clock).
    std::vector<Clock::time_point> takenAt() const {
        std::lock_guard lock(mMutex);
        return mTakenAt;
    }

    int open(const std::string& path, int flags) override {
        std::lock_guard lock(mMutex);
        return mFake.open(path, flags);
    }
    int close(int fd) override {
        std::lock_guard lock(mMutex);
        return mFake.close(fd);
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        std::lock_guard lock(mMutex);
        return mFake.ioctl(fd, request, arg);
    }
    void* mmap(std::size_t length, int prot, int flags, int fd, int64_t offset) override {
        std::lock_guard lock(mMutex);
        return mFake.mmap(length, prot, flags, fd, offset);
    }
    int munmap(void* address, std::size_t length) override {
        std::lock_guard lock(mMutex);
        return mFake.munmap(address, length);
    }
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        std::unique_lock lock(mMutex);
        const auto end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            produce();
            const int ready = mFake.poll(fds, count, 0);
            if (ready != 0 || Clock::now() >= end) return ready;
            mWake.wait_until(lock, std::min(end, mNext));
        }
    }

private:
    void produce() {
        fake::Device& d = mFake.devices.at(kPath);
        if (!d.streaming || d.vanished) {
            mRunning = false;
            return;
        }
        const auto now = Clock::now();
        if (!mRunning) {
            mRunning = true;
            mNext = now;
        }
        while (now >= mNext && !d.vanished) {
            mNext += mPeriod;
            if (vanishAfter >= 0 && mProduced >= uint32_t(vanishAfter)) {
                d.vanished = true;
                return;
            }
            const uint32_t n = mProduced++;
            const Damage damage = script ? script(n) : Damage::None;
            const uint8_t value = damage == Damage::None ? intactValue(n) : kDamaged;
            const Clock::time_point taken = mNext - mPeriod;
            mTakenAt.push_back(taken);
            const auto sinceBoot = std::chrono::duration_cast<std::chrono::microseconds>(taken.time_since_epoch());
            const timeval stamp{time_t(sinceBoot.count() / 1000000), suseconds_t(sinceBoot.count() % 1000000)};
            const bool delivered = d.deliver([value](uint32_t, uint32_t, int) { return value; },
                                             damage == Damage::ErrorFlag ? V4L2_BUF_FLAG_ERROR : 0u,
                                             damage == Damage::Short ? 1000 : 0, stamp);
            if (delivered) ++(damage == Damage::None ? mIntact : mDamaged);
        }
    }

    fake::Io mFake;
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::chrono::microseconds mPeriod;
    bool mRunning = false;
    Clock::time_point mNext{};
    uint32_t mProduced = 0;
    uint32_t mIntact = 0;
    uint32_t mDamaged = 0;
    std::vector<Clock::time_point> mTakenAt;
};

} // namespace fake
