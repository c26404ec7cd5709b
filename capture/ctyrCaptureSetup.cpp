#include "capture/ctyrCaptureSetup.h"

#include <cstring>

#include "capture/service/CaptureWindow.h"

namespace tyrCamControls {

using service::toCapBool;

void ctyrCaptureSetup::ReadFromService(service::CaptureWindow* hWnd, bool& bOk) {
    service::CAPTUREPARMS p;
    std::memset(&p, 0, sizeof p);
    bOk = hWnd && hWnd->GetSequenceSetup(p, sizeof p);
    if (!bOk) return;

    RequestedMicroSecPerFrame = static_cast<int32_t>(p.dwRequestMicroSecPerFrame);
    MakeUserHitOKToCapture = p.fMakeUserHitOKToCapture != 0;
    MaximumPercentDroppedFramesForError = static_cast<int32_t>(p.wPercentDropForError);
    YieldAnotherThread = p.fYield != 0;
    IndexSize = static_cast<int32_t>(p.dwIndexSize);
    ChunkGranularity = static_cast<int32_t>(p.wChunkGranularity);
    NumVideoBuffersRequested = static_cast<int32_t>(p.wNumVideoRequested);
    CaptureAudio = p.fCaptureAudio != 0;
    NumberOfAudioRBuffersRequested = static_cast<int32_t>(p.wNumAudioRequested);
    KeyAbort = static_cast<int32_t>(p.vKeyAbort);
    AbortWithLeftMouse = p.fAbortLeftMouse != 0;
    AbortWithRightMouse = p.fAbortRightMouse != 0;
    TimeLimitEnabled = p.fLimitEnabled != 0;
    TimeLimitInSeconds = static_cast<int32_t>(p.wTimeLimit);
    MCIControl = p.fMCIControl != 0;
    StepMCIDevice = p.fStepMCIDevice != 0;
    MCIStartTime = static_cast<int32_t>(p.dwMCIStartTime);
    MCIStopTime = static_cast<int32_t>(p.dwMCIStopTime);
    StepCaptureAt2x = p.fStepCaptureAt2x != 0;
    StepCaptureAverageFrames = static_cast<int32_t>(p.wStepCaptureAverageFrames);
    AudioBufferSizeInBytes = static_cast<int32_t>(p.dwAudioBufferSize);
    AVStreamMaster = static_cast<int32_t>(p.AVStreamMaster);
}

void ctyrCaptureSetup::ApplyToService(service::CaptureWindow* hWnd, bool& bOk) const {
    service::CAPTUREPARMS p;
    std::memset(&p, 0, sizeof p); // fUsingDOSMemory and fDisableWriteCache stay 0

    p.dwRequestMicroSecPerFrame = static_cast<uint32_t>(RequestedMicroSecPerFrame);
    p.fMakeUserHitOKToCapture = toCapBool(MakeUserHitOKToCapture);
    p.wPercentDropForError = static_cast<uint32_t>(MaximumPercentDroppedFramesForError);
    p.fYield = toCapBool(YieldAnotherThread);
    p.dwIndexSize = static_cast<uint32_t>(IndexSize);
    p.wChunkGranularity = static_cast<uint32_t>(ChunkGranularity);
    p.wNumVideoRequested = static_cast<uint32_t>(NumVideoBuffersRequested);
    p.fCaptureAudio = toCapBool(CaptureAudio);
    p.wNumAudioRequested = static_cast<uint32_t>(NumberOfAudioRBuffersRequested);
    p.vKeyAbort = static_cast<uint32_t>(KeyAbort);
    p.fAbortLeftMouse = toCapBool(AbortWithLeftMouse);
    p.fAbortRightMouse = toCapBool(AbortWithRightMouse);
    p.fLimitEnabled = toCapBool(TimeLimitEnabled);
    p.wTimeLimit = static_cast<uint32_t>(TimeLimitInSeconds);
    p.fMCIControl = toCapBool(MCIControl);
    p.fStepMCIDevice = toCapBool(StepMCIDevice);
    p.dwMCIStartTime = static_cast<uint32_t>(MCIStartTime);
    p.dwMCIStopTime = static_cast<uint32_t>(MCIStopTime);
    p.fStepCaptureAt2x = toCapBool(StepCaptureAt2x);
    p.wStepCaptureAverageFrames = static_cast<uint32_t>(StepCaptureAverageFrames);
    p.dwAudioBufferSize = static_cast<uint32_t>(AudioBufferSizeInBytes);
    p.AVStreamMaster = static_cast<uint32_t>(AVStreamMaster);

    bOk = hWnd && hWnd->SetSequenceSetup(p, sizeof p);
}

} // namespace tyrCamControls
