#pragma once
// Frame acquisition: sizes a control's frame buffer from its status and format,
// and routes each frame of a capture window to the control that owns that
// window. Internal to the capture library.
#include <QPointer>
#include <cstdint>

#include "capture/service/CaptureStructures.h"
#include <tyr/SafeArray.h>

namespace tyrCamControls {

class tyrCamora;
namespace service {
class CaptureWindow;
}

namespace basRoutines {

// The control that last called SnapShot or StartCapture on this thread, until
// a control closes its driver. It only says which control asked last: frames
// always reach the control whose capture window delivered them, so two
// controls on one thread never see each other's frames. A weak reference: a
// control that goes away is never named again.
extern thread_local QPointer<tyrCamora> gCaptureControl;

// n raised to the next multiple of 4.
int32_t AlignToFour(int32_t n);
// Bytes of one frame row for a depth of 1, 4, 8, 16, 24 or 32 bits; 0 for any
// other depth and for a width whose row would not fit in 32 bits.
int32_t RowBytes(int32_t width, int32_t bitsPerPixel);
// Height x row bytes of the control's current size and depth; 0 when the size
// cannot be computed.
int32_t FrameSizeInBytes(const tyrCamora& control);
// The same for gCaptureControl; 0 when there is none.
int32_t FrameSizeInBytes();
// Gives the control's own frame buffer indices 1 to FrameSizeInBytes(control)
// unless it already has them.
void SizeFrameBuffer(tyrCamora& control);
// The buffer a control lends to its AcquiredVideo handlers.
tyr::SafeArray& FrameBufferOf(tyrCamora& control);
// The control that owns a capture window; null for a window of no control.
tyrCamora* ControlOf(service::CaptureWindow* hWnd);

// Callbacks handed to the capture window; both copy the frame into the buffer
// of the window's control and raise its AcquiredVideo. They always return 0.
int FrameCallback(service::CaptureWindow* hWnd, const service::VIDEOHDR& header);
int VideoStreamCallback(service::CaptureWindow* hWnd, const service::VIDEOHDR& header);
// What both callbacks do.
int DeliverFrame(tyrCamora* control, const service::VIDEOHDR& header);

} // namespace basRoutines
} // namespace tyrCamControls
