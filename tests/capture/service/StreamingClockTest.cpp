// A streaming capture on a clock that moves only when the test moves it: its
// frame slots, dropped slots, frame times and time limit come out exactly,
// however busy the machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/core/Clock.h"
#include "capture/service/StreamingCapture.h"
#include "capture/sources/TestPatternSource.h"

using namespace tyrCamControls;
using namespace tyrCamControls::service;
using namespace std::chrono_literals;

namespace {

// Waits (in real time, bounded) until `done` holds.
template <class F>
bool Eventually(F done) {
    for (int i = 0; i < 10'000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

} // namespace

TEST(StreamingCaptureClock, SlotsDropsFrameTimesAndTheTimeLimitFollowTheCapturesClock) {
    const auto clock = std::make_shared<ManualClock>();
    sources::TestPatternSource pattern(-1, clock);
    SourceFormat format;
    for (const SourceFormat& f : pattern.supportedFormats())
        if (f.width == 160 && f.bitsPerPixel == 24 && f.microSecPerFrame == 33333) format = f;
    format.microSecPerFrame = 50000;
    ASSERT_TRUE(pattern.setFormat(format));
    ASSERT_TRUE(pattern.open());
    ASSERT_TRUE(pattern.startStreaming());

    StreamingCapture::Settings settings;
    settings.microSecPerFrame = 100000;
    settings.limitEnabled = true;
    settings.timeLimitSeconds = 1;
    settings.clock = clock;
    std::mutex mutex;
    std::vector<int64_t> slots;
    std::vector<std::chrono::microseconds> times;
    std::vector<uint32_t> capturedMs;
    std::atomic<bool> ended{false};
    StreamingCapture capture(
        pattern, settings, nullptr,
        [&](std::shared_ptr<StreamingCapture::Frame> frame) {
            std::lock_guard lock(mutex);
            slots.push_back(frame->index);
            times.push_back(frame->timestamp);
            capturedMs.push_back(frame->timeCapturedMs);
        },
        [&](StreamingCapture::EndReason) { ended = true; });
    const auto delivered = [&] {
        std::lock_guard lock(mutex);
        return slots.size();
    };
    capture.start();
    EXPECT_EQ(pattern.mode(), SourceMode::Live) << "a capture without a file watches the newest frame";
    ASSERT_TRUE(Eventually([&] { return delivered() == 1; }));

    // The clock moves a slot at a time, but once by three: two slots are missed.
    for (const auto step : {100ms, 100ms, 300ms, 100ms, 100ms, 100ms, 100ms}) {
        const std::size_t before = delivered();
        clock->advance(step);
        ASSERT_TRUE(Eventually([&] { return delivered() > before; }));
    }
    // Slot 10 would start at the limit: the capture ends with slot 9.
    ASSERT_TRUE(Eventually([&] { return ended.load(); }));
    capture.stop();

    EXPECT_EQ(capture.endReason(), StreamingCapture::EndReason::TimeLimit);
    EXPECT_EQ(slots, (std::vector<int64_t>{0, 1, 2, 5, 6, 7, 8, 9}));
    EXPECT_EQ(capture.framesProcessed(), 10u);
    EXPECT_EQ(capture.framesDropped(), 2u);
    EXPECT_EQ(capture.elapsedMs(), 900u);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(times[i], std::chrono::microseconds(slots[i] * 100'000))
            << "the pattern's frame of slot " << slots[i];
        EXPECT_EQ(capturedMs[i], uint32_t(slots[i] * 100)) << slots[i];
    }
}
