/*
 * Scores each grey frame against an earlier one taken from a history that spans about the compare
 * interval. Each zone's score is the mean squared pixel difference after the whole picture's mean
 * shift is taken out, with excluded pixels left out of both. A shift beyond the brightness guard
 * scores nothing and empties the history. Scores above the threshold start a candidate that
 * becomes a Start event once it has lasted the minimum duration. An End event follows after the
 * quiet time without motion, or when finish() is called.
 */
#include "tools/tyr/MotionDetector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tyr::tool {

namespace {

// Bounds are inclusive, so left 2 and right 4 cover three columns. The defaults give an empty
// rectangle.
struct Rect {
    int32_t left = 0, top = 0, right = -1, bottom = -1; // inclusive; empty when right < left
};

Rect clip(const Zone& z, int32_t width, int32_t height) {
    Rect r{std::min(z.x1, z.x2), std::min(z.y1, z.y2), std::max(z.x1, z.x2), std::max(z.y1, z.y2)};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, width - 1);
    r.bottom = std::min(r.bottom, height - 1);
    return r;
}

} // namespace

MotionDetector::MotionDetector(MotionSettings settings, std::vector<Zone> zones, std::vector<Zone> exclusions)
    : mSettings(settings), mZones(std::move(zones)), mExclusions(std::move(exclusions)) {
    // Half the int32 range on each side covers any picture, and clip() cuts it to the frame's size
    // without the min and max overflowing.
    if (mZones.empty()) mZones.push_back({"picture", INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2});
    mScores.assign(mZones.size(), 0.0);
}

void MotionDetector::resize(int32_t width, int32_t height) {
    mWidth = width;
    mHeight = height;
    // Frames of another size cannot be compared pixel by pixel, so a new size starts the history
    // over and rebuilds the inclusion mask.
    mHistory.clear();
    mIncluded.assign(std::size_t(width) * std::size_t(height), 1);
    for (const Zone& z : mExclusions) {
        const Rect r = clip(z, width, height);
        for (int32_t y = r.top; y <= r.bottom; ++y)
            std::fill_n(mIncluded.begin() + std::ptrdiff_t(y) * width + r.left, std::max(0, r.right - r.left + 1), 0);
    }
    mDiff.assign(mIncluded.size(), 0);
}

std::vector<MotionEvent> MotionDetector::feed(std::span<const uint8_t> grey, int32_t width, int32_t height,
                                              std::chrono::microseconds time) {
    std::vector<MotionEvent> events;
    // A frame with no size, or shorter than width × height bytes, is ignored and changes no state.
    if (width <= 0 || height <= 0 || grey.size() < std::size_t(width) * std::size_t(height)) return events;
    if (width != mWidth || height != mHeight) resize(width, height);
    const std::size_t count = std::size_t(width) * std::size_t(height);

    // The newest frame at least the compare interval old; at the start of the
    // stream the oldest one there is.
    while (mHistory.size() > 1 && time - mHistory[1].time >= mSettings.compareInterval) mHistory.pop_front();
    std::fill(mScores.begin(), mScores.end(), 0.0);
    mLightChanged = false;
    bool moving = false;
    std::size_t best = 0;
    // With no history (the first frame, or the frame after a light change), referenceTime stays at
    // this frame's time and no zone scores.
    std::chrono::microseconds referenceTime = time;
    if (!mHistory.empty()) {
        const Past& reference = mHistory.front();
        referenceTime = reference.time;
        int64_t sum = 0, included = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const int d = int(grey[i]) - int(reference.grey[i]);
            mDiff[i] = int16_t(d);
            if (mIncluded[i]) {
                sum += d;
                ++included;
            }
        }
        // shift is the mean change over the counted pixels. For example, a lamp that brightens
        // every pixel by 20 gives 20, which is above the default guard of 12.
        const double shift = included > 0 ? double(sum) / double(included) : 0.0;
        if (std::abs(shift) > mSettings.brightnessGuard) {
            // The light changed: later frames are compared with the new light.
            mLightChanged = true;
            mHistory.clear();
        } else {
            for (std::size_t z = 0; z < mZones.size(); ++z) {
                const Rect r = clip(mZones[z], width, height);
                double squares = 0;
                int64_t n = 0;
                for (int32_t y = r.top; y <= r.bottom; ++y) {
                    const std::size_t row = std::size_t(y) * std::size_t(width);
                    for (int32_t x = r.left; x <= r.right; ++x)
                        if (mIncluded[row + std::size_t(x)]) {
                            // Taking the shift out keeps a small overall brightening, below the
                            // guard, from raising every zone's score.
                            const double d = double(mDiff[row + std::size_t(x)]) - shift;
                            squares += d * d;
                            ++n;
                        }
                }
                // A zone with no counted pixel scores 0, so it never shows motion.
                mScores[z] = n > 0 ? squares / double(n) : 0.0;
                if (mScores[z] > mSettings.threshold) {
                    // best ends as the zone with the highest score above the threshold.
                    if (!moving || mScores[z] > mScores[best]) best = z;
                    moving = true;
                }
            }
        }
    }
    // Any bytes beyond width × height are not kept. After a light change this frame becomes the
    // only reference.
    mHistory.push_back({time, std::vector<uint8_t>(grey.begin(), grey.begin() + std::ptrdiff_t(count))});

    if (moving) {
        // A new candidate starts only when none is pending and no event is active. It resets the
        // zone and score so they describe this episode only.
        if (!mActive && !mCandidateStart) {
            mCandidateStart = time;
            mZone.clear();
            mScore = 0;
        }
        if (mScores[best] > mScore) {
            mScore = mScores[best];
            mZone = mZones[best].name;
        }
        mLastMotion = time;
        // The change this frame shows happened after the frame it was compared
        // with: once frames stop changing, that is when the motion ended.
        mLastMotionEnd = std::max(referenceTime, mCandidateStart.value_or(time));
        // For example, with the default 200 ms and a candidate from 1.0 s, the first moving frame
        // at 1.2 s or later emits a Start event dated 1.0 s.
        if (!mActive && time - *mCandidateStart >= mSettings.minDuration) {
            mActive = true;
            events.push_back({MotionEvent::Kind::Start, *mCandidateStart, {}, mZone, mScore});
        }
    } else if (!mActive) {
        // Motion that stops before the minimum duration is dropped without any event.
        mCandidateStart.reset();
    } else if (time - mLastMotion >= mSettings.quietTime) {
        if (auto end = finish()) events.push_back(*end);
    }
    return events;
}

std::optional<MotionEvent> MotionDetector::finish() {
    // The active flag and the candidate are cleared whatever the outcome, so the next motion
    // starts a fresh candidate.
    const bool active = std::exchange(mActive, false);
    const auto start = mCandidateStart;
    mCandidateStart.reset();
    if (!active || !start) return std::nullopt;
    // The end is clamped so it is never before the start.
    return MotionEvent{MotionEvent::Kind::End, *start, std::max(*start, mLastMotionEnd), mZone, mScore};
}

} // namespace tyr::tool
