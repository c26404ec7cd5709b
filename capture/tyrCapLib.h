#pragma once
// Public interface of the capture library: the capture control and its records.
#include "capture/ctyrCaptureSetup.h"
#include "capture/ctyrCaptureStatus.h"
#include "capture/ctyrVideoDriver.h"
#include "capture/tyrCamora.h"
// Hosts create the control by class name through tyr::ControlRegistry.
#include "common/ControlRegistry.h"
