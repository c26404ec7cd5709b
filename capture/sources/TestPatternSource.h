#pragma once
// The built-in test-pattern camera. Its picture is a pure function of the frame
// time: a static textured background, an analogue dial whose bright needle
// turns slowly, a three-digit counter that counts seconds in a fixed bitmap
// font, a bright object that crosses the lower part of the picture now and then,
// and mild noise. Frames are paced at the format's frame interval on a monotonic
// clock; frame time 0 is the moment the source was opened. Each frame is made
// when it is read, so nothing queues: a read in either mode gets the frame of
// the newest interval not yet handed out. Its scene settings are controls.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "capture/core/Clock.h"
#include "capture/core/Source.h"
#include "capture/sources/FramePool.h"

namespace tyrCamControls::sources {

struct TestPatternSettings {
    bool noise = true;
    bool movingObject = true;
    bool counter = true;
    int needleDegreesPerSecond = 6; // one turn a minute
};

// Where the parts of the picture lie, in top-down pixel coordinates (row 0 is
// the top row of the picture, the last row of the DIB).
struct TestPatternLayout {
    int dialCentreX = 0, dialCentreY = 0, dialRadius = 0;
    int counterLeft = 0, counterTop = 0, counterWidth = 0, counterHeight = 0; // the black box
    int digitLeft = 0, digitTop = 0;                                          // top-left of the first digit
    int digitWidth = 0, digitHeight = 0, digitPitch = 0;
    int objectRadius = 0;
};

class TestPatternSource : public Source {
public:
    static constexpr const char* kName = "tyr test pattern camera";
    static constexpr const char* kVersion = "1.0";
    static constexpr const char* kUri = "testpattern";
    // Every crossing of the moving object starts at a multiple of this period
    // and lasts kObjectCrossing.
    static constexpr std::chrono::microseconds kObjectPeriod{8'000'000};
    static constexpr std::chrono::microseconds kObjectCrossing{2'500'000};

    // `slot` is the driver slot whose chosen format and scene settings this
    // source shares; -1 for a source outside the slots.
    // Frame times follow `clock`; null for the steady clock.
    explicit TestPatternSource(int slot = -1, std::shared_ptr<Clock> clock = nullptr);

    SourceKind kind() const override { return SourceKind::TestPattern; }
    std::string uri() const override { return kUri; }
    std::string name() const override;
    std::string version() const override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    std::string errorText() const override { return {}; }

    SourceFormat format() const override;
    std::vector<SourceFormat> supportedFormats() const override;
    bool setFormat(const SourceFormat& format) override;

    // "noise", "movingObject", "counter" (booleans) and "needleSpeed"
    // (degrees per second, 0 to 360).
    std::vector<SourceControl> controls() const override;
    bool setControl(const std::string& id, int64_t value) override;

    bool startStreaming() override;
    void stopStreaming() override;
    void setMode(SourceMode mode) override;
    SourceMode mode() const override;
    SourceFrame read(std::chrono::milliseconds timeout) override;
    void interrupt() override;

    TestPatternSettings settings() const;
    void setSettings(const TestPatternSettings& settings);

    static TestPatternLayout layout(int width, int height);
    // The three digits shown at frame time t (when the counter is on).
    static int counterValue(std::chrono::microseconds t);
    // Draws the frame for time t in DIB layout at the format's size and depth
    // (8 or 24 bits). False, with nothing written, for a size or depth the
    // camera does not offer or when `capacity` is below format.imageBytes().
    static bool renderFrame(const SourceFormat& format, const TestPatternSettings& settings,
                            std::chrono::microseconds t, uint8_t* dst, std::size_t capacity);

private:
    std::shared_ptr<Clock> mClock;

    int mSlot;
    mutable std::mutex mMutex;     // settings may change from a dialog while a worker reads frames
    std::condition_variable mWake; // interrupt() ends a wait for the next frame
    TestPatternSettings mSettings;
    SourceFormat mFormat;
    SourceMode mMode = SourceMode::Live;
    bool mInterrupted = false;
    FramePool mPool;
    bool mOpen = false;
    bool mStreaming = false;
    Clock::time_point mEpoch{};
    std::chrono::microseconds mLastFrameTime{-1};
};

} // namespace tyrCamControls::sources
