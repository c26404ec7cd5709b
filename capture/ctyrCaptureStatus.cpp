/*
 * Fills a ctyrCaptureStatus from the service's CAPSTATUS record, which is read through the
 * CaptureWindow's GetStatus. bOk tells whether the read worked.
 */
#include <tyr/ctyrCaptureStatus.h>

#include <cstring>

#include "capture/ServiceRecords.h"
#include "capture/service/CaptureWindow.h"

namespace tyrCamControls {

void ReadFromService(ctyrCaptureStatus& status, service::CaptureWindow* hWnd, bool& bOk) {
    service::CAPSTATUS s;
    // The record is zeroed first, so fields the service does not fill read as zero.
    std::memset(&s, 0, sizeof s);
    bOk = hWnd && hWnd->GetStatus(s, sizeof s);
    // On a null window or a failed GetStatus the status keeps its previous values.
    if (!bOk) return;

    status.ImageWidth = static_cast<int32_t>(s.uiImageWidth);
    status.ImageHeight = static_cast<int32_t>(s.uiImageHeight);
    // These three flags are copied as raw integers, not turned into bool as the flags further down
    // are.
    status.LiveWindow = s.fLiveWindow;
    status.fOverlayWindow = s.fOverlayWindow;
    status.CurrentlyScaled = s.fScale;
    status.ptScrollX = s.ptScroll.x;
    status.ptScrollY = s.ptScroll.y;
    status.fUsingDefaultPalette = s.fUsingDefaultPalette != 0;
    status.AudioHardware = s.fAudioHardware != 0;
    status.CaptureFileExists = s.fCapFileExists != 0;
    status.CurrentVideoFrame = static_cast<int32_t>(s.dwCurrentVideoFrame);
    status.CurrentVideoFramesDropped = static_cast<int32_t>(s.dwCurrentVideoFramesDropped);
    status.CurrentWaveSamples = static_cast<int32_t>(s.dwCurrentWaveSamples);
    status.CurrentTimeElapsedMS = static_cast<int32_t>(s.dwCurrentTimeElapsedMS);
    // The palette handle is narrowed to an int32_t, so it is a value for display, not one to pass
    // back.
    status.hPalCurrent = static_cast<int32_t>(s.hPalCurrent);
    status.CapturingNow = s.fCapturingNow != 0;
    status.dwReturn = static_cast<int32_t>(s.dwReturn);
    status.wNumVideoAllocated = static_cast<int32_t>(s.wNumVideoAllocated);
    status.wNumAudioAllocated = static_cast<int32_t>(s.wNumAudioAllocated);
}

} // namespace tyrCamControls
