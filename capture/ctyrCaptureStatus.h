#pragma once
#include <cstdint>

#include <tyr/Export.h>

namespace tyrCamControls {

/// The capture service's state at the last UpdateCaptureStatus: the counters are
/// a snapshot, not live values.
class TYR_EXPORT ctyrCaptureStatus {
public:
    /// Returns the width of the image in pixels.
    int32_t ImageWidth = 0;
    /// Returns the height of the image in pixels.
    int32_t ImageHeight = 0;
    /// Returns true if displaying video using the preview method.
    int32_t LiveWindow = 0; // the service's raw flag, 0 or non-zero
    /// Video for Windows property. (ignore)
    int32_t fOverlayWindow = 0;
    /// Video for Windows property. (ignore)
    int32_t CurrentlyScaled = 0;
    /// Video for Windows property. (ignore)
    int32_t ptScrollX = 0;
    /// Video for Windows property. (ignore)
    int32_t ptScrollY = 0;
    /// Video for Windows property. (ignore)
    bool fUsingDefaultPalette = false;
    /// Returns true  if the system has waveform-audio hardware installed.
    bool AudioHardware = false;
    /// Returns true if a valid capture file has been generated.
    bool CaptureFileExists = false;
    /// Returns the number of frames processed during the current (or most recent) streaming capture. This count
    /// includes dropped frames.
    int32_t CurrentVideoFrame = 0;
    /// Returns number of frames dropped during the current (or most recent) streaming capture.
    int32_t CurrentVideoFramesDropped = 0;
    /// Returns number of waveform-audio samples processed during the current (or most recent) streaming capture.
    int32_t CurrentWaveSamples = 0;
    /// Returns the time, in milliseconds, since the start of the current (or most recent) streaming capture.
    int32_t CurrentTimeElapsedMS = 0;
    /// Video for Windows property. (ignore)
    int32_t hPalCurrent = 0;
    /// Returns true when capturing is in progress.
    bool CapturingNow = false;
    /// Video for Windows property. (ignore)
    int32_t dwReturn = 0;
    /// Video for Windows property. (ignore)
    int32_t wNumVideoAllocated = 0;
    /// Video for Windows property. (ignore)
    int32_t wNumAudioAllocated = 0;
};

} // namespace tyrCamControls
