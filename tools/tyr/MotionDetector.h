#pragma once
// Motion in a stream of grey frames, judged as the detector example judges it
// (the mean squared difference between a frame and an earlier one, against a
// threshold), per zone, with exclusion zones, a guard against a change of the
// whole picture's brightness, and a minimum duration.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tyr::tool {

/// A rectangle of pixels, columns and rows from 0 at the top-left, both
/// corners included (in any order).
struct Zone {
    std::string name;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct MotionSettings {
    /// A zone whose mean squared difference exceeds this has motion.
    double threshold = 150;
    /// How far back the frame lies that each frame is compared with.
    std::chrono::microseconds compareInterval{333'333};
    /// Motion must last this long before an event starts.
    std::chrono::microseconds minDuration{200'000};
    /// An event ends after this long without motion.
    std::chrono::microseconds quietTime{1'000'000};
    /// A mean change of the whole picture by more than this many grey levels
    /// is a change of light, not motion.
    double brightnessGuard = 12;
};

struct MotionEvent {
    enum class Kind { Start, End };
    Kind kind = Kind::Start;
    /// When the motion began, on the frames' clock.
    std::chrono::microseconds start{0};
    /// When it ended (End events only).
    std::chrono::microseconds end{0};
    /// The zone with the highest score so far.
    std::string zone;
    /// That zone's highest score so far.
    double score = 0;
};

class MotionDetector {
public:
    /// With no zones the whole picture is one zone named "picture".
    MotionDetector(MotionSettings settings, std::vector<Zone> zones, std::vector<Zone> exclusions = {});

    /// Judges one frame: `grey` holds `height` rows of `width` bytes, top row
    /// first; `time` grows from frame to frame. Returns the events this frame
    /// starts or ends. A frame of another size than the last starts over.
    std::vector<MotionEvent> feed(std::span<const uint8_t> grey, int32_t width, int32_t height,
                                  std::chrono::microseconds time);
    /// Ends the event under way, if any (at the end of the stream).
    std::optional<MotionEvent> finish();

    /// Each zone's score for the last frame (0 while there was nothing to compare).
    const std::vector<double>& scores() const { return mScores; }
    /// Whether the last frame was a change of the whole picture's light.
    bool lightChanged() const { return mLightChanged; }
    /// Whether an event is under way.
    bool active() const { return mActive; }
    /// The zones, clipped to nothing until the first frame gives the size.
    const std::vector<Zone>& zones() const { return mZones; }

private:
    struct Past {
        std::chrono::microseconds time;
        std::vector<uint8_t> grey;
    };
    void resize(int32_t width, int32_t height);

    MotionSettings mSettings;
    std::vector<Zone> mZones;
    std::vector<Zone> mExclusions;
    int32_t mWidth = 0, mHeight = 0;
    std::vector<uint8_t> mIncluded; // 1 where a pixel counts
    std::deque<Past> mHistory;
    std::vector<int16_t> mDiff;
    std::vector<double> mScores;
    bool mLightChanged = false;

    bool mActive = false;
    std::optional<std::chrono::microseconds> mCandidateStart;
    std::chrono::microseconds mLastMotionEnd{0};
    std::chrono::microseconds mLastMotion{0};
    std::string mZone;
    double mScore = 0;
};

} // namespace tyr::tool
