#pragma once
// Public interface of the capture library: the capture control and its records,
// and the widget-free camera for programs without windows.
// Hosts create the control directly or by class name through
// tyr::ControlRegistry ("tyrCamControls.tyrCamora").
#include <tyr/Camera.h>
#include <tyr/CaptureFormat.h>
#include <tyr/ControlRegistry.h>
#include <tyr/DeviceList.h>
#include <tyr/Export.h>
#include <tyr/PreTriggerRecorder.h>
#include <tyr/VideoCodec.h>
#include <tyr/ctyrCaptureSetup.h>
#include <tyr/ctyrCaptureStatus.h>
#include <tyr/ctyrVideoDriver.h>
#include <tyr/tyrCamora.h>

/// Registers the library's controls ("tyrCamControls.tyrCamora") with
/// tyr::ControlRegistry. Any number of calls, from any thread, register once.
extern "C" TYR_EXPORT void tyrCapLibRegisterControls();

namespace tyrCamControls::detail {
/// Every program that includes this header registers the controls as it
/// starts, and so also links the library however few of its symbols it names
/// (linkers that drop unused libraries, static linking).
inline const bool controlsRegistered = (tyrCapLibRegisterControls(), true);
} // namespace tyrCamControls::detail
