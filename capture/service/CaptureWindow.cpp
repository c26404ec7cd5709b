#include "capture/service/CaptureWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "capture/FormatDialog.h"
#include "capture/SourceDialog.h"
#include "capture/core/CameraEngine.h"
#include "capture/core/Recorder.h"
#include "capture/service/CaptureRequests.h"
#include "capture/sources/DriverSlots.h"

namespace tyrCamControls::service {

namespace {

constexpr uint32_t kVhdrDone = 0x1;
constexpr uint32_t kVhdrKeyFrame = 0x8;
constexpr uint32_t kDefaultPreviewRateMs = 66;
// Modifier bits of the abort key, as hot keys combine them with the key code.
constexpr uint32_t kAbortKeyControl = 0x8000;
constexpr uint32_t kAbortKeyShift = 0x4000;

CAPTUREPARMS defaultCaptureParms() {
    CAPTUREPARMS p{};
    p.dwRequestMicroSecPerFrame = 66667; // 15 frames per second
    p.fMakeUserHitOKToCapture = CapFalse;
    p.wPercentDropForError = 10;
    p.fYield = CapFalse;
    p.dwIndexSize = 34952;
    p.wChunkGranularity = 0;
    p.fUsingDOSMemory = CapFalse;
    p.wNumVideoRequested = 4;
    p.fCaptureAudio = CapFalse; // no audio capture on this platform
    p.wNumAudioRequested = 0;
    p.vKeyAbort = VK_ESCAPE;
    p.fAbortLeftMouse = CapTrue;
    p.fAbortRightMouse = CapTrue;
    p.fLimitEnabled = CapFalse;
    p.wTimeLimit = 0;
    p.fMCIControl = CapFalse;
    p.fStepMCIDevice = CapFalse;
    p.dwMCIStartTime = 0;
    p.dwMCIStopTime = 0;
    p.fStepCaptureAt2x = CapFalse;
    p.wStepCaptureAverageFrames = 5;
    p.dwAudioBufferSize = 0;
    p.fDisableWriteCache = CapFalse;
    p.AVStreamMaster = 0;
    return p;
}

// Qt key for a virtual key code (its low byte); 0 when there is none.
int qtKeyForVirtualKey(uint32_t virtualKey) {
    const uint32_t vk = virtualKey & 0xFF;
    if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + int(vk - 'A');
    if (vk >= '0' && vk <= '9') return Qt::Key_0 + int(vk - '0');
    if (vk >= 0x60 && vk <= 0x69) // numeric keypad digits
        return Qt::Key_0 + int(vk - 0x60);
    if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + int(vk - 0x70);
    switch (vk) {
    case 0x03: return Qt::Key_Cancel;
    case 0x08: return Qt::Key_Backspace;
    case 0x09: return Qt::Key_Tab;
    case 0x0D: return Qt::Key_Return;
    case 0x13: return Qt::Key_Pause;
    case 0x1B: return Qt::Key_Escape;
    case 0x20: return Qt::Key_Space;
    case 0x21: return Qt::Key_PageUp;
    case 0x22: return Qt::Key_PageDown;
    case 0x23: return Qt::Key_End;
    case 0x24: return Qt::Key_Home;
    case 0x25: return Qt::Key_Left;
    case 0x26: return Qt::Key_Up;
    case 0x27: return Qt::Key_Right;
    case 0x28: return Qt::Key_Down;
    case 0x2C: return Qt::Key_Print;
    case 0x2D: return Qt::Key_Insert;
    case 0x2E: return Qt::Key_Delete;
    case 0x6A: return Qt::Key_Asterisk;
    case 0x6B: return Qt::Key_Plus;
    case 0x6D: return Qt::Key_Minus;
    case 0x6E: return Qt::Key_Period;
    case 0x6F: return Qt::Key_Slash;
    case 0x91: return Qt::Key_ScrollLock;
    default: return 0;
    }
}

// A frame the window shows: the source's bytes, shared and read-only, with
// what it takes to read them as a picture. The pixels are never copied for
// the preview; painting reads them where the source put them.
struct ShownFrame {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    int width = 0;
    int height = 0;
    qsizetype rowBytes = 0;
    QImage::Format pixelFormat = QImage::Format_Invalid;
    QList<QRgb> colours; // 8 bits only

    bool isNull() const { return !bytes; }

    // The rows as they lie in the DIB, bottom row first: the picture upside
    // down, over the frame's own bytes.
    QImage rows() const {
        if (!bytes) return {};
        QImage image(bytes->data(), width, height, rowBytes, pixelFormat);
        if (!colours.isEmpty()) image.setColorTable(colours);
        return image;
    }

    // The picture upright, as an image of its own.
    QImage upright() const { return rows().mirrored(); }
};

// The colour table of an 8-bit frame: the format's (repeated when it has fewer
// than 256 entries), grey when it has none.
QList<QRgb> colourTable(const SourceFormat& format) {
    if (format.bitsPerPixel != 8) return {};
    QList<QRgb> table(256);
    const std::size_t n = format.palette.size();
    for (int i = 0; i < 256; ++i) {
        table[i] = n ? qRgb(format.palette[std::size_t(i) % n].rgbRed, format.palette[std::size_t(i) % n].rgbGreen,
                            format.palette[std::size_t(i) % n].rgbBlue)
                     : qRgb(i, i, i);
    }
    return table;
}

} // namespace

// Watches the whole application for the user's abort gestures while a capture runs.
class AbortWatcher : public QObject {
public:
    AbortWatcher(const CAPTUREPARMS& parms, std::function<void(CaptureEndReason)> abort)
        : mAbort(std::move(abort)), mKey(parms.vKeyAbort ? qtKeyForVirtualKey(parms.vKeyAbort) : 0),
          mNeedControl(parms.vKeyAbort & kAbortKeyControl), mNeedShift(parms.vKeyAbort & kAbortKeyShift),
          mLeft(parms.fAbortLeftMouse != 0), mRight(parms.fAbortRightMouse != 0) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && mKey) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool keyMatches = key->key() == mKey || (mKey == Qt::Key_Return && key->key() == Qt::Key_Enter);
            const bool modifiersMatch = (!mNeedControl || (key->modifiers() & Qt::ControlModifier)) &&
                                        (!mNeedShift || (key->modifiers() & Qt::ShiftModifier));
            if (keyMatches && modifiersMatch) {
                mAbort(CaptureEndReason::AbortKey);
                return true; // the abort key ends the capture and nothing else
            }
        } else if (event->type() == QEvent::MouseButtonPress) {
            const auto button = static_cast<QMouseEvent*>(event)->button();
            if ((mLeft && button == Qt::LeftButton) || (mRight && button == Qt::RightButton))
                mAbort(CaptureEndReason::AbortMouse);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(CaptureEndReason)> mAbort;
    int mKey;
    bool mNeedControl;
    bool mNeedShift;
    bool mLeft;
    bool mRight;
};

struct CaptureWindow::Impl {
    CaptureWindow* q;
    // The engine: the device, its threads and the frames' way to this thread.
    std::unique_ptr<Camera> camera;
    std::shared_ptr<Clock> clock;
    // Shared so that a source whose dialog is open outlives a window destroyed
    // under the dialog.
    std::shared_ptr<Source> driver;
    int deviceIndex = -1;
    SourceFormat format; // the source's format, read when it changes
    QList<QRgb> colours; // of `format` at 8 bits, else empty
    bool inDialog = false;

    CaptureCallback frameCallback;
    CaptureCallback streamCallback;
    CaptureEndCallback endCallback;
    CAPTUREPARMS parms = defaultCaptureParms();
    std::string captureFile;

    bool preview = false;
    uint32_t previewRateMs = kDefaultPreviewRateMs;
    ShownFrame shown;

    // The running (or last) streaming capture.
    struct Outcome {
        bool finished = false;
        bool ok = false;
    };
    bool sequenceStarted = false;
    VideoCodec codec = VideoCodec::Raw;
    std::unique_ptr<AbortWatcher> abortWatcher;
    std::shared_ptr<Outcome> outcome;
    QEventLoop* waitLoop = nullptr;
    bool capturing = false;
    uint64_t generation = 0; // of the capture, for the abort watcher
    std::chrono::steady_clock::time_point streamFrameReadAt{};

    // A grab the window waits for.
    struct Grab {
        bool done = false;
        std::shared_ptr<core::CameraEngine::StreamFrame> frame;
        QEventLoop* loop = nullptr;
    };
    Grab* grab = nullptr;
    bool grabbing = false;

    explicit Impl(CaptureWindow* owner) : q(owner) {}

    bool deviceFree() const { return driver && !capturing && !inDialog && !grabbing; }
    std::string currentCaptureFile() const { return captureFile.empty() ? defaultCaptureFile() : captureFile; }

    void setFormat(SourceFormat next) {
        format = std::move(next);
        colours = colourTable(format);
    }

    // Keeps the frame for painting; a frame that does not fit the format
    // leaves the last one shown.
    void show(const std::shared_ptr<const std::vector<uint8_t>>& bytes) {
        QImage::Format pixelFormat = QImage::Format_Invalid;
        switch (format.bitsPerPixel) {
        case 8: pixelFormat = QImage::Format_Indexed8; break;
        case 24: pixelFormat = QImage::Format_BGR888; break;
        case 32: pixelFormat = QImage::Format_RGB32; break;
        default: return;
        }
        if (!bytes || format.width <= 0 || format.height <= 0 || bytes->size() < format.imageBytes()) return;
        shown = ShownFrame{bytes, format.width, format.height, qsizetype(format.rowBytes()), pixelFormat, colours};
        q->update();
    }

    // Runs a frame or stream callback; false when the window went away meanwhile.
    // The frame's bytes are the source's, shared: hosts read them.
    bool callBack(const CaptureCallback& callback, const uint8_t* data, std::size_t capacity, std::size_t used,
                  uint32_t timeMs) {
        if (!callback) return true;
        VIDEOHDR header{};
        header.lpData = const_cast<uint8_t*>(data);
        header.dwBufferLength = uint32_t(capacity);
        header.dwBytesUsed = uint32_t(used);
        header.dwTimeCaptured = timeMs;
        header.dwFlags = kVhdrDone | kVhdrKeyFrame;
        const CaptureCallback keep = callback; // the callback may replace itself
        QPointer<CaptureWindow> alive(q);
        keep(q, header);
        return !alive.isNull();
    }

    // A camera of `source` with this window's hooks; null when it does not open.
    std::unique_ptr<Camera> openCamera(std::shared_ptr<Source> source);

    void previewOrCaptureFrame(const std::shared_ptr<core::CameraEngine::StreamFrame>& frame, bool fromCapture) {
        const auto& bytes = *frame->bytes;
        if (!fromCapture) {
            show(frame->bytes);
            callBack(frameCallback, bytes.data(), bytes.size(), frame->bytesUsed, 0);
            return;
        }
        if (!capturing) return; // an aborted capture hands out nothing more
        if (preview) show(frame->bytes);
        streamFrameReadAt = frame->readAt;
        callBack(streamCallback, bytes.data(), bytes.size(), frame->bytesUsed, frame->timeCapturedMs);
    }

    void grabbed(const std::shared_ptr<core::CameraEngine::StreamFrame>& frame) {
        if (!grab) return;
        grab->done = true;
        grab->frame = frame;
        if (grab->loop) grab->loop->quit();
    }

    bool startSequence(bool toFile);
    void captureEnded(const CaptureEnd& end);
    void disconnect();
    bool applyVideoFormat(const SourceFormat& chosen);
};

std::unique_ptr<Camera> CaptureWindow::Impl::openCamera(std::shared_ptr<Source> source) {
    auto opened = std::make_unique<Camera>(-1);
    core::CameraEngine::setClock(*opened, clock);
    core::CameraEngine::Hooks hooks;
    hooks.frame = [this](const std::shared_ptr<core::CameraEngine::StreamFrame>& frame, bool fromCapture) {
        previewOrCaptureFrame(frame, fromCapture);
    };
    hooks.grabbed = [this](const std::shared_ptr<core::CameraEngine::StreamFrame>& frame) { grabbed(frame); };
    hooks.ended = [this](const CaptureEnd& end) { captureEnded(end); };
    core::CameraEngine::setHooks(*opened, std::move(hooks));
    // The source opens on the camera's opener thread; the request waits for it.
    std::optional<bool> result;
    QEventLoop loop;
    const tyr::Connection done = opened->Opened.connect([&](bool& ok) {
        result = ok;
        loop.quit();
    });
    if (!core::CameraEngine::open(*opened, std::move(source))) return nullptr;
    QPointer<CaptureWindow> alive(q);
    if (!result) loop.exec();
    if (!alive || !result || !*result) return nullptr;
    return opened;
}

CaptureWindow::CaptureWindow(const QString& caption, QWidget* parent, int id)
    : QWidget(parent), mImpl(std::make_unique<Impl>(this)) {
    setWindowTitle(caption);
    setObjectName(QStringLiteral("CaptureWindow%1").arg(id));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, 160, 120);
    show();
}

CaptureWindow::~CaptureWindow() {
    // Whoever listens is going away with this window; a capture still running
    // ends without telling them.
    mImpl->endCallback = nullptr;
    mImpl->disconnect();
    // A grab waiting further up the stack finds the window gone.
    if (mImpl->grab && mImpl->grab->loop) mImpl->grab->loop->quit();
}

void CaptureWindow::Place(int x, int y, int width, int height) {
    setGeometry(x, y, std::max(width, 0), std::max(height, 0));
}

void CaptureWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QImage rows = mImpl->shown.rows();
    if (rows.isNull()) return;
    // The rows lie bottom-up: each one is drawn where it belongs, turned top
    // to bottom. A plain copy a row is quicker than a painter mirroring the
    // whole picture, which samples every pixel through the transform.
    const int h = rows.height();
    const int first = std::max(event->rect().top(), 0);
    const int last = std::min(event->rect().bottom(), h - 1);
    for (int y = first; y <= last; ++y) painter.drawImage(QPoint(0, y), rows, QRect(0, h - 1 - y, rows.width(), 1));
}

bool CaptureWindow::SetCallbackFrame(CaptureCallback callback) {
    mImpl->frameCallback = std::move(callback);
    return true;
}

bool CaptureWindow::SetCallbackVideoStream(CaptureCallback callback) {
    mImpl->streamCallback = std::move(callback);
    return true;
}

bool CaptureWindow::DriverConnect(int deviceIndex) {
    if (deviceIndex < 0 || deviceIndex >= sources::DriverSlots::kSlotCount || mImpl->capturing || mImpl->inDialog ||
        mImpl->grabbing)
        return false;
    auto driver = sources::DriverSlots::create(deviceIndex);
    if (!driver) return false;
    return DriverConnect(std::move(driver), deviceIndex);
}

bool CaptureWindow::DriverConnect(std::unique_ptr<Source> driver, int deviceIndex) {
    if (!driver || mImpl->capturing || mImpl->inDialog || mImpl->grabbing) return false;
    QPointer<CaptureWindow> alive(this);
    std::unique_ptr<Camera> opened = mImpl->openCamera(std::shared_ptr<Source>(std::move(driver)));
    if (!alive || !opened) return false;
    // The request waited for the device: another one may have taken the window meanwhile.
    if (mImpl->capturing || mImpl->inDialog || mImpl->grabbing) return false;
    mImpl->disconnect();
    if (!alive) return false;
    mImpl->camera = std::move(opened);
    mImpl->driver = core::CameraEngine::source(*mImpl->camera);
    mImpl->deviceIndex = deviceIndex;
    mImpl->setFormat(core::CameraEngine::sourceFormat(*mImpl->camera));
    mImpl->shown = {};
    update();
    return true;
}

void CaptureWindow::Impl::disconnect() {
    QPointer<CaptureWindow> alive(q);
    if (capturing && camera) {
        core::CameraEngine::end(*camera, CaptureEndReason::Closed);
        if (!alive) return; // the end's handler closed the window
    }
    preview = false;
    if (camera) {
        std::unique_ptr<Camera> closing = std::move(camera);
        closing->close();
    }
    driver.reset();
    deviceIndex = -1;
    setFormat(SourceFormat{});
}

bool CaptureWindow::DriverDisconnect() {
    if (!mImpl->driver || mImpl->inDialog || mImpl->grabbing) return false;
    mImpl->disconnect();
    return true;
}

namespace {
bool fillText(std::vector<char>& buffer, const std::string& text) {
    if (buffer.empty()) return false;
    // Only the text and its terminator are written; the rest of the buffer stays as the caller filled it.
    const std::size_t n = std::min(text.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), text.data(), n);
    buffer[n] = '\0';
    return true;
}
} // namespace

bool CaptureWindow::DriverGetName(std::vector<char>& buffer) {
    return mImpl->driver && fillText(buffer, mImpl->driver->name());
}

bool CaptureWindow::DriverGetVersion(std::vector<char>& buffer) {
    return mImpl->driver && fillText(buffer, mImpl->driver->version());
}

bool CaptureWindow::DriverGetCaps(CAPDRIVERCAPS& caps, uint32_t size) {
    if (!mImpl->driver || size == 0) return false;
    CAPDRIVERCAPS c{};
    c.wDeviceIndex = uint32_t(mImpl->deviceIndex);
    c.fHasOverlay = CapFalse;
    c.fHasDlgVideoSource = toCapBool(!mImpl->driver->controls().empty());
    c.fHasDlgVideoFormat = toCapBool(!mImpl->driver->supportedFormats().empty());
    c.fHasDlgVideoDisplay = CapFalse;
    c.fCaptureInitialized = toCapBool(mImpl->driver->isOpen());
    c.fDriverSuppliesPalettes = CapFalse;
    std::memcpy(&caps, &c, std::min<std::size_t>(size, sizeof c));
    return true;
}

bool CaptureWindow::FileSetCaptureFile(const std::string& path) {
    if (path.empty() || mImpl->capturing) return false;
    mImpl->captureFile = path;
    return true;
}

bool CaptureWindow::EditCopy() {
    if (!mImpl->driver || mImpl->shown.isNull()) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setImage(mImpl->shown.upright());
    return true;
}

bool CaptureWindow::DlgVideoFormat() {
    if (!mImpl->deviceFree() || mImpl->driver->supportedFormats().empty()) return false;
    // The format cannot change while the device streams: no preview meanwhile.
    core::CameraEngine::setPaused(*mImpl->camera, true);
    mImpl->inDialog = true;
    QPointer<CaptureWindow> alive(this);
    const std::shared_ptr<Source> keep = mImpl->driver;
    // On the heap: the window may be destroyed while the dialog runs, and
    // takes its child dialog with it.
    QPointer<FormatDialog> dialog = new FormatDialog(keep->supportedFormats(), keep->format(), this);
    const int answer = dialog->exec();
    if (!alive) return false;
    mImpl->inDialog = false;
    if (!dialog) return false;
    const SourceFormat chosen = dialog->selectedFormat();
    delete dialog.data();
    if (!mImpl->camera) return false;
    const bool accepted = answer == QDialog::Accepted && mImpl->applyVideoFormat(chosen);
    core::CameraEngine::setPaused(*mImpl->camera, false);
    return accepted;
}

bool CaptureWindow::SetVideoFormat(const SourceFormat& format) {
    if (!mImpl->deviceFree() || !mImpl->driver->isOpen()) return false;
    // The format cannot change while the device streams.
    core::CameraEngine::setPaused(*mImpl->camera, true);
    const bool accepted = mImpl->applyVideoFormat(format);
    core::CameraEngine::setPaused(*mImpl->camera, false);
    return accepted;
}

std::optional<SourceFormat> CaptureWindow::VideoFormat() const {
    if (!mImpl->driver) return std::nullopt;
    return mImpl->format;
}

// The one step that changes the device's format, from the dialog or from
// code, and refreshes what the window shows. Only a combination the source
// lists, as the dialog offers them; the listed entry carries what the device
// sends, so the device keeps to it.
bool CaptureWindow::Impl::applyVideoFormat(const SourceFormat& chosen) {
    if (!camera || !driver) return false;
    std::optional<SourceFormat> offered;
    for (const SourceFormat& f : driver->supportedFormats()) {
        if (f.width != chosen.width || f.height != chosen.height || f.bitsPerPixel != chosen.bitsPerPixel) continue;
        const auto& choices = f.microSecPerFrameChoices;
        if (f.microSecPerFrame != chosen.microSecPerFrame &&
            std::find(choices.begin(), choices.end(), chosen.microSecPerFrame) == choices.end())
            continue;
        offered = f;
        offered->microSecPerFrame = chosen.microSecPerFrame;
        break;
    }
    if (!offered) return false;
    const bool ok = core::CameraEngine::setFormat(*camera, *offered);
    const SourceFormat before = format;
    setFormat(core::CameraEngine::sourceFormat(*camera));
    if (format.width != before.width || format.height != before.height || format.bitsPerPixel != before.bitsPerPixel)
        shown = {};
    q->update();
    return ok;
}

bool CaptureWindow::DlgVideoSource() {
    if (!mImpl->deviceFree()) return false;
    const std::shared_ptr<Source> keep = mImpl->driver;
    std::vector<SourceControl> controls = keep->controls();
    if (controls.empty()) return false;
    // The dialog talks to the device: nothing else reads it meanwhile.
    core::CameraEngine::setPaused(*mImpl->camera, true);
    mImpl->inDialog = true;
    QPointer<CaptureWindow> alive(this);
    const QString title =
        keep->kind() == SourceKind::TestPattern ? QStringLiteral("Video Source") : QString::fromStdString(keep->name());
    QPointer<SourceDialog> dialog = new SourceDialog(
        title, std::move(controls),
        [keep](const std::string& id, int64_t value) { return keep->isOpen() && keep->setControl(id, value); }, this);
    const int answer = dialog->exec();
    if (!alive) return false;
    mImpl->inDialog = false;
    if (!dialog) return false;
    delete dialog.data();
    if (mImpl->camera) core::CameraEngine::setPaused(*mImpl->camera, false);
    return answer == QDialog::Accepted;
}

uint32_t CaptureWindow::GetVideoFormatSize() {
    if (!mImpl->driver || mImpl->format.width <= 0 || mImpl->format.height <= 0) return 0;
    return uint32_t(sizeof(tyr::BITMAPINFOHEADER) + mImpl->format.palette.size() * sizeof(tyr::RGBQUAD));
}

uint32_t CaptureWindow::GetVideoFormat(uint8_t* buffer, uint32_t size) {
    const uint32_t total = GetVideoFormatSize();
    if (!buffer || total == 0) return 0;
    std::vector<uint8_t> bytes(total);
    const tyr::BITMAPINFOHEADER header = mImpl->format.header();
    std::memcpy(bytes.data(), &header, sizeof header);
    if (!mImpl->format.palette.empty())
        std::memcpy(bytes.data() + sizeof header, mImpl->format.palette.data(),
                    mImpl->format.palette.size() * sizeof(tyr::RGBQUAD));
    const uint32_t n = std::min(size, total);
    std::memcpy(buffer, bytes.data(), n);
    return n;
}

namespace {
uint32_t previewInterval(uint32_t milliseconds) {
    return uint32_t(std::min<uint64_t>(uint64_t(milliseconds) * 1000, UINT32_MAX));
}
} // namespace

bool CaptureWindow::SetPreview(bool on) {
    if (!mImpl->driver) return false;
    mImpl->preview = on;
    core::CameraEngine::setPreview(*mImpl->camera, on, previewInterval(mImpl->previewRateMs));
    return true;
}

bool CaptureWindow::SetPreviewRate(uint32_t milliseconds) {
    if (!mImpl->driver) return false;
    mImpl->previewRateMs = std::max<uint32_t>(milliseconds, 1);
    core::CameraEngine::setPreview(*mImpl->camera, mImpl->preview, previewInterval(mImpl->previewRateMs));
    return true;
}

bool CaptureWindow::GetStatus(CAPSTATUS& status, uint32_t size) {
    if (!mImpl->driver || size == 0) return false;
    CAPSTATUS s{};
    s.uiImageWidth = uint32_t(std::max(mImpl->format.width, 0));
    s.uiImageHeight = uint32_t(std::max(mImpl->format.height, 0));
    s.fLiveWindow = toCapBool(mImpl->preview);
    s.fOverlayWindow = CapFalse;
    s.fScale = CapFalse;
    s.fUsingDefaultPalette = CapFalse;
    s.fAudioHardware = CapFalse;
    std::error_code error;
    const std::string file = mImpl->currentCaptureFile();
    s.fCapFileExists = toCapBool(std::filesystem::is_regular_file(file, error) &&
                                 std::filesystem::file_size(file, error) > 0 && !error);
    const core::CameraEngine::Progress progress = core::CameraEngine::progress(*mImpl->camera);
    s.dwCurrentVideoFrame = progress.frames;
    s.dwCurrentVideoFramesDropped = progress.dropped;
    s.dwCurrentTimeElapsedMS = progress.elapsedMs;
    s.fCapturingNow = toCapBool(mImpl->capturing);
    std::memcpy(&status, &s, std::min<std::size_t>(size, sizeof s));
    return true;
}

// The camera takes the running stream's next frame, or reads one from the
// device; this thread keeps handling its events meanwhile and hands the frame
// on when it has come.
bool CaptureWindow::GrabFrame() {
    if (!mImpl->driver || mImpl->inDialog || mImpl->grabbing) return false;
    Impl::Grab grab;
    mImpl->grab = &grab;
    if (!core::CameraEngine::grab(*mImpl->camera)) {
        mImpl->grab = nullptr;
        return false;
    }
    mImpl->grabbing = true;
    QPointer<CaptureWindow> alive(this);
    if (!grab.done) {
        QEventLoop loop;
        grab.loop = &loop;
        loop.exec();
        grab.loop = nullptr;
    }
    // A window destroyed meanwhile has ended the grab already.
    if (!alive) return false;
    mImpl->grab = nullptr;
    mImpl->grabbing = false;
    if (!grab.frame) return false;
    const auto& bytes = *grab.frame->bytes;
    mImpl->show(grab.frame->bytes);
    mImpl->callBack(mImpl->frameCallback, bytes.data(), bytes.size(), grab.frame->bytesUsed,
                    grab.frame->timeCapturedMs);
    return true;
}

bool CaptureWindow::Sequence() { return mImpl->startSequence(true); }

bool CaptureWindow::SequenceNoFile() { return mImpl->startSequence(false); }

bool CaptureWindow::Impl::startSequence(bool toFile) {
    sequenceStarted = false;
    if (!deviceFree()) return false;
    const CAPTUREPARMS setup = parms;
    const std::string path = toFile ? currentCaptureFile() : std::string();

    if (setup.fMakeUserHitOKToCapture) {
        const QString text = toFile ? CaptureWindow::tr("Select OK to start capture of video sequence to\n%1.")
                                          .arg(QString::fromLocal8Bit(path.c_str()))
                                    : CaptureWindow::tr("Select OK to start capture of video sequence.");
        // On the heap: the window may be destroyed while the prompt runs, and
        // takes its child prompt with it.
        QPointer<QMessageBox> box =
            new QMessageBox(QMessageBox::Information, q->windowTitle(), text, QMessageBox::Ok | QMessageBox::Cancel, q);
        box->setDefaultButton(QMessageBox::Ok);
        QPointer<CaptureWindow> alive(q);
        inDialog = true;
        const int answer = box->exec();
        if (!alive) return false;
        delete box.data();
        inDialog = false;
        if (answer != QMessageBox::Ok || !driver) return false;
    }

    if (format.imageBytes() == 0) return false;
    uint32_t interval = setup.dwRequestMicroSecPerFrame;
    if (interval == 0) // as fast as the device delivers
        interval = format.microSecPerFrame ? format.microSecPerFrame : 66667;

    Camera::StreamOptions options;
    options.fileName = path;
    options.codec = codec;
    options.microSecPerFrame = interval;
    options.timeLimitSeconds = setup.wTimeLimit;
    // The service's limit on dropped frames: beyond it the capture is an error.
    options.maxPercentDropped = setup.wPercentDropForError;
    if (toFile) {
        core::Recorder::Options recording;
        recording.width = format.width;
        recording.height = format.height;
        recording.bitsPerPixel = format.bitsPerPixel;
        recording.palette = format.palette;
        recording.microSecPerFrame = interval;
        recording.codec = codec;
        if (const std::string problem = core::Recorder::codecProblem(path, recording); !problem.empty()) {
            // The host's choice of codec cannot be recorded: the end event tells it why.
            CaptureEnd end;
            end.reason = CaptureEndReason::WriteError;
            end.fileName = path;
            end.errorText = problem;
            if (const CaptureEndCallback tell = endCallback) tell(q, end);
            return false;
        }
    }
    if (!core::CameraEngine::start(*camera, options, setup.fLimitEnabled != 0)) return false;

    const uint64_t gen = ++generation;
    QPointer<CaptureWindow> window(q);
    auto thisOutcome = std::make_shared<Outcome>();
    outcome = thisOutcome;
    capturing = true;
    abortWatcher = std::make_unique<AbortWatcher>(setup, [window, gen](CaptureEndReason why) {
        if (window && window->mImpl->generation == gen && window->mImpl->capturing && window->mImpl->camera)
            core::CameraEngine::end(*window->mImpl->camera, why);
    });
    qApp->installEventFilter(abortWatcher.get());
    sequenceStarted = true;

    if (setup.fYield) return true;

    // Without yielding, the request lasts as long as the capture; the event loop
    // keeps running so that frames, abort keys and clicks get through.
    QEventLoop loop;
    waitLoop = &loop;
    if (!thisOutcome->finished) loop.exec();
    if (!window) return false; // the window was closed under the capture
    if (window->mImpl->waitLoop == &loop) window->mImpl->waitLoop = nullptr;
    return thisOutcome->ok;
}

// The camera has completed the capture's file.
void CaptureWindow::Impl::captureEnded(const CaptureEnd& end) {
    if (!capturing) return;
    if (abortWatcher) {
        qApp->removeEventFilter(abortWatcher.get());
        // The watcher may be the caller (an abort key); it goes once its filter has returned.
        abortWatcher.release()->deleteLater();
    }
    capturing = false;
    ++generation;
    if (outcome) {
        outcome->finished = true;
        outcome->ok = end.succeeded();
        outcome.reset();
    }
    if (waitLoop) {
        waitLoop->quit();
        waitLoop = nullptr;
    }
    // Last: the host may do anything here, even destroy the window.
    if (const CaptureEndCallback tell = endCallback) tell(q, end);
}

bool CaptureWindow::SetSequenceSetup(const CAPTUREPARMS& parms, uint32_t size) {
    if (size < sizeof(CAPTUREPARMS)) return false;
    mImpl->parms = parms;
    // Fields that have no meaning here are kept as given but never acted on.
    return true;
}

bool CaptureWindow::GetSequenceSetup(CAPTUREPARMS& parms, uint32_t size) {
    if (size == 0) return false;
    std::memcpy(&parms, &mImpl->parms, std::min<std::size_t>(size, sizeof(CAPTUREPARMS)));
    return true;
}

bool CaptureWindow::Abort() {
    if (!mImpl->capturing || !mImpl->camera) return false;
    core::CameraEngine::end(*mImpl->camera, CaptureEndReason::StopCapture);
    return true;
}

void CaptureWindow::SetCaptureCodec(VideoCodec codec) { mImpl->codec = codec; }

VideoCodec CaptureWindow::CaptureCodec() const { return mImpl->codec; }

void CaptureWindow::SetCallbackCaptureEnd(CaptureEndCallback callback) { mImpl->endCallback = std::move(callback); }

bool CaptureWindow::LastSequenceStarted() const { return mImpl->sequenceStarted; }

bool CaptureWindow::Capturing() const { return mImpl->capturing; }

std::chrono::steady_clock::time_point CaptureWindow::StreamFrameReadAt() const { return mImpl->streamFrameReadAt; }

void CaptureWindow::SetClock(std::shared_ptr<Clock> clock) { mImpl->clock = std::move(clock); }

std::string CaptureWindow::defaultCaptureFile() {
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QFileInfo folder(videos);
    QString dir = (!videos.isEmpty() && folder.isDir() && folder.isWritable()) ? videos : QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("capture.avi")).toLocal8Bit().toStdString();
}

} // namespace tyrCamControls::service
