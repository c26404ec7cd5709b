#include "capture/ctyrCaptureStatus.h"

#include <cstring>

#include "capture/service/CaptureWindow.h"

namespace tyrCamControls {

void ctyrCaptureStatus::ReadFromService(service::CaptureWindow* hWnd, bool& bOk) {
    service::CAPSTATUS s;
    std::memset(&s, 0, sizeof s);
    bOk = hWnd && hWnd->GetStatus(s, sizeof s);
    if (!bOk) return;

    ImageWidth = static_cast<int32_t>(s.uiImageWidth);
    ImageHeight = static_cast<int32_t>(s.uiImageHeight);
    LiveWindow = s.fLiveWindow;
    fOverlayWindow = s.fOverlayWindow;
    CurrentlyScaled = s.fScale;
    ptScrollX = s.ptScroll.x;
    ptScrollY = s.ptScroll.y;
    fUsingDefaultPalette = s.fUsingDefaultPalette != 0;
    AudioHardware = s.fAudioHardware != 0;
    CaptureFileExists = s.fCapFileExists != 0;
    CurrentVideoFrame = static_cast<int32_t>(s.dwCurrentVideoFrame);
    CurrentVideoFramesDropped = static_cast<int32_t>(s.dwCurrentVideoFramesDropped);
    CurrentWaveSamples = static_cast<int32_t>(s.dwCurrentWaveSamples);
    CurrentTimeElapsedMS = static_cast<int32_t>(s.dwCurrentTimeElapsedMS);
    hPalCurrent = static_cast<int32_t>(s.hPalCurrent);
    CapturingNow = s.fCapturingNow != 0;
    dwReturn = static_cast<int32_t>(s.dwReturn);
    wNumVideoAllocated = static_cast<int32_t>(s.wNumVideoAllocated);
    wNumAudioAllocated = static_cast<int32_t>(s.wNumAudioAllocated);
}

} // namespace tyrCamControls
