#pragma once
// The capture window: a child widget that obeys the capture requests, one method
// per request. Every request answers true when it was done. The window shows
// preview and grabbed frames unscaled at its origin.
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/core/Clock.h"
#include "capture/core/Source.h"
#include "capture/service/CaptureStructures.h"
#include <tyr/CaptureEnd.h>
#include <tyr/VideoCodec.h>

namespace tyrCamControls::service {

class CaptureWindow;

// Frame and stream callbacks; the result is ignored (callers return 0).
using CaptureCallback = std::function<int(CaptureWindow* window, const VIDEOHDR& header)>;
// Told once, on the window's thread, when a streaming capture has ended.
using CaptureEndCallback = std::function<void(CaptureWindow* window, const CaptureEnd& end)>;

class CaptureWindow : public QWidget {
    Q_OBJECT
public:
    // capCreateCaptureWindow: a visible child of `parent`, at (0, 0), 160 x 120.
    CaptureWindow(const QString& caption, QWidget* parent, int id = 0);
    ~CaptureWindow() override;

    // SetWindowPos: moves and sizes the window in the parent's pixels.
    void Place(int x, int y, int width, int height);

    bool SetCallbackFrame(CaptureCallback callback);       // WM_CAP_SET_CALLBACK_FRAME; empty removes
    bool SetCallbackVideoStream(CaptureCallback callback); // WM_CAP_SET_CALLBACK_VIDEOSTREAM; empty removes
    bool DriverConnect(int deviceIndex);                   // WM_CAP_DRIVER_CONNECT
    // Connects a source made elsewhere (a file, a stream, a host's own device)
    // as `deviceIndex`; false when the source is null or does not open.
    bool DriverConnect(std::unique_ptr<Source> source, int deviceIndex);
    bool DriverDisconnect(); // WM_CAP_DRIVER_DISCONNECT
    // WM_CAP_DRIVER_GET_NAMEA / _VERSIONA: fills `buffer` (its size is the
    // request's wParam) with a NUL-terminated text.
    bool DriverGetName(std::vector<char>& buffer);
    bool DriverGetVersion(std::vector<char>& buffer);
    bool DriverGetCaps(CAPDRIVERCAPS& caps, uint32_t size = sizeof(CAPDRIVERCAPS)); // WM_CAP_DRIVER_GET_CAPS
    bool FileSetCaptureFile(const std::string& path);                               // WM_CAP_FILE_SET_CAPTURE_FILEA
    bool EditCopy();       // WM_CAP_EDIT_COPY: current frame to the clipboard
    bool DlgVideoFormat(); // WM_CAP_DLG_VIDEOFORMAT (modal)
    bool DlgVideoSource(); // WM_CAP_DLG_VIDEOSOURCE (modal)
    // What choosing a format in the format dialog does: the size, depth and
    // frame interval of `format` (one of the combinations the source lists)
    // become the source's. False, with nothing changed, when the source does
    // not list it or the device is busy (a capture, a grab, a dialog).
    bool SetVideoFormat(const SourceFormat& format);
    // The connected source's format; none while no driver is connected.
    std::optional<SourceFormat> VideoFormat() const;
    // WM_CAP_GET_VIDEOFORMAT with no buffer: the size of the BITMAPINFOHEADER plus
    // colour table, 0 when no driver is connected.
    uint32_t GetVideoFormatSize();
    // WM_CAP_GET_VIDEOFORMAT with a buffer: copies at most `size` bytes of the
    // header and colour table; the number of bytes copied.
    uint32_t GetVideoFormat(uint8_t* buffer, uint32_t size);
    bool SetPreview(bool on);                                                               // WM_CAP_SET_PREVIEW
    bool SetPreviewRate(uint32_t milliseconds);                                             // WM_CAP_SET_PREVIEWRATE
    bool GetStatus(CAPSTATUS& status, uint32_t size = sizeof(CAPSTATUS));                   // WM_CAP_GET_STATUS
    bool GrabFrame();                                                                       // WM_CAP_GRAB_FRAME
    bool Sequence();                                                                        // WM_CAP_SEQUENCE
    bool SequenceNoFile();                                                                  // WM_CAP_SEQUENCE_NOFILE
    bool SetSequenceSetup(const CAPTUREPARMS& parms, uint32_t size = sizeof(CAPTUREPARMS)); // WM_CAP_SET_SEQUENCE_SETUP
    bool GetSequenceSetup(CAPTUREPARMS& parms, uint32_t size = sizeof(CAPTUREPARMS));       // WM_CAP_GET_SEQUENCE_SETUP
    bool Abort();                                                                           // WM_CAP_ABORT
    // Not a request of the service: the codec of the next Sequence's file (its
    // container comes from the file's extension).
    void SetCaptureCodec(VideoCodec codec);
    VideoCodec CaptureCodec() const;

    // Not requests of the service: the end of each capture, with its reason and
    // counts, and whether the last sequence request started a capture at all
    // (a request that waits for its capture answers only how it ended).
    void SetCallbackCaptureEnd(CaptureEndCallback callback);
    bool LastSequenceStarted() const;
    bool Capturing() const;
    // When the source handed over the stream frame being delivered, for
    // measuring how long frames take to reach the host.
    std::chrono::steady_clock::time_point StreamFrameReadAt() const;

    // The capture file used when none was set: capture.avi in the user's
    // videos folder when it exists and is writable, otherwise in the temporary folder.
    static std::string defaultCaptureFile();

    // What the next connected device's streams pace themselves by; null for
    // the steady clock.
    void SetClock(std::shared_ptr<Clock> clock);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace tyrCamControls::service
