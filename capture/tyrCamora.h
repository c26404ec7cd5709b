#pragma once
// The embeddable capture control: one capture device, its preview, single
// frames and streaming captures, every frame handed to the host through
// AcquiredVideo. The control never throws and never shows an error: a failure
// is a false result or a value that stays as it was.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include <tyr/CaptureEnd.h>
#include <tyr/CaptureFormat.h>
#include <tyr/Control.h>
#include <tyr/Event.h>
#include <tyr/Export.h>
#include <tyr/SafeArray.h>
#include <tyr/Variant.h>
#include <tyr/VideoCodec.h>
#include <tyr/ctyrCaptureSetup.h>
#include <tyr/ctyrCaptureStatus.h>
#include <tyr/ctyrVideoDriver.h>

class QPushButton;

namespace tyrCamControls {

/// The capture control: drives one capture device (a V4L2 camera, or the
/// built-in test-pattern camera), shows its video, grabs single frames
/// (SnapShot) and records AVI files (StartCapture), and hands every frame to
/// the host through AcquiredVideo. Hosts create it directly or by the class
/// name "tyrCamControls.tyrCamora" (tyr::ControlRegistry). It never throws and
/// never shows an error: a failure is a false result or an unchanged value.
class TYR_EXPORT tyrCamora : public QWidget, public tyr::Control {
    Q_OBJECT
public:
    /// A closed control with new driver, setup and status records.
    explicit tyrCamora(QWidget* parent = nullptr);
    /// Closes the device when it is open.
    ~tyrCamora() override;

    ///@{
    /// SubObject which details the video driver.
    std::shared_ptr<ctyrVideoDriver> VideoDriver() const { return mVideoDriver; }
    void VideoDriver(std::shared_ptr<ctyrVideoDriver> value);
    ///@}
    ///@{
    /// Subobject detailing a capture operation.
    std::shared_ptr<ctyrCaptureSetup> CaptureSetup() const { return mCaptureSetup; }
    void CaptureSetup(std::shared_ptr<ctyrCaptureSetup> value);
    ///@}
    ///@{
    /// Subobject which details a capture in progress. Updated by the UpdateCaptureStatus method.
    std::shared_ptr<ctyrCaptureStatus> CaptureStatus() const { return mCaptureStatus; }
    void CaptureStatus(std::shared_ptr<ctyrCaptureStatus> value);
    ///@}
    /// Shows the QuickCam size and quality dialog.
    bool ShowSizeAndQualityDialog();
    /// Shows the about form.
    void About();
    /// Stop a video capture operation.
    bool StopCapture();
    /// Acquires and displays one frame of video data (still picture).
    bool SnapShot();
    /// Starts a video capture operation.
    bool StartCapture();
    /// Returns the number of Bits used to represent a pixel in the acquired image.
    int32_t BitsPerPixel() const { return mBitsPerPixel; }
    ///@{
    /// Open/Closes the video driver.
    bool DriverOpen() const { return mDriverOpen; }
    void DriverOpen(bool value);
    ///@}
    ///@{
    /// Returns/Sets preview of streaming video. Can be set during a capture operation.
    bool PreviewMode() const { return mPreviewMode; }
    void PreviewMode(bool value);
    ///@}
    ///@{
    /// Returns/Sets the rate, in milliseconds, at which new frames  displayed during preview mode.
    int32_t PreviewRateMs() const { return mPreviewRateMs; }
    void PreviewRateMs(int32_t value);
    ///@}
    /// Copies the current image to the Windows clip board.
    bool CopyImage();
    /// Shows the QuickCam adjustments dialog.
    bool ShowAdjustmentsDialog();
    ///@{
    /// Return/Sets whether or not to save data to an AVI file.
    bool SaveToAVIFile() const { return mSaveToAVIFile; }
    void SaveToAVIFile(bool value);
    ///@}
    /// Returns a handle to the capture window used in the video capture.
    int32_t CaptureWindowhWnd() const { return mCaptureWindowhWnd; }
    ///@{
    /// Hide/Shows the custom toolbar.
    bool ShowToolbar() const { return mShowToolbar; }
    void ShowToolbar(bool value);
    ///@}
    ///@{
    /// Path where AVI file is stored.
    std::string AVIFilePath() const { return mAVIFilePath; }
    void AVIFilePath(const std::string& value);
    ///@}
    ///@{
    /// Returns/Sets the codec of the capture file (raw, in an AVI file, by
    /// default); for the other codecs the file's extension chooses the
    /// container: .mkv, .mp4, otherwise AVI.
    VideoCodec CaptureCodec() const { return mCaptureCodec; }
    void CaptureCodec(VideoCodec value);
    ///@}
    ///@{
    /// Returns/Sets the ID of the current video driver. Can be set when DriverOpen = False.
    int16_t DeviceID() const { return mDeviceID; }
    void DeviceID(int16_t value);
    ///@}
    ///@{
    /// Returns/Sets the source the control opens in place of the DeviceID
    /// slot: a video file, a folder or pattern of pictures, an RTSP or HTTP
    /// URL, a device path or "testpattern"; empty (the default) for the slot.
    /// Takes effect when the driver opens next.
    std::string SourceName() const { return mSourceName; }
    void SourceName(const std::string& value);
    ///@}
    /// Returns the format the open device delivers: size, bits per pixel and
    /// frame interval; all zero while no device is open.
    CaptureFormat VideoFormat() const;
    /// Chooses the open device's format from code, with the same effect as
    /// choosing it in the size and quality dialog. The format chosen (here or
    /// in the dialog) is kept with the control's settings and chosen again
    /// whenever the device opens; a device that no longer offers it opens in
    /// its own format. False, with nothing changed, when no device is open,
    /// the device does not offer the format or is busy capturing.
    bool SetVideoFormat(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t microSecPerFrame);
    /// Updates the capture status subobject.
    bool UpdateCaptureStatus();
    /// Fires when a snapshot or capture opreration is performed.
    ///
    /// Arguments: vVideoData (refers to the library's frame buffer, valid while
    /// the handler runs; copy what you keep), lImageHeight, lImageWidth,
    /// lBitsPerPixel (the control's own value: changing it changes BitsPerPixel)
    /// and vPaletteArray.
    tyr::Event<tyr::Variant, int32_t, int32_t, int32_t, tyr::Variant> AcquiredVideo;
    /// Fires once when a streaming capture has ended, on the host's thread,
    /// with the reason (time limit, abort key or mouse, StopCapture, closing,
    /// a lost device, a write error or full disk, the drop limit) and the
    /// frames captured, written, dropped and skipped by a slow handler.
    tyr::Event<CaptureEnd> CaptureEnded;

    void InitProperties() override;
    void ReadProperties(tyr::PropertyBag& bag) override;
    void WriteProperties(tyr::PropertyBag& bag) override;

protected:
    /// Gives the control back its own size: the video plus the toolbar.
    void resizeEvent(QResizeEvent* event) override;

public:
    /// The library's side of the control (its capture window and the delivery
    /// of frames to it), defined inside the library only.
    struct Internal;

private:
    void RaiseAcquiredVideo();
    bool ConnectDriver();
    void FitCaptureWindow();
    void ReadVideoFormat();
    void DisconnectCallbacks();
    void DisconnectCallbacksKeepingCapture();
    void RaiseCaptureEnded(const CaptureEnd& end);
    void CloseDriver();
    void LayoutControls();
    void NotifyChanged(const char* name) noexcept;
    void KeepChosenFormat();

    std::unique_ptr<Internal> mInternal;
    QPushButton* cmdSnapShot = nullptr;
    QPushButton* cmdCopy = nullptr;
    int32_t mCaptureWindowhWnd = 0;

    std::shared_ptr<ctyrVideoDriver> mVideoDriver;
    std::shared_ptr<ctyrCaptureSetup> mCaptureSetup;
    std::shared_ptr<ctyrCaptureStatus> mCaptureStatus;

    bool mDriverOpen = false;
    int16_t mDeviceID = 0;
    bool mShowToolbar = true;
    bool mSaveToAVIFile = true;
    std::string mAVIFilePath;
    VideoCodec mCaptureCodec = VideoCodec::Raw;
    std::string mSourceName;
    bool mPreviewMode = false;
    int32_t mPreviewRateMs = 0;
    int32_t mBitsPerPixel = 0;
    tyr::SafeArray mPaletteBytes;
    int32_t mImageSize = 0;
    // The format last chosen from code or in the dialog; all zero for none.
    CaptureFormat mChosenFormat;
};

} // namespace tyrCamControls
