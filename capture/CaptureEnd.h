#pragma once
// How a streaming capture of tyrCamora ended, announced once per capture by
// tyrCamora::CaptureEnded on the host's thread.
#include <cstdint>
#include <string>

namespace tyrCamControls {

/// Why a streaming capture ended.
enum class CaptureEndReason {
    TimeLimit,   ///< the setup's time limit passed
    AbortKey,    ///< the user pressed the setup's abort key
    AbortMouse,  ///< the user pressed an abort mouse button
    StopCapture, ///< the host called StopCapture
    Closed,      ///< the driver was closed or the control destroyed during the capture
    DeviceLost,  ///< the device went away; what was captured is kept
    DeviceError, ///< the device failed otherwise
    WriteError,  ///< the capture file could not be written
    DiskFull,    ///< the disk holding the capture file filled up
    DropLimit,   ///< more frames were dropped than MaximumPercentDroppedFramesForError allows
    EndOfSource, ///< a file or folder that does not loop had no more frames
};

/// The end of one streaming capture, with its frame counts. Captured counts
/// every frame slot of the capture, dropped ones included; written counts the
/// frames in the file (0 without a file); dropped counts the frames the file
/// misses; skipped counts the frames the host's AcquiredVideo handler was too
/// slow for: they are in the file, but the host only saw a later frame.
struct CaptureEnd {
    /// Why the capture ended.
    CaptureEndReason reason = CaptureEndReason::StopCapture;
    /// Every frame slot of the capture, dropped ones included.
    int64_t framesCaptured = 0;
    /// The frames in the file (0 without a file).
    int64_t framesWritten = 0;
    /// The frames the file misses.
    int64_t framesDropped = 0;
    /// The frames the host's handler was too slow for (they are in the file).
    int64_t framesSkippedByHost = 0;
    /// Times a network stream broke and was reconnected during the capture.
    int64_t interruptions = 0;
    /// The capture file, empty for a capture without one.
    std::string fileName;
    /// Why writing failed, empty when it did not.
    std::string errorText;

    /// True for the reasons that end a capture as the host or the setup asked.
    bool succeeded() const {
        return reason == CaptureEndReason::TimeLimit || reason == CaptureEndReason::AbortKey ||
               reason == CaptureEndReason::AbortMouse || reason == CaptureEndReason::StopCapture ||
               reason == CaptureEndReason::Closed || reason == CaptureEndReason::EndOfSource;
    }
};

} // namespace tyrCamControls
