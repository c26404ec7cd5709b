#pragma once
// What the capture library reaches inside a capture control.
#include <QPointer>

#include "capture/service/CaptureWindow.h"
#include <tyr/tyrCamora.h>

namespace tyrCamControls {

struct TYR_HIDDEN tyrCamora::Internal {
    /// The capture window the control drives; gone once the control is.
    QPointer<service::CaptureWindow> captureWindow;

    static void RaiseAcquiredVideo(tyrCamora& control) { control.RaiseAcquiredVideo(); }
};

} // namespace tyrCamControls
