/*
 * Wraps a service capture window in a Qt widget with a copy and a snapshot button, and passes the
 * host's properties, dialogs, snapshots and captures on to that window. Settings are kept in a
 * property bag key by key; the chosen video format is saved, then applied again when a driver
 * connects. Whether a driver is open decides the widget's size: LayoutControls takes the image
 * size from the status record and adds the toolbar. Frames reach the host through basRoutines
 * callbacks, which report to the control held in gCaptureControl; SnapShot and StartCapture set
 * it, and closing or destroying the control clears it.
 */
#include <tyr/tyrCamora.h>

#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "capture/CamoraInternal.h"
#include "capture/ServiceRecords.h"
#include "capture/ToolbarPictures.h"
#include "capture/basRoutines.h"
#include "capture/frmAbout.h"
#include "capture/service/CaptureWindow.h"
#include "capture/sources/SourceFactory.h"
#include <tyr/ControlRegistry.h>
#include <tyr/tyrCapLib.h>

namespace tyrCamControls {

namespace {

// Buttons are 23 pixels square and show a 16-pixel picture. The snapshot button sits at x = the
// copy button's width, so at x = 23.
constexpr int kButtonSide = 23;
constexpr int kPictureSide = 16;
// The video area while no driver is open: 160x120, so the widget is 160x143 when the toolbar
// shows.
constexpr int kClosedVideoWidth = 160;
constexpr int kClosedVideoHeight = 120;
// A host may write any size into the status record; the widgets get a sane one.
constexpr int kMaxVideoSide = 16384;
// A format header with its colour table is about a kilobyte; anything far
// beyond that is a broken answer, not a format.
constexpr uint32_t kMaxFormatBytes = 1u << 20;
// The header that ReadVideoFormat expects first: 40 bytes, with the bit count at offset 14 and
// 4-byte colour entries after it.
constexpr uint32_t kInfoHeaderBytes = 40;

// Negative sides become 0 and oversized ones are capped, e.g. -5 gives 0 and 20000 gives 16384.
int VideoSide(int32_t v) { return std::clamp<int32_t>(v, 0, kMaxVideoSide); }

// Only these four fields are copied; any other SourceFormat field keeps its default.
SourceFormat ToSourceFormat(const CaptureFormat& format) {
    SourceFormat f;
    f.width = format.width;
    f.height = format.height;
    f.bitsPerPixel = format.bitsPerPixel;
    f.microSecPerFrame = format.microSecPerFrame;
    return f;
}

// Handles of capture windows: distinct and never 0, which stands for a window
// that could not be made.
int32_t NextWindowHandle() {
    // Atomic, so controls built on different threads still get distinct handles. Once the count
    // passes INT32_MAX and turns negative, numbering starts again at 1, so 0 is never handed out.
    static std::atomic<int32_t> next{0};
    int32_t h = ++next;
    if (h <= 0) h = next = 1;
    return h;
}

// The control's boundary: whatever goes wrong below (a host handler that
// throws, an allocation that fails) ends as the failure result.
template <class R, class F>
R Guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// The form for bodies with no result: any exception is dropped.
template <class F>
void Guarded(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// Each button gets an object name so it can be found by name. Its fixed size keeps the toolbar
// layout from stretching it.
QPushButton* MakeToolbarButton(QWidget* parent, const char* name, const QString& tip, const QPixmap& picture) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(tip);
    button->setIcon(QIcon(picture));
    button->setIconSize(QSize(kPictureSide, kPictureSide));
    button->setFixedSize(kButtonSide, kButtonSide);
    return button;
}

} // namespace

// The buttons come first because LayoutControls moves them and reads cmdCopy's height. If making
// the capture window throws, the window stays null and the handle is 0, and every method that
// checks captureWindow then fails. mDriverOpen is still false here, so the first layout uses the
// closed size.
tyrCamora::tyrCamora(QWidget* parent) : QWidget(parent), mInternal(std::make_unique<Internal>()) {
    cmdCopy = MakeToolbarButton(this, "cmdCopy", QStringLiteral("Copy Image To Clipboard"), CopyPicture());
    cmdSnapShot = MakeToolbarButton(this, "cmdSnapShot", QStringLiteral("Take a Snapshot"), CameraPicture());
    cmdCopy->move(0, 0);
    cmdSnapShot->move(cmdCopy->width(), 0);
    connect(cmdSnapShot, &QPushButton::clicked, this, [this] { SnapShot(); });
    connect(cmdCopy, &QPushButton::clicked, this, [this] { CopyImage(); });

    try {
        mInternal->captureWindow = new service::CaptureWindow(QStringLiteral("tyr camora"), this, 0);
        mInternal->captureWindow->SetCallbackCaptureEnd(
            [this](service::CaptureWindow*, const CaptureEnd& end) { RaiseCaptureEnded(end); });
        // A handle is issued only once the window and its end callback exist.
        mCaptureWindowhWnd = NextWindowHandle();
    } catch (...) {
        mInternal->captureWindow = nullptr;
        mCaptureWindowhWnd = 0;
    }

    mVideoDriver = std::make_shared<ctyrVideoDriver>();
    mCaptureSetup = std::make_shared<ctyrCaptureSetup>();
    mCaptureStatus = std::make_shared<ctyrCaptureStatus>();

    Guarded([this] { LayoutControls(); });
}

tyrCamora::~tyrCamora() {
    // Closing comes first so the driver stops while the callbacks can still find this control.
    Guarded([this] { CloseDriver(); });
    // A driver that refused to close may still be streaming; no late frame may
    // reach a control that is half destroyed.
    if (basRoutines::gCaptureControl == this) basRoutines::gCaptureControl = nullptr;
    // All callbacks are cleared before the window goes, so deleting it cannot call back into this
    // control.
    if (auto* window = mInternal->captureWindow.data()) {
        window->SetCallbackCaptureEnd(nullptr);
        window->SetCallbackFrame(nullptr);
        window->SetCallbackVideoStream(nullptr);
    }
    // Deleted here and not left to QWidget's child deletion, so the window is gone before
    // mInternal and its frame buffer are destroyed. If the pointer is already null, delete does
    // nothing.
    delete mInternal->captureWindow.data();
}

// A host whose notice handler fails must not cost the setter the rest of its work.
void tyrCamora::NotifyChanged(const char* name) noexcept {
    Guarded([&] { PropertyChanged(name); });
}

// ---- sub-objects ---------------------------------------------------------------
// A null record is refused: the control always needs one to work on.

void tyrCamora::VideoDriver(std::shared_ptr<ctyrVideoDriver> value) {
    if (value) mVideoDriver = std::move(value);
}

void tyrCamora::CaptureSetup(std::shared_ptr<ctyrCaptureSetup> value) {
    if (value) mCaptureSetup = std::move(value);
}

void tyrCamora::CaptureStatus(std::shared_ptr<ctyrCaptureStatus> value) {
    if (value) mCaptureStatus = std::move(value);
}

// ---- persistence -----------------------------------------------------------------

void tyrCamora::InitProperties() {
    // Resets to the same defaults that ReadProperties uses, then lays out again because the
    // toolbar flag may have changed.
    Guarded([this] {
        mAVIFilePath.clear();
        mShowToolbar = true;
        mDeviceID = 0;
        mPreviewMode = false;
        mSaveToAVIFile = true;
        mCaptureCodec = VideoCodec::Raw;
        mSourceName.clear();
        mImageSize = 0;
        mChosenFormat = {};
        LayoutControls();
    });
}

void tyrCamora::ReadProperties(tyr::PropertyBag& bag) {
    // Each key by itself: one unreadable value must not cost the others.
    Guarded([&] { mShowToolbar = bag.ReadProperty("ShowToolBar", true).toBool(); });
    Guarded([&] { mAVIFilePath = bag.ReadProperty("AVIFilePath", "").toString(); });
    // Taken as stored: the 0..9 limit belongs to the setter only.
    Guarded([&] { mDeviceID = bag.ReadProperty("DeviceID", int16_t(0)).toInteger(); });
    Guarded([&] { mSaveToAVIFile = bag.ReadProperty("SaveToAVIFile", true).toBool(); });
    // Placed after ShowToolBar is read, so the layout uses the toolbar setting just loaded.
    Guarded([&] { LayoutControls(); });
    Guarded([&] { mImageSize = bag.ReadProperty("ImageSize", int32_t(0)).toLong(); });
    Guarded([&] {
        const std::string name =
            bag.ReadProperty("CaptureCodec", std::string(videoCodecName(VideoCodec::Raw))).toString();
        // An unknown codec name falls back to Raw instead of failing.
        mCaptureCodec = videoCodecFromName(name).value_or(VideoCodec::Raw);
    });
    Guarded([&] { mSourceName = bag.ReadProperty("SourceName", "").toString(); });
    Guarded([&] { mChosenFormat.width = bag.ReadProperty("VideoWidth", int32_t(0)).toLong(); });
    Guarded([&] { mChosenFormat.height = bag.ReadProperty("VideoHeight", int32_t(0)).toLong(); });
    Guarded([&] { mChosenFormat.bitsPerPixel = bag.ReadProperty("VideoBitsPerPixel", int32_t(0)).toLong(); });
    Guarded([&] {
        const int32_t us = bag.ReadProperty("VideoMicroSecPerFrame", int32_t(0)).toLong();
        // A negative stored value becomes 0 and not a huge unsigned rate: -1 gives 0, not
        // 4294967295.
        mChosenFormat.microSecPerFrame = uint32_t(std::max<int32_t>(us, 0));
    });
}

// Each key is written inside its own guard, so one failing write does not stop the rest; the third
// argument is each key's default.
void tyrCamora::WriteProperties(tyr::PropertyBag& bag) {
    Guarded([&] { bag.WriteProperty("ShowToolBar", mShowToolbar, true); });
    Guarded([&] { bag.WriteProperty("AVIFilePath", mAVIFilePath, ""); });
    Guarded([&] { bag.WriteProperty("DeviceID", mDeviceID, int16_t(0)); });
    Guarded([&] { bag.WriteProperty("SaveToAVIFile", mSaveToAVIFile, true); });
    Guarded([&] { bag.WriteProperty("ImageSize", mImageSize, int32_t(0)); });
    Guarded([&] {
        bag.WriteProperty("CaptureCodec", std::string(videoCodecName(mCaptureCodec)),
                          std::string(videoCodecName(VideoCodec::Raw)));
    });
    Guarded([&] { bag.WriteProperty("SourceName", mSourceName, ""); });
    Guarded([&] { bag.WriteProperty("VideoWidth", mChosenFormat.width, int32_t(0)); });
    Guarded([&] { bag.WriteProperty("VideoHeight", mChosenFormat.height, int32_t(0)); });
    Guarded([&] { bag.WriteProperty("VideoBitsPerPixel", mChosenFormat.bitsPerPixel, int32_t(0)); });
    Guarded([&] {
        // Rates above INT32_MAX are saved as INT32_MAX, e.g. 3000000000 is written as 2147483647.
        const auto us = int32_t(std::min<uint32_t>(mChosenFormat.microSecPerFrame, INT32_MAX));
        bag.WriteProperty("VideoMicroSecPerFrame", us, int32_t(0));
    });
}

// ---- layout ----------------------------------------------------------------------

void tyrCamora::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Guarded([this] { LayoutControls(); });
}

// Open at 640x480 with the toolbar, the buttons move to y = 480 and the widget becomes 640x503.
// Without the toolbar it is 640x480 and the buttons lie below its area.
void tyrCamora::LayoutControls() {
    int videoWidth = kClosedVideoWidth;
    int videoHeight = kClosedVideoHeight;
    if (mDriverOpen) {
        videoWidth = VideoSide(mCaptureStatus->ImageWidth);
        videoHeight = VideoSide(mCaptureStatus->ImageHeight);
    }
    cmdCopy->move(cmdCopy->x(), videoHeight);
    cmdSnapShot->move(cmdSnapShot->x(), videoHeight);
    // The control's size is always computed; the host cannot give it another.
    const QSize wanted(videoWidth, videoHeight + (mShowToolbar ? cmdCopy->height() : 0));
    // setFixedSize resizes the widget, which runs resizeEvent and so LayoutControls again; the
    // check ends that second pass without another resize.
    if (minimumSize() != wanted || maximumSize() != wanted || size() != wanted) setFixedSize(wanted);
}

void tyrCamora::FitCaptureWindow() {
    // The status is read first, so placing and layout use the current image size.
    UpdateCaptureStatus();
    if (mInternal->captureWindow)
        mInternal->captureWindow->Place(0, 0, VideoSide(mCaptureStatus->ImageWidth),
                                        VideoSide(mCaptureStatus->ImageHeight));
    LayoutControls();
}

void tyrCamora::ShowToolbar(bool value) {
    Guarded([&] {
        mShowToolbar = value;
        NotifyChanged("ShowToolBar");
        LayoutControls();
    });
}

// ---- simple settings -------------------------------------------------------------

void tyrCamora::SaveToAVIFile(bool value) {
    Guarded([&] {
        mSaveToAVIFile = value;
        NotifyChanged("SaveToAVIFile");
    });
}

void tyrCamora::AVIFilePath(const std::string& value) {
    Guarded([&] {
        mAVIFilePath = value;
        NotifyChanged("AVIFilePath");
    });
}

void tyrCamora::CaptureCodec(VideoCodec value) {
    Guarded([&] {
        mCaptureCodec = value;
        NotifyChanged("CaptureCodec");
    });
}

void tyrCamora::SourceName(const std::string& value) {
    Guarded([&] {
        mSourceName = value;
        NotifyChanged("SourceName");
    });
}

void tyrCamora::DeviceID(int16_t value) {
    Guarded([&] {
        // Kept to 0..9, e.g. 12 becomes 9 and -3 becomes 0. A notice is raised even when the value
        // did not change.
        mDeviceID = std::clamp<int16_t>(value, 0, 9);
        NotifyChanged("DeviceID");
    });
}

// ---- opening and closing ---------------------------------------------------------

bool tyrCamora::ConnectDriver() {
    // An empty source name connects the device by index; otherwise the factory builds the source
    // and the window takes it along with the index. The factory's error text is not kept.
    if (!mInternal->captureWindow) return false;
    if (mSourceName.empty()) {
        if (!mInternal->captureWindow->DriverConnect(mDeviceID)) return false;
    } else {
        std::string error;
        std::unique_ptr<Source> source = sources::createSource(mSourceName, error);
        if (!source || !mInternal->captureWindow->DriverConnect(std::move(source), mDeviceID)) return false;
    }
    // The saved choice when the device still offers it; otherwise the device
    // keeps its own format, and the choice stays saved for a device that does.
    if (mChosenFormat.width > 0 && mChosenFormat.height > 0 && mChosenFormat.bitsPerPixel > 0)
        mInternal->captureWindow->SetVideoFormat(ToSourceFormat(mChosenFormat));
    // The driver-info result is ignored: once connected the call returns true even if reading info
    // failed.
    bool ok = false;
    ReadDriverInfo(*mVideoDriver, mInternal->captureWindow, ok);
    FitCaptureWindow();
    return true;
}

void tyrCamora::DriverOpen(bool value) {
    Guarded([&] {
        if (!value) {
            CloseDriver();
            return;
        }
        // An open driver is left alone, and its records are not read again.
        if (mDriverOpen) return;
        mDriverOpen = ConnectDriver();
        // Read even after a refused connect, so the record shows what the
        // service holds (its defaults) either way.
        bool ok = false;
        ReadFromService(*mCaptureSetup, mInternal->captureWindow, ok);
        FitCaptureWindow();
    });
}

void tyrCamora::CloseDriver() {
    // If the window refuses to disconnect, mDriverOpen stays true, so a later close tries again.
    if (!mDriverOpen) return;
    // Whichever control the callbacks report to, after a close none does until
    // the next snapshot or capture names one again.
    basRoutines::gCaptureControl = nullptr;
    DisconnectCallbacks();
    if (mInternal->captureWindow && mInternal->captureWindow->DriverDisconnect()) mDriverOpen = false;
}

void tyrCamora::DisconnectCallbacks() {
    if (!mInternal->captureWindow) return;
    // The frame callback is cleared only after the stream callback was cleared.
    if (mInternal->captureWindow->SetCallbackVideoStream(nullptr)) mInternal->captureWindow->SetCallbackFrame(nullptr);
}

// A running capture keeps its stream callback: a snapshot or a preview change
// made during a capture (even from inside its own AcquiredVideo handler) must
// not cut the host off from the capture's frames.
void tyrCamora::DisconnectCallbacksKeepingCapture() {
    if (!mInternal->captureWindow) return;
    if (mInternal->captureWindow->Capturing())
        mInternal->captureWindow->SetCallbackFrame(nullptr);
    else
        DisconnectCallbacks();
}

void tyrCamora::RaiseCaptureEnded(const CaptureEnd& end) {
    Guarded([&] {
        // Handlers are given a copy and not the window's own record.
        CaptureEnd copy = end;
        CaptureEnded.raise(copy);
    });
}

// ---- preview ---------------------------------------------------------------------

void tyrCamora::PreviewMode(bool value) {
    Guarded([&] {
        // mPreviewMode follows only a change the window accepted, and unlike other setters this
        // one raises no notice.
        DisconnectCallbacksKeepingCapture();
        if (mInternal->captureWindow && mInternal->captureWindow->SetPreview(value)) mPreviewMode = value;
    });
}

void tyrCamora::PreviewRateMs(int32_t value) {
    Guarded([&] {
        // Zero or negative rates become 1 ms.
        const int32_t rate = std::max<int32_t>(value, 1);
        if (mInternal->captureWindow && mInternal->captureWindow->SetPreviewRate(static_cast<uint32_t>(rate))) {
            mPreviewRateMs = rate;
            NotifyChanged("PreviewRateMs");
        }
    });
}

// ---- status and format -----------------------------------------------------------

bool tyrCamora::UpdateCaptureStatus() {
    return Guarded(false, [this] {
        bool ok = false;
        ReadFromService(*mCaptureStatus, mInternal->captureWindow, ok);
        return ok;
    });
}

void tyrCamora::ReadVideoFormat() {
    if (!mInternal->captureWindow) return;
    const uint32_t n = mInternal->captureWindow->GetVideoFormatSize();
    // A size outside 40 bytes..1 MiB is ignored, and the bit count and palette keep their earlier
    // values.
    if (n < kInfoHeaderBytes || n > kMaxFormatBytes) return;
    std::vector<uint8_t> format(n);
    if (mInternal->captureWindow->GetVideoFormat(format.data(), n) != n) return;

    uint16_t bitCount = 0;
    // memcpy reads the 16-bit field at offset 14 without an unaligned access, in host byte order.
    std::memcpy(&bitCount, format.data() + 14, sizeof bitCount);
    mBitsPerPixel = bitCount;

    // A single entry is not taken as a colour table; the earlier one stays.
    const uint32_t entries = (n - kInfoHeaderBytes) / 4;
    if (entries < 2) return;
    mPaletteBytes = tyr::SafeArray::fromBytes(format.data() + kInfoHeaderBytes, std::size_t(entries) * 4);
}

CaptureFormat tyrCamora::VideoFormat() const {
    return Guarded(CaptureFormat{}, [this] {
        // Returns all zeros when the driver is closed or the window reports no format.
        const auto format = mInternal->captureWindow ? mInternal->captureWindow->VideoFormat() : std::nullopt;
        if (!mDriverOpen || !format) return CaptureFormat{};
        return CaptureFormat{format->width, format->height, format->bitsPerPixel, format->microSecPerFrame};
    });
}

bool tyrCamora::SetVideoFormat(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t microSecPerFrame) {
    return Guarded(false, [&] {
        if (!mDriverOpen || !mInternal->captureWindow) return false;
        if (!mInternal->captureWindow->SetVideoFormat(
                ToSourceFormat(CaptureFormat{width, height, bitsPerPixel, microSecPerFrame})))
            return false;
        // The window is fitted to the new size, the header is read for the bit count and palette,
        // and then the format is kept as the choice that WriteProperties saves and ConnectDriver
        // applies again.
        FitCaptureWindow();
        ReadVideoFormat();
        KeepChosenFormat();
        return true;
    });
}

void tyrCamora::KeepChosenFormat() {
    mChosenFormat = VideoFormat();
    NotifyChanged("VideoFormat");
}

// ---- dialogs ---------------------------------------------------------------------

bool tyrCamora::ShowSizeAndQualityDialog() {
    return Guarded(false, [this] {
        // A cancelled or failed dialog leaves the size, palette and saved choice as they were.
        if (!mInternal->captureWindow || !mInternal->captureWindow->DlgVideoFormat()) return false;
        FitCaptureWindow();
        ReadVideoFormat();
        KeepChosenFormat();
        return true;
    });
}

bool tyrCamora::ShowAdjustmentsDialog() {
    return Guarded(false, [this] { return mInternal->captureWindow && mInternal->captureWindow->DlgVideoSource(); });
}

void tyrCamora::About() {
    Guarded([this] {
        // On the heap: the control may be destroyed while the box is open, and
        // takes its child box with it.
        QPointer<frmAbout> about = new frmAbout(this);
        // exec is modal, and the control may be deleted while it runs; the QPointer then reads
        // null and delete does nothing.
        about->exec();
        delete about.data();
    });
}

// ---- frames ----------------------------------------------------------------------

void tyrCamora::RaiseAcquiredVideo() {
    // A local copy of the shared record keeps it alive if a handler swaps the status record
    // through CaptureStatus during the event.
    const auto status = mCaptureStatus;
    int32_t lImageHeight = status->ImageHeight;
    int32_t lImageWidth = status->ImageWidth;
    tyr::Variant vVideoData = tyr::Variant::byRef(mInternal->frameBuffer);
    tyr::Variant vPaletteArray(mPaletteBytes);
    AcquiredVideo.raise(vVideoData, lImageHeight, lImageWidth, mBitsPerPixel, vPaletteArray);
}

bool tyrCamora::SnapShot() {
    return Guarded(false, [this] {
        // This control is named as the callback target before anything can deliver a frame.
        basRoutines::gCaptureControl = this;
        UpdateCaptureStatus();
        ReadVideoFormat();
        // The buffer is sized after the status and format are read, so it fits the current image.
        basRoutines::SizeFrameBuffer(*this);
        if (!mInternal->captureWindow || !mInternal->captureWindow->SetCallbackFrame(&basRoutines::FrameCallback))
            return false;
        // Frame handlers run inside GrabFrame and may destroy the control; the QPointer is checked
        // before any member is touched again.
        const QPointer<tyrCamora> self(this);
        if (!mInternal->captureWindow->GrabFrame()) return false;
        if (self) DisconnectCallbacksKeepingCapture();
        return true;
    });
}

bool tyrCamora::CopyImage() {
    return Guarded(false, [this] { return mInternal->captureWindow && mInternal->captureWindow->EditCopy(); });
}

bool tyrCamora::StartCapture() {
    return Guarded(false, [this] {
        basRoutines::gCaptureControl = this;
        // No capture starts without a readable status record.
        if (!UpdateCaptureStatus()) return false;
        ReadVideoFormat();
        basRoutines::SizeFrameBuffer(*this);
        bool applied = false;
        // The result of applying the setup is not checked; the capture goes on either way.
        ApplyToService(*mCaptureSetup, mInternal->captureWindow, applied);
        if (!mInternal->captureWindow ||
            !mInternal->captureWindow->SetCallbackVideoStream(&basRoutines::VideoStreamCallback))
            return false;
        // A guarded pointer, because Sequence runs handlers that may destroy the control and its
        // window; after this point only `window` is used.
        const QPointer<service::CaptureWindow> window = mInternal->captureWindow;
        window->SetCaptureCodec(mCaptureCodec);
        if (mSaveToAVIFile) {
            if (!mAVIFilePath.empty()) {
                // The path goes through the local 8-bit encoding, and mAVIFilePath is set to what
                // that round trip gives back, so the stored path matches the one passed to the
                // window.
                const QByteArray path8 = QString::fromStdString(mAVIFilePath).toLocal8Bit();
                window->FileSetCaptureFile(path8.toStdString());
                mAVIFilePath = QString::fromLocal8Bit(path8).toStdString();
            }
            window->Sequence();
        } else {
            window->SequenceNoFile();
        }
        // True when a capture started, however it went on; how it ended is
        // told by CaptureEnded. A capture that waits may end with the control.
        return window && window->LastSequenceStarted();
    });
}

bool tyrCamora::StopCapture() {
    return Guarded(false, [this] { return mInternal->captureWindow && mInternal->captureWindow->Abort(); });
}

} // namespace tyrCamControls

void tyrCapLibRegisterControls() {
    static std::once_flag once;
    // call_once registers the factory one time, however often and from whichever threads this is
    // called.
    std::call_once(once, [] {
        tyr::ControlRegistry::add("tyrCamControls.tyrCamora",
                                  [](QWidget* parent) -> QWidget* { return new tyrCamControls::tyrCamora(parent); });
    });
}
