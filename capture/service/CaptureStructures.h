#pragma once
// The capture service's published structures, laid out field by field as the
// service exchanges them (32-bit fields). Flags read as non-zero mean true; a
// true flag is written as all bits set.
#include <cstdint>

namespace tyrCamControls::service {

using CapBool = int32_t;
constexpr CapBool CapTrue = -1;
constexpr CapBool CapFalse = 0;
constexpr CapBool toCapBool(bool b) noexcept { return b ? CapTrue : CapFalse; }

struct CAPDRIVERCAPS {
    uint32_t wDeviceIndex;
    CapBool fHasOverlay;
    CapBool fHasDlgVideoSource;
    CapBool fHasDlgVideoFormat;
    CapBool fHasDlgVideoDisplay;
    CapBool fCaptureInitialized;
    CapBool fDriverSuppliesPalettes;
    uint32_t hVideoIn;
    uint32_t hVideoOut;
    uint32_t hVideoExtIn;
    uint32_t hVideoExtOut;
};

struct CAPTUREPARMS {
    uint32_t dwRequestMicroSecPerFrame;
    CapBool fMakeUserHitOKToCapture;
    uint32_t wPercentDropForError;
    CapBool fYield;
    uint32_t dwIndexSize;
    uint32_t wChunkGranularity;
    CapBool fUsingDOSMemory;
    uint32_t wNumVideoRequested;
    CapBool fCaptureAudio;
    uint32_t wNumAudioRequested;
    uint32_t vKeyAbort;
    CapBool fAbortLeftMouse;
    CapBool fAbortRightMouse;
    CapBool fLimitEnabled;
    uint32_t wTimeLimit;
    CapBool fMCIControl;
    CapBool fStepMCIDevice;
    uint32_t dwMCIStartTime;
    uint32_t dwMCIStopTime;
    CapBool fStepCaptureAt2x;
    uint32_t wStepCaptureAverageFrames;
    uint32_t dwAudioBufferSize;
    CapBool fDisableWriteCache;
    uint32_t AVStreamMaster;
};

struct CapPoint {
    int32_t x;
    int32_t y;
};

struct CAPSTATUS {
    uint32_t uiImageWidth;
    uint32_t uiImageHeight;
    CapBool fLiveWindow;
    CapBool fOverlayWindow;
    CapBool fScale;
    CapPoint ptScroll;
    CapBool fUsingDefaultPalette;
    CapBool fAudioHardware;
    CapBool fCapFileExists;
    uint32_t dwCurrentVideoFrame;
    uint32_t dwCurrentVideoFramesDropped;
    uint32_t dwCurrentWaveSamples;
    uint32_t dwCurrentTimeElapsedMS;
    uint32_t hPalCurrent;
    CapBool fCapturingNow;
    uint32_t dwReturn;
    uint32_t wNumVideoAllocated;
    uint32_t wNumAudioAllocated;
};

// What a frame or stream callback receives for each frame.
struct VIDEOHDR {
    uint8_t* lpData;         // the frame's pixel bytes, laid out as the current format says
    uint32_t dwBufferLength; // bytes available at lpData
    uint32_t dwBytesUsed;    // bytes of the frame
    uint32_t dwTimeCaptured; // milliseconds since the capture started
    uintptr_t dwUser;
    uint32_t dwFlags;
};

static_assert(sizeof(CAPDRIVERCAPS) == 44);
static_assert(sizeof(CAPTUREPARMS) == 96);
static_assert(sizeof(CAPSTATUS) == 76);

} // namespace tyrCamControls::service
