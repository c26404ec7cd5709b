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
#include <QPainter>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "capture/FormatDialog.h"
#include "capture/SourceDialog.h"
#include "capture/core/Recorder.h"
#include "capture/service/CaptureRequests.h"
#include "capture/service/StreamingCapture.h"
#include "capture/sources/DriverSlots.h"

namespace tyrCamControls::service {

namespace {

constexpr uint32_t kVhdrDone = 0x1;
constexpr uint32_t kVhdrKeyFrame = 0x8;
constexpr uint32_t kDefaultPreviewRateMs = 66;
// A device that has just started streaming may take a while for its first frame.
constexpr std::chrono::milliseconds kGrabDeadline{3000};
// How long a grab's reader waits at a time, so that it notices at once when
// the window goes away.
constexpr std::chrono::milliseconds kGrabSlice{50};
// How often the user-interface thread looks whether a grab has its frame.
constexpr int kGrabPollMs = 2;
// A device left streaming after a grab is stopped once it has been idle this long.
constexpr int kIdleStreamMs = 2000;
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

// The DIB frame as a picture: rows turned top-down, 24 bits kept as BGR,
// 8 bits with the format's colour table (grey when it has none).
QImage dibToImage(const uint8_t* data, std::size_t bytes, const SourceFormat& format) {
    const int width = format.width;
    const int height = format.height;
    if (!data || width <= 0 || height <= 0 || bytes < format.imageBytes()) return {};
    const std::size_t rowBytes = std::size_t(format.rowBytes());
    QImage image;
    std::size_t copyBytes = 0;
    switch (format.bitsPerPixel) {
    case 8: {
        image = QImage(width, height, QImage::Format_Indexed8);
        QList<QRgb> table(256);
        for (int i = 0; i < 256; ++i) {
            const std::size_t n = format.palette.size();
            table[i] = n ? qRgb(format.palette[std::size_t(i) % n].rgbRed, format.palette[std::size_t(i) % n].rgbGreen,
                                format.palette[std::size_t(i) % n].rgbBlue)
                         : qRgb(i, i, i);
        }
        image.setColorTable(table);
        copyBytes = std::size_t(width);
        break;
    }
    case 24:
        image = QImage(width, height, QImage::Format_BGR888);
        copyBytes = std::size_t(width) * 3;
        break;
    case 32:
        image = QImage(width, height, QImage::Format_RGB32);
        copyBytes = std::size_t(width) * 4;
        break;
    default: return {};
    }
    if (image.isNull()) return {};
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), data + std::size_t(height - 1 - y) * rowBytes, copyBytes);
    return image;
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

// What the capture worker hands to the user-interface thread: the newest
// frame and the end notices, tagged with the capture they belong to. Frames
// are not queued: a frame the receiver has not taken when the next one comes
// is replaced and counted as skipped, so a slow receiver sees the newest frame
// and never holds the capture (or the file) back. While the receiver runs, it
// is not called again from an event loop of its own (a modal window in a
// handler): the frame it holds stays valid, and the newest one waits for it.
// The items travel under our own lock, and the queued call posted for them only
// wakes the user-interface thread and carries nothing of ours, so thread
// checkers see the hand-over.
class StreamInbox : public QObject {
    Q_OBJECT
public:
    struct Item {
        uint64_t generation = 0;
        std::shared_ptr<StreamingCapture::Frame> frame; // null for the end notice
        StreamingCapture::EndReason reason = StreamingCapture::EndReason::Running;
    };
    using Receiver = std::function<void(Item)>;

    explicit StreamInbox(Receiver receiver) : mReceiver(std::move(receiver)) {}

    // Worker thread.
    void post(Item item) {
        bool wake = false;
        {
            std::lock_guard lock(mMutex);
            if (item.frame) {
                if (mLatest.frame && mLatest.generation == item.generation) ++mSkipped;
                mLatest = std::move(item);
            } else {
                mEnds.push_back(std::move(item));
            }
            wake = !mWakePosted;
            mWakePosted = true;
        }
        if (wake) QMetaObject::invokeMethod(this, "takeAll", Qt::QueuedConnection);
    }

    // Frames of the capture `generation` that were replaced before the receiver
    // took them.
    uint64_t skipped() const {
        std::lock_guard lock(mMutex);
        return mSkipped;
    }
    void resetSkipped() {
        std::lock_guard lock(mMutex);
        mSkipped = 0;
    }

private:
    // User-interface thread. The receiver may delete the window, and this
    // inbox with it: nothing here is touched after that.
    Q_INVOKABLE void takeAll() {
        QPointer<StreamInbox> alive(this);
        for (;;) {
            Item item;
            {
                std::lock_guard lock(mMutex);
                if (!mEnds.empty()) {
                    // A frame offered before the end goes first.
                    if (mLatest.frame && mLatest.generation == mEnds.front().generation && !mReceiving) {
                        item = std::exchange(mLatest, Item{});
                    } else {
                        item = std::move(mEnds.front());
                        mEnds.pop_front();
                    }
                } else if (mLatest.frame && !mReceiving) {
                    item = std::exchange(mLatest, Item{});
                } else {
                    mWakePosted = false;
                    return;
                }
                if (item.frame) mReceiving = true;
            }
            const bool isFrame = item.frame != nullptr;
            mReceiver(std::move(item));
            if (!alive) return;
            if (isFrame) {
                std::lock_guard lock(mMutex);
                mReceiving = false;
            }
        }
    }

    Receiver mReceiver;
    mutable std::mutex mMutex;
    Item mLatest;
    std::deque<Item> mEnds;
    bool mWakePosted = false;
    bool mReceiving = false;
    uint64_t mSkipped = 0;
};

struct CaptureWindow::Impl {
    CaptureWindow* q;
    // Shared so that a source whose dialog is open outlives a window destroyed
    // under the dialog.
    std::shared_ptr<Source> driver;
    int deviceIndex = -1;
    SourceFormat format; // the source's format, read when it changes
    bool driverStreaming = false;
    bool inDialog = false;

    CaptureCallback frameCallback;
    CaptureCallback streamCallback;
    CaptureEndCallback endCallback;
    CAPTUREPARMS parms = defaultCaptureParms();
    std::string captureFile;

    bool preview = false;
    uint32_t previewRateMs = kDefaultPreviewRateMs;
    // Preview frames are read by a worker of their own, at the preview rate,
    // and shown as they come; it runs only while no capture, grab or dialog
    // needs the device.
    std::unique_ptr<StreamingCapture> previewStream;
    QImage shown;

    // The running (or last) streaming capture.
    struct Outcome {
        bool finished = false;
        bool ok = false;
    };
    // Declared before the capture so that it outlives the capture's worker.
    StreamInbox inbox{[this](StreamInbox::Item item) { receive(std::move(item)); }};
    bool sequenceStarted = false;
    std::string captureFileInUse;
    std::unique_ptr<StreamingCapture> capture;
    std::unique_ptr<core::Recorder> writer;
    VideoCodec codec = VideoCodec::Raw;
    std::unique_ptr<AbortWatcher> abortWatcher;
    std::shared_ptr<Outcome> outcome;
    QEventLoop* waitLoop = nullptr;
    bool capturing = false;
    uint64_t generation = 0;
    uint32_t lastProcessed = 0;
    uint32_t lastDropped = 0;
    uint32_t lastElapsedMs = 0;

    // A grab reads on a thread of its own while the user-interface thread
    // goes on with its events; the window waits for it before it closes the driver.
    struct GrabJob {
        SourceFrame result;
        std::atomic<bool> done{false};
        std::atomic<bool> cancel{false};
    };
    std::thread grabThread;
    std::shared_ptr<GrabJob> grabJob;
    bool grabbing = false;
    std::chrono::steady_clock::time_point streamFrameReadAt{};
    // Keeps the device streaming between grabs, and stops it once idle.
    QTimer idleStop;

    explicit Impl(CaptureWindow* owner) : q(owner) {
        idleStop.setSingleShot(true);
        idleStop.setInterval(kIdleStreamMs);
        QObject::connect(&idleStop, &QTimer::timeout, q, [this] {
            if (!preview && !capturing && !grabbing) stopStreaming();
        });
    }

    void endGrab() {
        if (!grabThread.joinable()) return;
        grabJob->cancel = true;
        grabThread.join();
    }

    bool grabFromStream(StreamingCapture* stream);
    bool grabOnThread();

    bool deviceFree() const { return driver && !capturing && !inDialog && !grabbing; }
    std::string currentCaptureFile() const { return captureFile.empty() ? defaultCaptureFile() : captureFile; }

    bool ensureStreaming() {
        if (!driverStreaming) driverStreaming = driver->startStreaming();
        return driverStreaming;
    }
    void stopStreaming() {
        if (driverStreaming && driver) driver->stopStreaming();
        driverStreaming = false;
    }

    void show(const uint8_t* data, std::size_t bytes) {
        QImage image = dibToImage(data, bytes, format);
        if (!image.isNull()) {
            shown = std::move(image);
            q->update();
        }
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

    void startPreviewStream() {
        if (!preview || previewStream || !driver || capturing || inDialog || grabbing) return;
        const std::size_t frameBytes = format.imageBytes();
        if (frameBytes == 0 || !ensureStreaming()) return;
        idleStop.stop();
        StreamingCapture::Settings settings;
        settings.microSecPerFrame = uint32_t(std::min<uint64_t>(uint64_t(previewRateMs) * 1000, UINT32_MAX));
        const uint64_t gen = ++generation;
        StreamInbox* const mailbox = &inbox;
        previewStream = std::make_unique<StreamingCapture>(
            *driver, settings, nullptr,
            [mailbox, gen](std::shared_ptr<StreamingCapture::Frame> frame) {
                mailbox->post({gen, std::move(frame), StreamingCapture::EndReason::Running});
            },
            [mailbox, gen](StreamingCapture::EndReason reason) {
                mailbox->post({gen, nullptr, reason});
            });
        previewStream->start();
    }

    // Gives the device back to the caller; frames still on their way are dropped.
    void stopPreviewStream() {
        if (!previewStream) return;
        previewStream->stop();
        previewStream.reset();
        ++generation;
    }

    void deliverPreviewFrame(const std::shared_ptr<StreamingCapture::Frame>& frame) {
        show(frame->bytes->data(), frame->bytes->size());
        callBack(frameCallback, frame->bytes->data(), frame->bytes->size(), frame->bytesUsed, 0);
    }

    bool startSequence(bool toFile);
    void receive(StreamInbox::Item item);
    void deliverStreamFrame(uint64_t forGeneration, const std::shared_ptr<StreamingCapture::Frame>& frame);
    void endCapture(CaptureEndReason reason);
    void disconnect();
};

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
}

void CaptureWindow::Place(int x, int y, int width, int height) {
    setGeometry(x, y, std::max(width, 0), std::max(height, 0));
}

void CaptureWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (!mImpl->shown.isNull()) painter.drawImage(0, 0, mImpl->shown);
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
    if (!driver->isOpen() && !driver->open()) return false;
    mImpl->disconnect();
    mImpl->driver = std::move(driver);
    mImpl->deviceIndex = deviceIndex;
    mImpl->format = mImpl->driver->format();
    mImpl->shown = QImage();
    update();
    return true;
}

void CaptureWindow::Impl::disconnect() {
    if (capturing) endCapture(CaptureEndReason::Closed);
    endGrab();
    idleStop.stop();
    stopPreviewStream();
    preview = false;
    stopStreaming();
    if (driver) driver->close();
    driver.reset();
    deviceIndex = -1;
    format = SourceFormat{};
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
    clipboard->setImage(mImpl->shown);
    return true;
}

bool CaptureWindow::DlgVideoFormat() {
    if (!mImpl->deviceFree() || mImpl->driver->supportedFormats().empty()) return false;
    // The format cannot change while the device streams.
    mImpl->stopPreviewStream();
    mImpl->stopStreaming();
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
    if (!mImpl->driver) return false;
    if (answer == QDialog::Accepted && SetVideoFormat(chosen)) return true;
    mImpl->startPreviewStream();
    return false;
}

bool CaptureWindow::SetVideoFormat(const SourceFormat& format) {
    if (!mImpl->deviceFree() || !mImpl->driver->isOpen()) return false;
    const std::shared_ptr<Source> keep = mImpl->driver;
    // Only a combination the source lists, as the dialog offers them; the
    // listed entry carries what the device sends, so the device keeps to it.
    std::optional<SourceFormat> offered;
    for (const SourceFormat& f : keep->supportedFormats()) {
        if (f.width != format.width || f.height != format.height || f.bitsPerPixel != format.bitsPerPixel) continue;
        const auto& choices = f.microSecPerFrameChoices;
        if (f.microSecPerFrame != format.microSecPerFrame &&
            std::find(choices.begin(), choices.end(), format.microSecPerFrame) == choices.end())
            continue;
        offered = f;
        offered->microSecPerFrame = format.microSecPerFrame;
        break;
    }
    if (!offered) return false;
    // The format cannot change while the device streams.
    mImpl->stopPreviewStream();
    mImpl->stopStreaming();
    const bool accepted = keep->setFormat(*offered);
    const SourceFormat before = mImpl->format;
    mImpl->format = keep->format();
    if (mImpl->format.width != before.width || mImpl->format.height != before.height ||
        mImpl->format.bitsPerPixel != before.bitsPerPixel)
        mImpl->shown = QImage();
    update();
    mImpl->startPreviewStream();
    return accepted;
}

std::optional<SourceFormat> CaptureWindow::VideoFormat() const {
    if (!mImpl->driver) return std::nullopt;
    return mImpl->format;
}

bool CaptureWindow::DlgVideoSource() {
    if (!mImpl->deviceFree()) return false;
    const std::shared_ptr<Source> keep = mImpl->driver;
    std::vector<SourceControl> controls = keep->controls();
    if (controls.empty()) return false;
    // The dialog talks to the device: nothing else reads it meanwhile.
    mImpl->stopPreviewStream();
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
    mImpl->startPreviewStream();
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

bool CaptureWindow::SetPreview(bool on) {
    if (!mImpl->driver) return false;
    mImpl->preview = on;
    if (on) {
        mImpl->startPreviewStream();
    } else {
        mImpl->stopPreviewStream();
        // A grab under way still reads the device; the idle stop follows it.
        if (!mImpl->capturing && !mImpl->grabbing) mImpl->stopStreaming();
    }
    return true;
}

bool CaptureWindow::SetPreviewRate(uint32_t milliseconds) {
    if (!mImpl->driver) return false;
    mImpl->previewRateMs = std::max<uint32_t>(milliseconds, 1);
    if (mImpl->previewStream) {
        mImpl->stopPreviewStream();
        mImpl->startPreviewStream();
    }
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
    if (mImpl->capture) {
        s.dwCurrentVideoFrame = mImpl->capture->framesProcessed();
        s.dwCurrentVideoFramesDropped =
            mImpl->capture->framesDropped() + (mImpl->writer ? uint32_t(mImpl->writer->framesDropped()) : 0);
        s.dwCurrentTimeElapsedMS = mImpl->capture->elapsedMs();
    } else {
        s.dwCurrentVideoFrame = mImpl->lastProcessed;
        s.dwCurrentVideoFramesDropped = mImpl->lastDropped;
        s.dwCurrentTimeElapsedMS = mImpl->lastElapsedMs;
    }
    s.fCapturingNow = toCapBool(mImpl->capturing);
    std::memcpy(&status, &s, std::min<std::size_t>(size, sizeof s));
    return true;
}

bool CaptureWindow::GrabFrame() {
    if (mImpl->capturing && !mImpl->inDialog && !mImpl->grabbing) return mImpl->grabFromStream(mImpl->capture.get());
    if (mImpl->previewStream && !mImpl->inDialog && !mImpl->grabbing)
        return mImpl->grabFromStream(mImpl->previewStream.get());
    if (!mImpl->deviceFree()) return false;
    return mImpl->grabOnThread();
}

// A running capture owns the device: the grab takes the capture's next frame.
bool CaptureWindow::Impl::grabFromStream(StreamingCapture* stream) {
    const std::shared_ptr<StreamingCapture::Frame> before = stream->latest();
    std::shared_ptr<StreamingCapture::Frame> frame;
    const uint64_t forGeneration = generation;
    QPointer<CaptureWindow> alive(q);
    QEventLoop loop;
    QTimer poll;
    const auto deadline = std::chrono::steady_clock::now() + kGrabDeadline;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!alive || generation != forGeneration) return loop.quit();
        frame = stream->latest();
        if ((frame && frame != before) || std::chrono::steady_clock::now() >= deadline) loop.quit();
    });
    grabbing = true;
    poll.start(kGrabPollMs);
    loop.exec();
    if (!alive) return false;
    grabbing = false;
    if (!frame || frame == before) return false;
    show(frame->bytes->data(), frame->bytes->size());
    callBack(frameCallback, frame->bytes->data(), frame->bytes->size(), frame->bytesUsed, frame->timeCapturedMs);
    return true;
}

// The device is read on a thread of its own; the user-interface thread keeps
// handling its events meanwhile and hands the frame on when it has come. The
// device stays streaming for the next grab until it has been idle a while.
bool CaptureWindow::Impl::grabOnThread() {
    idleStop.stop();
    auto job = std::make_shared<GrabJob>();
    if (format.imageBytes() == 0 || !ensureStreaming()) return false;
    driver->setMode(SourceMode::Live);
    driver->discardReady();
    grabJob = job;
    grabThread = std::thread([job, device = driver] {
        const auto end = std::chrono::steady_clock::now() + kGrabDeadline;
        do {
            job->result = device->read(kGrabSlice);
        } while ((job->result.status == SourceFrame::Status::Timeout ||
                  job->result.status == SourceFrame::Status::Interrupted) &&
                 !job->cancel && std::chrono::steady_clock::now() < end);
        job->done = true;
    });
    grabbing = true;
    QPointer<CaptureWindow> alive(q);
    if (!job->done) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (job->done) loop.quit();
        });
        poll.start(kGrabPollMs);
        loop.exec();
    }
    // A window destroyed meanwhile has joined the reader already.
    if (!alive) return false;
    grabThread.join();
    grabbing = false;
    const SourceFrame result = job->result;
    using Status = SourceFrame::Status;
    if (result.status == Status::DeviceLost || result.status == Status::Error || result.status == Status::EndOfStream)
        stopStreaming();
    if (!preview && driverStreaming) idleStop.start();
    if (result.status != Status::Ok || !result.bytes) return false;
    show(result.bytes->data(), result.bytes->size());
    callBack(frameCallback, result.bytes->data(), result.bytes->size(), result.bytes->size(), 0);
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

    const std::size_t frameBytes = format.imageBytes();
    if (frameBytes == 0) return false;
    uint32_t interval = setup.dwRequestMicroSecPerFrame;
    if (interval == 0) // as fast as the device delivers
        interval = format.microSecPerFrame ? format.microSecPerFrame : 66667;

    std::unique_ptr<core::Recorder> newWriter;
    if (toFile) {
        newWriter = std::make_unique<core::Recorder>();
        core::Recorder::Options options;
        options.width = format.width;
        options.height = format.height;
        options.bitsPerPixel = format.bitsPerPixel;
        options.palette = format.palette;
        options.microSecPerFrame = interval;
        options.codec = codec;
        if (const std::string problem = core::Recorder::codecProblem(path, options); !problem.empty()) {
            // The host's choice of codec cannot be recorded: the end event tells it why.
            CaptureEnd end;
            end.reason = CaptureEndReason::WriteError;
            end.fileName = path;
            end.errorText = problem;
            if (const CaptureEndCallback tell = endCallback) tell(q, end);
            return false;
        }
        if (!newWriter->open(path, options)) return false;
    }
    if (!ensureStreaming()) {
        if (newWriter) {
            newWriter->finish();
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        return false;
    }

    StreamingCapture::Settings settings;
    settings.microSecPerFrame = interval;
    settings.limitEnabled = setup.fLimitEnabled != 0;
    settings.timeLimitSeconds = setup.wTimeLimit;

    const uint64_t gen = ++generation;
    QPointer<CaptureWindow> window(q);
    // The worker never outlives the window: ending the capture joins it.
    StreamInbox* const mailbox = &inbox;
    auto onFrame = [mailbox, gen](std::shared_ptr<StreamingCapture::Frame> frame) {
        mailbox->post({gen, std::move(frame), StreamingCapture::EndReason::Running});
    };
    auto onEnd = [mailbox, gen](StreamingCapture::EndReason reason) { mailbox->post({gen, nullptr, reason}); };

    // The capture reads the device from here on, every frame in order;
    // preview shows its frames.
    stopPreviewStream();
    writer = std::move(newWriter);
    capture = std::make_unique<StreamingCapture>(*driver, settings, writer.get(), onFrame, onEnd);
    auto thisOutcome = std::make_shared<Outcome>();
    outcome = thisOutcome;
    capturing = true;
    lastProcessed = lastDropped = lastElapsedMs = 0;
    abortWatcher = std::make_unique<AbortWatcher>(setup, [window, gen](CaptureEndReason why) {
        if (window && window->mImpl->generation == gen && window->mImpl->capturing) window->mImpl->endCapture(why);
    });
    qApp->installEventFilter(abortWatcher.get());
    inbox.resetSkipped();
    captureFileInUse = path;
    sequenceStarted = true;
    capture->start();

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

void CaptureWindow::Impl::receive(StreamInbox::Item item) {
    if (item.generation == generation && previewStream) {
        if (item.frame) {
            deliverPreviewFrame(item.frame);
        } else {
            // The device failed under the preview.
            stopPreviewStream();
            stopStreaming();
        }
        return;
    }
    if (item.frame) {
        deliverStreamFrame(item.generation, item.frame);
        return;
    }
    if (item.generation != generation || !capturing) return;
    switch (item.reason) {
    case StreamingCapture::EndReason::TimeLimit: endCapture(CaptureEndReason::TimeLimit); break;
    case StreamingCapture::EndReason::DeviceLost: endCapture(CaptureEndReason::DeviceLost); break;
    case StreamingCapture::EndReason::DeviceError: endCapture(CaptureEndReason::DeviceError); break;
    case StreamingCapture::EndReason::EndOfSource: endCapture(CaptureEndReason::EndOfSource); break;
    default: endCapture(CaptureEndReason::StopCapture); break;
    }
}

void CaptureWindow::Impl::deliverStreamFrame(uint64_t forGeneration,
                                             const std::shared_ptr<StreamingCapture::Frame>& frame) {
    const bool current = forGeneration == generation && capturing && capture;
    if (!current) return; // an aborted capture hands out nothing more
    if (preview) show(frame->bytes->data(), frame->bytes->size());
    streamFrameReadAt = frame->readAt;
    callBack(streamCallback, frame->bytes->data(), frame->bytes->size(), frame->bytesUsed, frame->timeCapturedMs);
}

void CaptureWindow::Impl::endCapture(CaptureEndReason reason) {
    if (!capture) return;
    capture->stop();
    // What the worker met first (a time limit, a lost device) is why it ended.
    switch (capture->endReason()) {
    case StreamingCapture::EndReason::TimeLimit: reason = CaptureEndReason::TimeLimit; break;
    case StreamingCapture::EndReason::DeviceLost: reason = CaptureEndReason::DeviceLost; break;
    case StreamingCapture::EndReason::DeviceError: reason = CaptureEndReason::DeviceError; break;
    case StreamingCapture::EndReason::EndOfSource: reason = CaptureEndReason::EndOfSource; break;
    default: break;
    }
    lastProcessed = capture->framesProcessed();
    lastDropped = capture->framesDropped();
    lastElapsedMs = capture->elapsedMs();

    CaptureEnd end;
    end.reason = reason;
    end.fileName = captureFileInUse;
    if (writer) {
        const bool written = writer->finish();
        lastDropped += uint32_t(writer->framesDropped());
        end.framesWritten = int64_t(writer->framesWritten());
        if (!written && end.succeeded()) {
            end.reason = writer->diskFull() ? CaptureEndReason::DiskFull : CaptureEndReason::WriteError;
            end.errorText = writer->errorText();
        }
        writer.reset();
    }
    end.framesCaptured = lastProcessed;
    end.framesDropped = lastDropped;
    end.framesSkippedByHost = int64_t(inbox.skipped());
    end.interruptions = int64_t(capture->interruptions());
    // The service's limit on dropped frames: beyond it the capture is an error.
    const uint64_t limit = parms.wPercentDropForError;
    if (end.succeeded() && lastProcessed > 0 && uint64_t(lastDropped) * 100 > uint64_t(lastProcessed) * limit)
        end.reason = CaptureEndReason::DropLimit;

    if (abortWatcher) {
        qApp->removeEventFilter(abortWatcher.get());
        // The watcher may be the caller (an abort key); it goes once its filter has returned.
        abortWatcher.release()->deleteLater();
    }
    capture.reset();
    if (driver) driver->setMode(SourceMode::Live);
    capturing = false;
    ++generation; // frames still waiting for the receiver are dropped
    if (!preview) stopStreaming();
    if (reason == CaptureEndReason::DeviceLost || reason == CaptureEndReason::DeviceError)
        stopStreaming();
    else
        startPreviewStream();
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
    if (!mImpl->capturing) return false;
    mImpl->endCapture(CaptureEndReason::StopCapture);
    return true;
}

void CaptureWindow::SetCaptureCodec(VideoCodec codec) { mImpl->codec = codec; }

VideoCodec CaptureWindow::CaptureCodec() const { return mImpl->codec; }

void CaptureWindow::SetCallbackCaptureEnd(CaptureEndCallback callback) { mImpl->endCallback = std::move(callback); }

bool CaptureWindow::LastSequenceStarted() const { return mImpl->sequenceStarted; }

bool CaptureWindow::Capturing() const { return mImpl->capturing; }

std::chrono::steady_clock::time_point CaptureWindow::StreamFrameReadAt() const { return mImpl->streamFrameReadAt; }

std::string CaptureWindow::defaultCaptureFile() {
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QFileInfo folder(videos);
    QString dir = (!videos.isEmpty() && folder.isDir() && folder.isWritable()) ? videos : QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("capture.avi")).toLocal8Bit().toStdString();
}

} // namespace tyrCamControls::service

#include "CaptureWindow.moc"
