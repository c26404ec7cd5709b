#pragma once
// The control's records filled from, and applied to, its capture window.
#include <tyr/ctyrCaptureSetup.h>
#include <tyr/ctyrCaptureStatus.h>
#include <tyr/ctyrVideoDriver.h>

namespace tyrCamControls {

namespace service {
class CaptureWindow;
}

/// Fills the record from the capture window's driver. The capability fields
/// are taken from a zeroed structure even when the service refuses, so a failed
/// read leaves them false rather than stale.
void ReadDriverInfo(ctyrVideoDriver& driver, service::CaptureWindow* hWnd, bool& bOk);
/// A refused read leaves every field as it was.
void ReadFromService(ctyrCaptureSetup& setup, service::CaptureWindow* hWnd, bool& bOk);
void ApplyToService(const ctyrCaptureSetup& setup, service::CaptureWindow* hWnd, bool& bOk);
/// A refused read leaves every field as it was.
void ReadFromService(ctyrCaptureStatus& status, service::CaptureWindow* hWnd, bool& bOk);

} // namespace tyrCamControls
