/*
 * Routes captured frames into a control's frame buffer. Each callback finds the control through
 * the capture window's parent widget. DeliverFrame copies as many bytes as the buffer, the
 * computed frame size and the frame header all allow, then raises the control's event. Frame sizes
 * come from the control's capture-status height and width and its bit depth, through RowBytes.
 * SizeFrameBuffer reallocates the byte array only when its upper bound differs from that size.
 */
#include "capture/basRoutines.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "capture/CamoraInternal.h"
#include <tyr/BitmapInfo.h>
#include <tyr/ctyrCaptureStatus.h>
#include <tyr/tyrCamora.h>

namespace tyrCamControls::basRoutines {

// thread_local gives each thread its own reference, and QPointer becomes null once the control is
// destroyed.
thread_local QPointer<tyrCamora> gCaptureControl;

namespace {

// Sizes above the largest signed 32-bit value are reported as 0.
constexpr int64_t kMaxLong = std::numeric_limits<int32_t>::max();

// Only a one-dimensional byte array indexed from 1 counts as a frame buffer; anything else is
// replaced before use.
bool IsByteVectorFromOne(const tyr::SafeArray& a) {
    return a.elementType() == tyr::VarType::Byte && a.dimensions() == 1 && a.lbound() == 1;
}

} // namespace

tyr::SafeArray& FrameBufferOf(tyrCamora& control) { return tyrCamora::Internal::Of(control).frameBuffer; }

tyrCamora* ControlOf(service::CaptureWindow* hWnd) {
    // Null for a null window or one whose parent widget is not a tyrCamora.
    return hWnd ? qobject_cast<tyrCamora*>(hWnd->parentWidget()) : nullptr;
}

// Copies the frame and raises the event. The copy is bounded by the frame
// buffer as it is now (a handler may have changed the depth, and so the computed
// size, or even replaced the buffer) and by the bytes the service says it holds.
int DeliverFrame(tyrCamora* control, const service::VIDEOHDR& header) {
    try {
        if (!control) return 0;
        tyr::SafeArray& buffer = FrameBufferOf(*control);
        const int32_t frameSize = FrameSizeInBytes(*control);
        // Any other buffer shape is replaced with a fresh byte array of the current frame size.
        if (!IsByteVectorFromOne(buffer)) buffer = tyr::SafeArray::bytes(frameSize);

        // With a frame size of 921600, a 1000-byte buffer and a header of 900000 bytes, 1000 bytes
        // are copied.
        std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(frameSize), buffer.size());
        count = std::min<std::size_t>(count, header.dwBufferLength);
        // With nothing to copy or no data pointer, the buffer keeps its old bytes, but the event
        // is still raised.
        if (count > 0 && header.lpData) std::memcpy(buffer.byteData(), header.lpData, count);

        tyrCamora::Internal::RaiseAcquiredVideo(*control);
    } catch (...) {
        // Nothing may unwind into the capture service.
    }
    return 0;
}

// 13 becomes 16 and 16 stays 16. The sum is taken in 64 bits, so values near the 32-bit limit do
// not overflow before masking.
int32_t AlignToFour(int32_t n) { return static_cast<int32_t>((int64_t(n) + 3) & ~int64_t(3)); }

int32_t RowBytes(int32_t width, int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    // Any unlisted depth gives 0, which makes the frame size 0 as well.
    default: return 0;
    }
    const int64_t bytes = tyr::dibRowBytes(width, bitsPerPixel);
    return bytes > kMaxLong ? 0 : static_cast<int32_t>(bytes);
}

int32_t FrameSizeInBytes(const tyrCamora& control) {
    const auto status = control.CaptureStatus();
    // No status, or a negative height, gives a size of 0.
    if (!status || status->ImageHeight < 0) return 0;
    // A row of 1920 bytes at a height of 480 gives 921600. The product is taken in 64 bits so it
    // can be checked against the limit.
    const int64_t size = int64_t(status->ImageHeight) * RowBytes(status->ImageWidth, control.BitsPerPixel());
    return size > kMaxLong ? 0 : static_cast<int32_t>(size);
}

int32_t FrameSizeInBytes() {
    const tyrCamora* control = gCaptureControl.data();
    return control ? FrameSizeInBytes(*control) : 0;
}

void SizeFrameBuffer(tyrCamora& control) {
    int32_t s = 0;
    try {
        // A size that cannot be computed counts as 0.
        s = FrameSizeInBytes(control);
    } catch (...) {
    }
    tyr::SafeArray& buffer = FrameBufferOf(control);
    // A buffer of the wrong shape counts as upper bound 0, so with a size of 0 it is left
    // unchanged.
    const int32_t u = IsByteVectorFromOne(buffer) ? buffer.ubound() : 0;
    if (s == u) return;
    try {
        buffer = tyr::SafeArray::bytes(s);
    } catch (...) {
        // If the allocation fails, the control is left with an empty array.
        buffer = tyr::SafeArray();
    }
}

// The single-frame and streaming callbacks share DeliverFrame and behave the same.
int FrameCallback(service::CaptureWindow* hWnd, const service::VIDEOHDR& header) {
    return DeliverFrame(ControlOf(hWnd), header);
}

int VideoStreamCallback(service::CaptureWindow* hWnd, const service::VIDEOHDR& header) {
    return DeliverFrame(ControlOf(hWnd), header);
}

} // namespace tyrCamControls::basRoutines
