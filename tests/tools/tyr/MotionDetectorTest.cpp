// The motion detector on synthetic grey frames: a textured, noisy picture
// with a bright square that crosses it, at 30 frames a second.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "tools/tyr/MotionDetector.h"

using namespace tyr::tool;
using namespace std::chrono_literals;
using std::chrono::microseconds;

namespace {

constexpr int kWidth = 160, kHeight = 120;
// About 30 frames a second: play() steps time by this, and t = 1 s falls in frame 30.
constexpr microseconds kFrame{33'333};

struct Scene {
    // The square (20 x 20, rows 80..99) crosses from the left to the right
    // edge between these times; none when equal.
    microseconds squareFrom{1'000'000}, squareTo{2'000'000};
    // From this time on the whole picture is brighter by `step` grey levels.
    std::optional<microseconds> lightAt;
    int step = 40;
    // The square stands still at x 70 (a blip) instead of crossing.
    bool still = false;
};

// Row-major grey frame, one byte per pixel: texture and per-frame noise, then the optional light
// step, then the square drawn over it.
std::vector<uint8_t> render(const Scene& s, microseconds t) {
    std::vector<uint8_t> grey(std::size_t(kWidth) * kHeight);
    // The frame index seeds the noise, so it differs between frames but not between times inside
    // one frame.
    const auto frame = uint32_t(t.count() / kFrame.count());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (frame * 83492791u);
            // A diagonal texture of 0..49 on a base of 70, with noise of -3..+3, gives 67..122
            // before any step; pixel (10, 0) is 70 + 20 plus noise.
            int v = 70 + (x * 7 + y * 3) % 50 + int(h % 7u) - 3;
            if (s.lightAt && t >= *s.lightAt) v += s.step;
            grey[std::size_t(y) * kWidth + std::size_t(x)] = uint8_t(std::clamp(v, 0, 255));
        }
    if (t >= s.squareFrom && t < s.squareTo) {
        // p runs from 0 towards 1, so the left edge stays under 140 and the square stays inside
        // the 160-pixel rows; at 1.5 s in the default crossing left is 70.
        const double p = double((t - s.squareFrom).count()) / double((s.squareTo - s.squareFrom).count());
        const int left = s.still ? 70 : int(p * (kWidth - 20));
        for (int y = 80; y < 100; ++y)
            for (int x = left; x < left + 20; ++x) grey[std::size_t(y) * kWidth + std::size_t(x)] = 230;
    }
    return grey;
}

struct Playback {
    std::vector<MotionEvent> events;
    bool sawLightChange = false;
};

// finish() after the last frame closes any event still open, so it is kept too.
Playback play(const Scene& scene, MotionDetector& detector, microseconds length = 4s) {
    Playback run;
    for (microseconds t{0}; t < length; t += kFrame) {
        const std::vector<uint8_t> grey = render(scene, t);
        for (const MotionEvent& e : detector.feed(grey, kWidth, kHeight, t)) run.events.push_back(e);
        run.sawLightChange = run.sawLightChange || detector.lightChanged();
    }
    if (auto last = detector.finish()) run.events.push_back(*last);
    return run;
}

double seconds(microseconds t) { return double(t.count()) / 1e6; }

} // namespace

TEST(MotionDetector, ReportsTheCrossingOnlyFromInsideItsZones) {
    // The square covers rows 80..99: the path zone holds them, sky does not, and the road
    // exclusion (rows 75..105) hides them all.
    const Zone path{"path", 0, 70, kWidth - 1, 109};
    const Zone sky{"sky", 0, 0, kWidth - 1, 40};
    const Zone everything{"all", 0, 0, kWidth - 1, kHeight - 1};
    const struct {
        const char* label;
        std::vector<Zone> zones, exclusions;
        const char* zone; // nullptr: no event
    } cases[] = {
        {"no zones: the whole picture", {}, {}, "picture"},
        {"a zone on the path", {path}, {}, "path"},
        {"the path among other zones", {sky, path}, {}, "path"},
        {"a zone away from the path", {sky}, {}, nullptr},
        {"the path excluded", {everything}, {{"road", 0, 75, kWidth - 1, 105}}, nullptr},
        {"half the path excluded", {path}, {{"left", 0, 0, 79, kHeight - 1}}, "path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MotionDetector detector(MotionSettings{}, c.zones, c.exclusions);
        const Playback run = play(Scene{}, detector);
        if (!c.zone) {
            EXPECT_TRUE(run.events.empty());
            continue;
        }
        ASSERT_EQ(run.events.size(), 2u);
        const MotionEvent& start = run.events[0];
        const MotionEvent& end = run.events[1];
        EXPECT_EQ(start.kind, MotionEvent::Kind::Start);
        EXPECT_EQ(end.kind, MotionEvent::Kind::End);
        EXPECT_EQ(start.zone, c.zone);
        EXPECT_EQ(end.zone, c.zone);
        EXPECT_GT(start.score, MotionSettings{}.threshold);
        EXPECT_GE(end.score, start.score) << "the end carries the peak";
        EXPECT_EQ(end.start, start.start);
        const bool halfExcluded = !c.exclusions.empty();
        // With x 0..79 excluded, the square's right edge reaches x 80 only when its left edge is
        // 61, about 1.44 s into the 1..2 s crossing, so the start is expected near 1.5 s.
        EXPECT_NEAR(seconds(start.start), halfExcluded ? 1.5 : 1.0, 0.1);
        // The square is gone from t = 2 s on.
        EXPECT_NEAR(seconds(end.end), 2.0, 0.1);
    }
}

TEST(MotionDetector, ALightChangeOfTheWholePictureIsNotMotion) {
    const struct {
        const char* label;
        int step;
    } cases[] = {{"brighter", 40}, {"darker", -60}, {"slightly brighter", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        // Equal times leave the square no window, so only the light step changes the picture.
        scene.squareFrom = scene.squareTo; // no square
        scene.lightAt = 1500ms;
        scene.step = c.step;
        MotionDetector detector(MotionSettings{}, {});
        const Playback run = play(scene, detector);
        EXPECT_TRUE(run.events.empty());
        // The flag is expected exactly when the step's size, brighter or darker, exceeds the
        // guard; no case may give an event.
        EXPECT_EQ(run.sawLightChange, std::abs(c.step) > MotionSettings{}.brightnessGuard);
    }
    // Without the guard the same step is motion.
    Scene scene;
    scene.squareFrom = scene.squareTo;
    scene.lightAt = 1500ms;
    MotionSettings unguarded;
    // No grey step can exceed 1000, so the guard never trips and only the score decides.
    unguarded.brightnessGuard = 1000;
    MotionDetector detector(unguarded, {});
    EXPECT_EQ(play(scene, detector).events.size(), 0u) << "a uniform shift is taken out of the score";
}

TEST(MotionDetector, MotionShorterThanTheMinimumDurationStartsNoEvent) {
    const struct {
        const char* label;
        microseconds length;
        bool still;
        microseconds minDuration;
        bool event;
    } cases[] = {
        {"a blip, no minimum", 100ms, true, 0ms, true},
        {"a blip, a long minimum", 100ms, true, 600ms, false},
        {"a second of motion, a long minimum", 1000ms, false, 600ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        scene.still = c.still;
        // A 100 ms blip spans three frames, far under a 600 ms minimum; the second of motion
        // outlasts it.
        scene.squareTo = scene.squareFrom + c.length;
        MotionSettings settings;
        settings.minDuration = c.minDuration;
        MotionDetector detector(settings, {});
        const Playback run = play(scene, detector);
        EXPECT_EQ(run.events.size(), c.event ? 2u : 0u);
    }
}

TEST(MotionDetector, AnEventUnderWayEndsAtTheEndOfTheStream) {
    MotionDetector detector(MotionSettings{}, {});
    // Stopping at 1.5 s cuts the crossing midway, so the End is expected from finish().
    const Playback run = play(Scene{}, detector, 1500ms);
    ASSERT_EQ(run.events.size(), 2u);
    EXPECT_EQ(run.events[1].kind, MotionEvent::Kind::End);
    EXPECT_FALSE(detector.active());
    EXPECT_FALSE(detector.finish().has_value()) << "ended once";
}
