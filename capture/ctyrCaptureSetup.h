#pragma once
#include <cstdint>

#include <tyr/Export.h>

namespace tyrCamControls {

/// The settings of a streaming capture. Read from the service whenever the
/// device is opened and sent to it at every StartCapture; changing a field never
/// talks to the service by itself.
class TYR_EXPORT ctyrCaptureSetup {
public:
    /// Returns/Sets the frame rate in microseconds for the capture.
    int32_t RequestedMicroSecPerFrame = 0;
    /// Returns/Sets whether capture can be initiated with a simple dialog.
    bool MakeUserHitOKToCapture = false;
    /// Returns/Sets the maximum allowable percentage of dropped frames during capture. Values range from 0 to 100. The
    /// default value is 10.
    int32_t MaximumPercentDroppedFramesForError = 0;
    /// Returns/Sets whether capture should be run on a seperate thread.
    bool YieldAnotherThread = false;
    /// Video for Windows property. (ignore)
    int32_t IndexSize = 0;
    /// Video for Windows property. (ignore)
    int32_t ChunkGranularity = 0;
    /// Video for Windows property. (ignore)
    int32_t NumVideoBuffersRequested = 0;
    /// Returns/Sets whether audio is captured during the video capture operation.
    bool CaptureAudio = false;
    /// Video for Windows property. (ignore)
    int32_t NumberOfAudioRBuffersRequested = 0;
    /// Returns/Sets a virtual keycode used to terminate streaming capture. The default value is VK_ESCAPE. Set to zero
    /// to disable. You must call the RegisterHotKey WIN32 API  function before specifying a keystroke that can abort a
    /// capture session.
    int32_t KeyAbort = 0;
    /// Returns/Sets whether capture can be aborted with the left mouse button.
    bool AbortWithLeftMouse = false;
    /// Returns/Sets whether capture can be aborted with the right mouse button.
    bool AbortWithRightMouse = false;
    /// Returns/Sets whether the capture time limit is enabled.
    bool TimeLimitEnabled = false;
    /// Returns/Sets whether how long the capture should last in seconds if enabled.
    int32_t TimeLimitInSeconds = 0;
    /// Video for Windows property. (ignore)
    bool MCIControl = false;
    /// Video for Windows property. (ignore)
    bool StepMCIDevice = false;
    /// Video for Windows property. (ignore)
    int32_t MCIStartTime = 0;
    /// Video for Windows property. (ignore)
    int32_t MCIStopTime = 0;
    /// Video for Windows property. (ignore)
    bool StepCaptureAt2x = false;
    /// Video for Windows property. (ignore)
    int32_t StepCaptureAverageFrames = 0;
    /// Video for Windows property. (ignore)
    int32_t AudioBufferSizeInBytes = 0;
    /// Video for Windows property. (ignore)
    int32_t AVStreamMaster = 0;
};

} // namespace tyrCamControls
