#pragma once
// What the capture window asks of a Camera beyond what a host does: a source
// made elsewhere, a preview that yields the device to a capture and comes back
// after it, grabs, captures ended at once for the user's reason, and the
// counts the status record shows. Reachable from the capture library only.
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/core/Clock.h"
#include "capture/core/Source.h"
#include "capture/service/StreamingCapture.h"
#include <tyr/Camera.h>
#include <tyr/CaptureEnd.h>

namespace tyrCamControls::core {

class CameraEngine {
public:
    using StreamFrame = service::StreamingCapture::Frame;

    // Called on the camera's thread; each may destroy the camera.
    struct Hooks {
        // A frame of the preview (capture false) or of the running capture (true).
        std::function<void(const std::shared_ptr<StreamFrame>& frame, bool capture)> frame;
        // A grab has ended: its frame, or null when none came in time.
        std::function<void(const std::shared_ptr<StreamFrame>& frame)> grabbed;
        // A capture has ended; raised just before Ended.
        std::function<void(const CaptureEnd& end)> ended;
    };

    // What the running capture has done, or the last one did.
    struct Progress {
        uint32_t frames = 0; // dropped ones included
        uint32_t dropped = 0;
        uint32_t elapsedMs = 0;
    };

    static void setHooks(Camera& camera, Hooks hooks);
    // What streams pace themselves by; null for the steady clock.
    static void setClock(Camera& camera, std::shared_ptr<Clock> clock);
    // Opens `source` (unless it is open already) on the opener thread, as
    // open() opens the camera's slot; Opened tells how it went.
    static bool open(Camera& camera, std::shared_ptr<Source> source);
    // The open source; null while the camera is closed.
    static std::shared_ptr<Source> source(const Camera& camera);
    static SourceFormat sourceFormat(const Camera& camera);
    // One of the source's formats; false while a capture runs or ends.
    static bool setFormat(Camera& camera, const SourceFormat& format);

    // The preview streams the device at `microSecPerFrame` whenever nothing
    // else needs it: a capture replaces it, and it comes back after.
    static void setPreview(Camera& camera, bool on, uint32_t microSecPerFrame);
    // While paused (a dialog talks to the device) no preview runs.
    static void setPaused(Camera& camera, bool paused);

    // Starts taking one frame: the next one of the running stream, or one read
    // from the device on a thread of its own (the device then stays streaming
    // for the next grab until it has been idle a while). Hooks::grabbed tells
    // the result. False when nothing can be grabbed now.
    static bool grab(Camera& camera);

    // As Camera::start, with the time limit enabled by `limitEnabled` alone
    // (an enabled limit of 0 seconds ends the capture at once).
    static bool start(Camera& camera, const Camera::StreamOptions& options, bool limitEnabled);
    // Ends the running capture now: the file is complete and Ended has been
    // raised when this returns. A capture that ended by itself meanwhile keeps
    // its own reason.
    static void end(Camera& camera, CaptureEndReason reason);
    static Progress progress(const Camera& camera);
};

} // namespace tyrCamControls::core
