/*
 * Copies the capture settings between a ctyrCaptureSetup and the service's CAPTUREPARMS record
 * over a CaptureWindow. ReadFromService fetches the record with GetSequenceSetup and fills the
 * setup from it. ApplyToService builds a fresh record from the setup and sends it with
 * SetSequenceSetup. Both report success through bOk, which is false whenever the window pointer is
 * null or the service call fails. The two functions map the same fields one to one, so a field
 * added to one must be added to the other.
 */
#include <tyr/ctyrCaptureSetup.h>

#include <cstring>

#include "capture/ServiceRecords.h"
#include "capture/service/CaptureWindow.h"

namespace tyrCamControls {

using service::toCapBool;

void ReadFromService(ctyrCaptureSetup& setup, service::CaptureWindow* hWnd, bool& bOk) {
    service::CAPTUREPARMS p;
    // The record is zeroed first, so any field the service leaves unset reads as 0, not as stack
    // garbage.
    std::memset(&p, 0, sizeof p);
    bOk = hWnd && hWnd->GetSequenceSetup(p, sizeof p);
    // When there is no window or the call fails, the setup keeps every value it had; nothing is
    // partially overwritten.
    if (!bOk) return;

    // Numeric fields are cast straight to int32_t. Flag fields below become true for any non-zero
    // value, not only for 1.
    setup.RequestedMicroSecPerFrame = static_cast<int32_t>(p.dwRequestMicroSecPerFrame);
    setup.MakeUserHitOKToCapture = p.fMakeUserHitOKToCapture != 0;
    setup.MaximumPercentDroppedFramesForError = static_cast<int32_t>(p.wPercentDropForError);
    setup.YieldAnotherThread = p.fYield != 0;
    setup.IndexSize = static_cast<int32_t>(p.dwIndexSize);
    setup.ChunkGranularity = static_cast<int32_t>(p.wChunkGranularity);
    setup.NumVideoBuffersRequested = static_cast<int32_t>(p.wNumVideoRequested);
    setup.CaptureAudio = p.fCaptureAudio != 0;
    setup.NumberOfAudioRBuffersRequested = static_cast<int32_t>(p.wNumAudioRequested);
    setup.KeyAbort = static_cast<int32_t>(p.vKeyAbort);
    setup.AbortWithLeftMouse = p.fAbortLeftMouse != 0;
    setup.AbortWithRightMouse = p.fAbortRightMouse != 0;
    setup.TimeLimitEnabled = p.fLimitEnabled != 0;
    setup.TimeLimitInSeconds = static_cast<int32_t>(p.wTimeLimit);
    setup.MCIControl = p.fMCIControl != 0;
    setup.StepMCIDevice = p.fStepMCIDevice != 0;
    setup.MCIStartTime = static_cast<int32_t>(p.dwMCIStartTime);
    setup.MCIStopTime = static_cast<int32_t>(p.dwMCIStopTime);
    setup.StepCaptureAt2x = p.fStepCaptureAt2x != 0;
    setup.StepCaptureAverageFrames = static_cast<int32_t>(p.wStepCaptureAverageFrames);
    setup.AudioBufferSizeInBytes = static_cast<int32_t>(p.dwAudioBufferSize);
    setup.AVStreamMaster = static_cast<int32_t>(p.AVStreamMaster);
}

void ApplyToService(const ctyrCaptureSetup& setup, service::CaptureWindow* hWnd, bool& bOk) {
    service::CAPTUREPARMS p;
    std::memset(&p, 0, sizeof p); // fUsingDOSMemory and fDisableWriteCache stay 0

    p.dwRequestMicroSecPerFrame = static_cast<uint32_t>(setup.RequestedMicroSecPerFrame);
    // toCapBool turns each bool into the record's flag form; the numeric fields are cast to
    // uint32_t.
    p.fMakeUserHitOKToCapture = toCapBool(setup.MakeUserHitOKToCapture);
    p.wPercentDropForError = static_cast<uint32_t>(setup.MaximumPercentDroppedFramesForError);
    p.fYield = toCapBool(setup.YieldAnotherThread);
    p.dwIndexSize = static_cast<uint32_t>(setup.IndexSize);
    p.wChunkGranularity = static_cast<uint32_t>(setup.ChunkGranularity);
    p.wNumVideoRequested = static_cast<uint32_t>(setup.NumVideoBuffersRequested);
    p.fCaptureAudio = toCapBool(setup.CaptureAudio);
    p.wNumAudioRequested = static_cast<uint32_t>(setup.NumberOfAudioRBuffersRequested);
    p.vKeyAbort = static_cast<uint32_t>(setup.KeyAbort);
    p.fAbortLeftMouse = toCapBool(setup.AbortWithLeftMouse);
    p.fAbortRightMouse = toCapBool(setup.AbortWithRightMouse);
    p.fLimitEnabled = toCapBool(setup.TimeLimitEnabled);
    p.wTimeLimit = static_cast<uint32_t>(setup.TimeLimitInSeconds);
    p.fMCIControl = toCapBool(setup.MCIControl);
    p.fStepMCIDevice = toCapBool(setup.StepMCIDevice);
    p.dwMCIStartTime = static_cast<uint32_t>(setup.MCIStartTime);
    p.dwMCIStopTime = static_cast<uint32_t>(setup.MCIStopTime);
    p.fStepCaptureAt2x = toCapBool(setup.StepCaptureAt2x);
    p.wStepCaptureAverageFrames = static_cast<uint32_t>(setup.StepCaptureAverageFrames);
    p.dwAudioBufferSize = static_cast<uint32_t>(setup.AudioBufferSizeInBytes);
    p.AVStreamMaster = static_cast<uint32_t>(setup.AVStreamMaster);

    // The record is built even without a window; with a null window nothing is sent and bOk is
    // false.
    bOk = hWnd && hWnd->SetSequenceSetup(p, sizeof p);
}

} // namespace tyrCamControls
