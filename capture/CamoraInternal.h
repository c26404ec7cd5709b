#pragma once
// What the capture library reaches inside a capture control.
#include <QPointer>

#include "capture/service/CaptureWindow.h"
#include <tyr/tyrCamora.h>

namespace tyrCamControls {

struct TYR_HIDDEN tyrCamora::Internal {
    /// The capture window the control drives; gone once the control is.
    QPointer<service::CaptureWindow> captureWindow;
    /// The control's own frame buffer, lent to its AcquiredVideo handlers.
    tyr::SafeArray frameBuffer;

    static Internal& Of(tyrCamora& control) { return *control.mInternal; }

    static void RaiseAcquiredVideo(tyrCamora& control) { control.RaiseAcquiredVideo(); }
};

} // namespace tyrCamControls
