#pragma once
// Frame acquisition shared by every capture control on a thread: the frame
// buffer lent to AcquiredVideo handlers and the control the callbacks report to.
// Internal to the capture library.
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

// Receives each frame, indices 1 to FrameSizeInBytes() as last sized. Handlers
// get it by reference; it stays valid only while the handler runs.
extern thread_local tyr::SafeArray gFrameBuffer;
// The control whose AcquiredVideo the callbacks raise. A weak reference: a
// control that goes away can never be reached by a late callback.
extern thread_local QPointer<tyrCamora> gCaptureControl;

// n raised to the next multiple of 4.
int32_t AlignToFour(int32_t n);
// Bytes of one frame row for a depth of 1, 4, 8, 16, 24 or 32 bits; 0 for any
// other depth and for a width whose row would not fit in 32 bits.
int32_t RowBytes(int32_t width, int32_t bitsPerPixel);
// Height x row bytes of gCaptureControl's current size and depth; 0 when there
// is no control or the size cannot be computed.
int32_t FrameSizeInBytes();
// Gives gFrameBuffer indices 1 to FrameSizeInBytes() unless it already has them.
void SizeFrameBuffer();

// Callbacks handed to the capture window; both copy the frame into gFrameBuffer
// and raise AcquiredVideo on gCaptureControl. They always return 0.
int FrameCallback(service::CaptureWindow* hWnd, const service::VIDEOHDR& header);
int VideoStreamCallback(service::CaptureWindow* hWnd, const service::VIDEOHDR& header);
// What both callbacks do.
int DeliverFrame(const service::VIDEOHDR& header);

} // namespace basRoutines
} // namespace tyrCamControls
