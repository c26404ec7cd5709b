/*
 * Tests CaptureWindow, a Qt widget that answers capture-driver requests: connecting a device,
 * reading its caps, format and status, sequence settings, grabs and preview that run a frame
 * callback, and copying the shown frame. Most tests connect a ScriptedSource through DriverConnect
 * with an owned driver and keep a raw pointer to script its names, dialogs and painted pixels;
 * others use built-in slots through DriverConnect(index). Output buffers are first filled with
 * marker bytes, so the tests can see exactly which bytes a call wrote. Frames arrive bottom row
 * first, and the display and clipboard checks confirm that the widget shows them upright.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <thread>

#include "ScriptedSource.h"
#include "capture/service/CaptureWindow.h"
#include "capture/sources/DriverSlots.h"

using namespace captureTest;

namespace {

class CaptureWindowTest : public ::testing::Test {
protected:
    // The window gets parent as its Qt parent, so destroying parent at teardown also deletes the
    // window.
    void SetUp() override {
        ensureApp();
        parent = std::make_unique<QWidget>();
        parent->resize(400, 300);
        window = new CaptureWindow(QStringLiteral("tyr camora"), parent.get(), 0);
    }

    // Passes ownership of a new scripted driver to the window but returns the raw pointer, so the
    // test can still change the driver; nullptr means the connect was refused.
    ScriptedSource* connect(SourceFormat format, int index = 3) {
        auto driver = std::make_unique<ScriptedSource>(std::move(format));
        ScriptedSource* raw = driver.get();
        if (!window->DriverConnect(std::move(driver), index)) return nullptr;
        return raw;
    }

    std::unique_ptr<QWidget> parent;
    CaptureWindow* window = nullptr; // owned by parent
};

// These sizes and offsets fix the structs' byte layout, which callers copy as raw bytes; a
// reordered or repacked field would change them.
TEST(CaptureStructures, HaveThePublishedSizes) {
    EXPECT_EQ(sizeof(CAPDRIVERCAPS), 44u);
    EXPECT_EQ(sizeof(CAPTUREPARMS), 96u);
    EXPECT_EQ(sizeof(CAPSTATUS), 76u);
    EXPECT_EQ(offsetof(CAPTUREPARMS, vKeyAbort), 40u);
    EXPECT_EQ(offsetof(CAPTUREPARMS, AVStreamMaster), 92u);
    EXPECT_EQ(offsetof(CAPSTATUS, dwCurrentVideoFrame), 40u);
    EXPECT_EQ(offsetof(CAPSTATUS, fCapturingNow), 60u);
}

TEST_F(CaptureWindowTest, IsAVisibleChildAtTheOriginWithItsCaption) {
    EXPECT_EQ(window->parentWidget(), parent.get());
    // Before any Place call the window sits at the origin at 160 by 120.
    EXPECT_EQ(window->geometry(), QRect(0, 0, 160, 120));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("tyr camora"));
    EXPECT_FALSE(window->isHidden());
    window->Place(0, 0, 320, 240);
    EXPECT_EQ(window->geometry(), QRect(0, 0, 320, 240));
}

TEST_F(CaptureWindowTest, RequestsThatNeedADriverFailWithoutOne) {
    // Filled with blanks so that a failing call that wrote text would show up below.
    std::vector<char> text(80, ' ');
    CAPDRIVERCAPS caps{};
    CAPSTATUS status{};
    // 1064 bytes is the largest format: a 40-byte header plus 256 four-byte colour entries.
    uint8_t format[1064];
    const std::pair<const char*, std::function<bool()>> requests[] = {
        {"DriverDisconnect", [&] { return window->DriverDisconnect(); }},
        {"DriverGetName", [&] { return window->DriverGetName(text); }},
        {"DriverGetVersion", [&] { return window->DriverGetVersion(text); }},
        {"DriverGetCaps", [&] { return window->DriverGetCaps(caps); }},
        {"EditCopy", [&] { return window->EditCopy(); }},
        {"DlgVideoFormat", [&] { return window->DlgVideoFormat(); }},
        {"DlgVideoSource", [&] { return window->DlgVideoSource(); }},
        {"GetVideoFormatSize", [&] { return window->GetVideoFormatSize() != 0; }},
        {"GetVideoFormat", [&] { return window->GetVideoFormat(format, sizeof format) != 0; }},
        {"SetPreview", [&] { return window->SetPreview(true); }},
        {"SetPreviewRate", [&] { return window->SetPreviewRate(66); }},
        {"GetStatus", [&] { return window->GetStatus(status); }},
        {"GrabFrame", [&] { return window->GrabFrame(); }},
        {"Sequence", [&] { return window->Sequence(); }},
        {"SequenceNoFile", [&] { return window->SequenceNoFile(); }},
        {"Abort", [&] { return window->Abort(); }},
    };
    // Every request in the table must fail while no driver is connected.
    for (const auto& [name, request] : requests) EXPECT_FALSE(request()) << name;
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; }));

    // Settings of the service itself need no device.
    CAPTUREPARMS parms{};
    EXPECT_TRUE(window->GetSequenceSetup(parms));
    EXPECT_TRUE(window->SetSequenceSetup(parms));
    EXPECT_TRUE(window->SetCallbackFrame([](CaptureWindow*, const VIDEOHDR&) { return 0; }));
    EXPECT_TRUE(window->SetCallbackFrame({}));
    EXPECT_TRUE(window->SetCallbackVideoStream({}));
    EXPECT_TRUE(window->FileSetCaptureFile("/tmp/some.avi"));
    // An empty capture file name is refused, even though no device is involved.
    EXPECT_FALSE(window->FileSetCaptureFile(""));
}

TEST_F(CaptureWindowTest, ConnectRefusesSlotsWithoutADriver) {
    int empty = -1;
    // Finds the first slot whose create returns nothing, if any, and adds it to the slots that
    // must be refused.
    for (int i = 0; i < tyrCamControls::sources::DriverSlots::kSlotCount && empty < 0; ++i)
        if (!tyrCamControls::sources::DriverSlots::create(i)) empty = i;
    // -1, 10 and 15 are indices that must never connect.
    std::vector<int> refused{-1, 10, 15};
    if (empty >= 0) refused.push_back(empty);
    for (int index : refused) EXPECT_FALSE(window->DriverConnect(index)) << index;
    CAPSTATUS status{};
    EXPECT_FALSE(window->GetStatus(status));
    // A null driver is refused whatever the index.
    EXPECT_FALSE(window->DriverConnect(nullptr, 0));

    // Slot 0 always holds a device: a camera or the built-in test pattern.
    ASSERT_TRUE(window->DriverConnect(0));
    ASSERT_TRUE(window->GetStatus(status));
    EXPECT_GT(status.uiImageWidth, 0u);
    EXPECT_GT(status.uiImageHeight, 0u);
    EXPECT_TRUE(window->DriverDisconnect());
    // A second disconnect fails, since nothing is connected any more.
    EXPECT_FALSE(window->DriverDisconnect());
}

TEST_F(CaptureWindowTest, DriverTextsAreTerminatedAndTouchNothingElse) {
    ScriptedSource* driver = connect(makeFormat(160, 120, 24));
    ASSERT_TRUE(driver);
    // Cases: text that fits, 79 characters filling an 80-byte buffer with the terminator, 100
    // characters cut to 79, a one-byte buffer that holds only the terminator, and empty text.
    struct Case {
        std::string text;
        std::size_t buffer;
        std::string expected;
    } cases[] = {
        {"Scripted test camera", 80, "Scripted test camera"},
        {std::string(79, 'n'), 80, std::string(79, 'n')},
        {std::string(100, 'n'), 80, std::string(79, 'n')},
        {"abc", 1, ""},
        {"", 40, ""},
    };
    for (const Case& c : cases) {
        driver->nameText = c.text;
        driver->versionText = c.text;
        // Name and version follow the same copy rule, so each case runs through both.
        for (bool name : {true, false}) {
            std::vector<char> buffer(c.buffer, ' ');
            ASSERT_TRUE(name ? window->DriverGetName(buffer) : window->DriverGetVersion(buffer));
            EXPECT_EQ(std::string(buffer.data()), c.expected);
            // The caller's blanks after the terminator stay blanks.
            for (std::size_t i = c.expected.size() + 1; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], ' ') << i;
        }
    }
    std::vector<char> none;
    // An empty buffer has no room even for the terminator, so the call fails.
    EXPECT_FALSE(window->DriverGetName(none));
}

TEST_F(CaptureWindowTest, CapsWriteTrueAsAllBitsSet) {
    ScriptedSource* driver = connect(makeFormat(160, 120, 24), 7);
    ASSERT_TRUE(driver);
    driver->formatDialog = true;
    driver->sourceDialog = false;
    CAPDRIVERCAPS caps;
    // The 0x5A fill marks every byte the call did not write.
    std::memset(&caps, 0x5A, sizeof caps);
    ASSERT_TRUE(window->DriverGetCaps(caps));
    EXPECT_EQ(caps.wDeviceIndex, 7u);
    // Boolean fields read -1 for true, with all bits set, and 0 for false; the scripted driver
    // offers the format dialog but not the source dialog.
    EXPECT_EQ(caps.fHasDlgVideoFormat, -1);
    EXPECT_EQ(caps.fHasDlgVideoSource, 0);
    EXPECT_EQ(caps.fHasOverlay, 0);
    EXPECT_EQ(caps.fCaptureInitialized, -1);
    EXPECT_EQ(caps.hVideoIn, 0u);
    EXPECT_EQ(caps.hVideoExtOut, 0u);

    // A smaller size fills only that much.
    std::memset(&caps, 0x5A, sizeof caps);
    // With a size of 8 only the first two fields are written, so fHasDlgVideoSource keeps the fill
    // bytes 0x5A5A5A5A.
    ASSERT_TRUE(window->DriverGetCaps(caps, 8));
    EXPECT_EQ(caps.wDeviceIndex, 7u);
    EXPECT_EQ(caps.fHasOverlay, 0);
    EXPECT_EQ(caps.fHasDlgVideoSource, 0x5A5A5A5A);
}

TEST_F(CaptureWindowTest, VideoFormatIsTheHeaderAndColourTable) {
    struct Case {
        int bits;
        uint32_t size;
    } cases[] = {{24, 40}, {8, 1064}};
    for (const Case& c : cases) {
        ASSERT_TRUE(connect(makeFormat(161, 7, c.bits)));
        ASSERT_EQ(window->GetVideoFormatSize(), c.size);
        // Eight spare 0xEE bytes past the requested size catch any overrun.
        std::vector<uint8_t> bytes(c.size + 8, 0xEE);
        ASSERT_EQ(window->GetVideoFormat(bytes.data(), c.size), c.size);
        EXPECT_EQ(bytes[c.size], 0xEE); // nothing past the size asked for
        tyr::BITMAPINFOHEADER header;
        std::memcpy(&header, bytes.data(), sizeof header);
        EXPECT_EQ(header.biSize, 40u);
        EXPECT_EQ(header.biWidth, 161);
        EXPECT_EQ(header.biHeight, 7);
        EXPECT_EQ(header.biBitCount, c.bits);
        EXPECT_EQ(header.biCompression, 0u);
        // biSizeImage is the padded row length times the height: 161 pixels give 484 bytes at 24
        // bits and 164 at 8 bits, times 7 rows.
        EXPECT_EQ(header.biSizeImage, (c.bits == 8 ? 164u : 484u) * 7u);
        if (c.bits == 8) {
            // In the default colour table, each entry's blue byte equals its index.
            for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[40 + 4 * i], i) << i;
        }

        // A short buffer gets what fits.
        std::vector<uint8_t> part(20, 0);
        // A short buffer gets the first 20 bytes and the call returns the count copied; a null
        // buffer gets nothing and the call returns 0.
        EXPECT_EQ(window->GetVideoFormat(part.data(), 20), 20u);
        EXPECT_EQ(std::memcmp(part.data(), bytes.data(), 20), 0);
        EXPECT_EQ(window->GetVideoFormat(nullptr, 20), 0u);
    }
}

TEST_F(CaptureWindowTest, SequenceSetupStartsWithTheServiceDefaultsAndRoundTrips) {
    CAPTUREPARMS p;
    // Filled with 0x77, so each default checked below must have been written by the call.
    std::memset(&p, 0x77, sizeof p);
    ASSERT_TRUE(window->GetSequenceSetup(p));
    // 66667 microseconds per frame is about 15 frames a second.
    EXPECT_EQ(p.dwRequestMicroSecPerFrame, 66667u);
    EXPECT_EQ(p.fMakeUserHitOKToCapture, 0);
    EXPECT_EQ(p.wPercentDropForError, 10u);
    EXPECT_EQ(p.fYield, 0);
    EXPECT_EQ(p.fUsingDOSMemory, 0);
    EXPECT_EQ(p.fCaptureAudio, 0);
    EXPECT_EQ(p.vKeyAbort, 0x1Bu);
    EXPECT_EQ(p.fAbortLeftMouse, -1);
    EXPECT_EQ(p.fAbortRightMouse, -1);
    EXPECT_EQ(p.fLimitEnabled, 0);
    EXPECT_EQ(p.wTimeLimit, 0u);
    EXPECT_EQ(p.fMCIControl, 0);
    EXPECT_EQ(p.fDisableWriteCache, 0);
    EXPECT_EQ(p.AVStreamMaster, 0u);

    CAPTUREPARMS changed = p;
    changed.dwRequestMicroSecPerFrame = 40000;
    changed.fYield = 1;
    changed.wTimeLimit = 12;
    changed.vKeyAbort = 'Q';
    // A size of 95 is one byte short of the 96-byte struct, so the call refuses it.
    EXPECT_FALSE(window->SetSequenceSetup(changed, 95));
    ASSERT_TRUE(window->SetSequenceSetup(changed));
    CAPTUREPARMS back{};
    ASSERT_TRUE(window->GetSequenceSetup(back));
    // Every byte, the changed fields included, reads back as it was set.
    EXPECT_EQ(std::memcmp(&back, &changed, sizeof back), 0);
}

TEST_F(CaptureWindowTest, StatusShowsSizePreviewAndIdleCapture) {
    ASSERT_TRUE(connect(makeFormat(320, 240, 24)));
    CAPSTATUS s;
    // Filled with 0x33, so any field left unset would not match the expected zeros.
    std::memset(&s, 0x33, sizeof s);
    ASSERT_TRUE(window->GetStatus(s));
    EXPECT_EQ(s.uiImageWidth, 320u);
    EXPECT_EQ(s.uiImageHeight, 240u);
    EXPECT_EQ(s.fLiveWindow, 0);
    EXPECT_EQ(s.fCapturingNow, 0);
    EXPECT_EQ(s.dwCurrentVideoFrame, 0u);
    EXPECT_EQ(s.dwCurrentVideoFramesDropped, 0u);
    EXPECT_EQ(s.fAudioHardware, 0);
    ASSERT_TRUE(window->SetPreview(true));
    ASSERT_TRUE(window->GetStatus(s));
    // With preview on, fLiveWindow reads -1, true with all bits set.
    EXPECT_EQ(s.fLiveWindow, -1);
    ASSERT_TRUE(window->SetPreview(false));
    ASSERT_TRUE(window->GetStatus(s));
    EXPECT_EQ(s.fLiveWindow, 0);
}

// The bottom row (first in memory) is red, the top row blue, the rest green.
void paintRows(uint8_t* data, std::size_t bytes, const SourceFormat& f) {
    // Clearing first makes the row padding bytes zero in every painted frame.
    std::memset(data, 0, bytes);
    const std::size_t row = std::size_t(f.rowBytes());
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            // Rows start rowBytes apart, padding included: 161 pixels at 24 bits step 484 bytes,
            // not 483.
            uint8_t* p = data + std::size_t(y) * row + std::size_t(x) * std::size_t(f.bitsPerPixel / 8);
            if (f.bitsPerPixel == 24) {
                // Bytes are in blue, green, red order, so {0, 0, 255} is red, the colour of row 0.
                const uint8_t bgr[3][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
                const int kind = y == 0 ? 0 : (y == f.height - 1 ? 2 : 1);
                std::memcpy(p, bgr[kind], 3);
            } else {
                *p = uint8_t(y == 0 ? 200 : (y == f.height - 1 ? 50 : 120));
            }
        }
    }
}

TEST_F(CaptureWindowTest, GrabRunsTheFrameCallbackWithTheDeliveredBytesAndShowsTheFrameUpright) {
    // Both depths use one window, and the second connect is made with no disconnect in between and
    // must still succeed.
    for (int bits : {24, 8}) {
        const SourceFormat format = makeFormat(161, 5, bits);
        ScriptedSource* driver = connect(format);
        ASSERT_TRUE(driver);
        driver->painter = [format](uint8_t* p, std::size_t n, uint32_t) { paintRows(p, n, format); };
        int calls = 0;
        std::vector<uint8_t> payload;
        uint32_t bufferLength = 0;
        // The callback records what the window passes in, so it can be compared with the driver's
        // first delivered frame.
        ASSERT_TRUE(window->SetCallbackFrame([&](CaptureWindow* from, const VIDEOHDR& h) {
            EXPECT_EQ(from, window);
            ++calls;
            bufferLength = h.dwBufferLength;
            payload.assign(h.lpData, h.lpData + h.dwBufferLength);
            return 0;
        }));
        ASSERT_TRUE(window->GrabFrame());
        // The callback has already run by the time GrabFrame returns.
        EXPECT_EQ(calls, 1); // before the grab returned
        EXPECT_EQ(bufferLength, format.imageBytes());
        EXPECT_EQ(payload, driver->deliveredFrame(0));

        window->Place(0, 0, 161, 5);
        // grab renders the widget, so pixel (0,0) is the top left as shown on screen.
        const QImage shown = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), QSize(161, 5));
        if (bits == 24) {
            EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 255));   // top row on screen: the last row in memory
            EXPECT_EQ(shown.pixel(160, 4), qRgb(255, 0, 0)); // bottom row: the first in memory
            EXPECT_EQ(shown.pixel(80, 2), qRgb(0, 255, 0));
        } else {
            // The 8-bit frame goes through the colour table, so row values 50 and 200 show as
            // matching greys, and the top of the screen is the last row in memory.
            EXPECT_EQ(shown.pixel(0, 0), qRgb(50, 50, 50));
            EXPECT_EQ(shown.pixel(160, 4), qRgb(200, 200, 200));
        }

        // An empty callback removes the old one: grabs still succeed but no longer call back.
        ASSERT_TRUE(window->SetCallbackFrame({}));
        ASSERT_TRUE(window->GrabFrame());
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(CaptureWindowTest, PreviewRunsTheFrameCallbackWhileInstalled) {
    // Each callback must get 64 × 3 × 48 = 9216 bytes, with no padding because a 192-byte row is
    // already a multiple of four.
    ScriptedSource* driver = connect(makeFormat(64, 48, 24, 10000));
    ASSERT_TRUE(driver);
    int calls = 0;
    window->SetCallbackFrame([&](CaptureWindow*, const VIDEOHDR& h) {
        EXPECT_EQ(h.dwBufferLength, 64u * 3u * 48u);
        ++calls;
        return 0;
    });
    ASSERT_TRUE(window->SetPreviewRate(0)); // taken as 1 ms
    // 20 milliseconds between preview frames.
    ASSERT_TRUE(window->SetPreviewRate(20));
    ASSERT_TRUE(window->SetPreview(true));
    // Waits up to ten seconds for four preview callbacks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls >= 4; }, 10000));
    window->SetCallbackFrame({});
    const int before = calls;
    // Once the callback is cleared, 100 ms of running preview must add no calls.
    QTest::qWait(100);
    EXPECT_EQ(calls, before);
    ASSERT_TRUE(window->SetPreview(false));
    const uint32_t read = driver->framesRead();
    QTest::qWait(100);
    EXPECT_EQ(driver->framesRead(), read); // preview off reads nothing more
}

// A device may take a whole frame interval to hand over a frame: preview and
// grabs read it on threads of their own, never on the user-interface thread.
TEST_F(CaptureWindowTest, PreviewAndGrabsReadTheDeviceOffTheUserInterfaceThread) {
    // Counts device reads, and separately the reads made on the thread that built the driver,
    // which is the test's user-interface thread.
    struct ThreadWatchingDriver : ScriptedSource {
        using ScriptedSource::ScriptedSource;
        SourceFrame read(std::chrono::milliseconds timeout) override {
            ++reads;
            if (std::this_thread::get_id() == ui) ++readsOnUi;
            return ScriptedSource::read(timeout);
        }
        // Taken when the driver is constructed, which happens on the test thread.
        const std::thread::id ui = std::this_thread::get_id();
        // Atomic because reads happen on other threads while the test thread checks the counts.
        std::atomic<int> reads{0}, readsOnUi{0};
    };
    auto owned = std::make_unique<ThreadWatchingDriver>(makeFormat(64, 48, 24, 20000));
    ThreadWatchingDriver* driver = owned.get();
    ASSERT_TRUE(window->DriverConnect(std::move(owned), 3));
    int calls = 0;
    window->SetCallbackFrame([&](CaptureWindow*, const VIDEOHDR&) {
        ++calls;
        return 0;
    });
    ASSERT_TRUE(window->GrabFrame());
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(window->SetPreviewRate(20));
    ASSERT_TRUE(window->SetPreview(true));
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls >= 4; }, 10000));
    const int beforeGrab = calls;
    // The count may rise by more than one, since preview keeps calling back during the grab.
    ASSERT_TRUE(window->GrabFrame()) << "a grab during preview takes the preview's next frame";
    EXPECT_GE(calls, beforeGrab + 1);
    ASSERT_TRUE(window->SetPreview(false));
    // One read for the first grab and at least four more for the preview callbacks.
    EXPECT_GE(driver->reads.load(), 5);
    EXPECT_EQ(driver->readsOnUi.load(), 0);
}

TEST_F(CaptureWindowTest, EditCopyPutsTheShownFrameOnTheClipboard) {
    const SourceFormat format = makeFormat(40, 6, 24);
    ScriptedSource* driver = connect(format);
    ASSERT_TRUE(driver);
    driver->painter = [format](uint8_t* p, std::size_t n, uint32_t) { paintRows(p, n, format); };
    // Nothing has been grabbed yet, so there is no frame to copy.
    EXPECT_FALSE(window->EditCopy()); // nothing shown yet
    ASSERT_TRUE(window->GrabFrame());
    // Cleared so that the image checked below can only have come from EditCopy.
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(window->EditCopy());
    const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(copied.size(), QSize(40, 6));
    // Top left is blue and bottom right is red: the clipboard image is upright, like the window.
    EXPECT_EQ(copied.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(copied.pixel(39, 5), qRgb(255, 0, 0));
}

TEST_F(CaptureWindowTest, TheTestPatternGrabsAFullFrame) {
    // Slot 0 is the built-in device, and its format header and status must agree on the size.
    ASSERT_TRUE(window->DriverConnect(0));
    CAPSTATUS s{};
    ASSERT_TRUE(window->GetStatus(s));
    const uint32_t size = window->GetVideoFormatSize();
    ASSERT_GE(size, 40u);
    std::vector<uint8_t> format(size);
    ASSERT_EQ(window->GetVideoFormat(format.data(), size), size);
    tyr::BITMAPINFOHEADER header;
    std::memcpy(&header, format.data(), sizeof header);
    EXPECT_EQ(uint32_t(header.biWidth), s.uiImageWidth);
    EXPECT_EQ(uint32_t(header.biHeight), s.uiImageHeight);
    std::size_t length = 0;
    window->SetCallbackFrame([&](CaptureWindow*, const VIDEOHDR& h) {
        length = h.dwBytesUsed;
        return 0;
    });
    ASSERT_TRUE(window->GrabFrame());
    // A full frame fills exactly biSizeImage bytes.
    EXPECT_EQ(length, std::size_t(header.biSizeImage));
}

TEST(CaptureWindowFiles, DefaultCaptureFileIsInAnExistingFolder) {
    ensureApp();
    // The default path must be absolute, end in capture.avi and lie in a folder that exists.
    const QFileInfo file(QString::fromStdString(CaptureWindow::defaultCaptureFile()));
    EXPECT_EQ(file.fileName(), QStringLiteral("capture.avi"));
    EXPECT_TRUE(file.absoluteDir().exists());
    EXPECT_TRUE(file.isAbsolute());
}

} // namespace

// Every pixel of the window shows the frame's pixel, rows turned top-down, at
// each depth: 24 bits as blue, green, red; 32 bits ignoring the fourth byte;
// 8 bits through the format's colour table, taken round when it is shorter
// than 256 entries. The rest of the window keeps its background.
TEST_F(CaptureWindowTest, ShowsEveryPixelOfTheFrameUpright) {
    // Seven entries, fewer than 256, so 8-bit values wrap round the table: value 9 uses entry 9 %
    // 7 = 2.
    std::vector<tyr::RGBQUAD> shortTable;
    for (int i = 0; i < 7; ++i)
        shortTable.push_back(tyr::RGBQUAD{uint8_t(30 * i), uint8_t(255 - 20 * i), uint8_t(11 * i * i), 0});
    struct Case {
        const char* name;
        int slot; // a built-in slot, or -1 for a scripted source of `format`
        SourceFormat format;
    };
    SourceFormat eight = makeFormat(161, 7, 8);
    eight.palette = shortTable;
    const Case cases[] = {
        {"test pattern", 0, {}},
        {"24 bits, padded rows", -1, makeFormat(161, 7, 24)},
        {"32 bits", -1, makeFormat(37, 5, 32)},
        {"8 bits, short colour table", -1, eight},
        {"8 bits, grey", -1, makeFormat(23, 9, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.slot >= 0)
            ASSERT_TRUE(window->DriverConnect(c.slot));
        else
            ASSERT_TRUE(connect(c.format));
        const std::optional<SourceFormat> current = window->VideoFormat();
        ASSERT_TRUE(current);
        const SourceFormat format = *current;
        // The built-in slot is expected to deliver 24 bits; scripted sources keep their own depth.
        ASSERT_EQ(format.bitsPerPixel, c.slot >= 0 ? 24 : c.format.bitsPerPixel);
        std::vector<uint8_t> frame;
        ASSERT_TRUE(window->SetCallbackFrame([&](CaptureWindow*, const VIDEOHDR& h) {
            frame.assign(h.lpData, h.lpData + h.dwBytesUsed);
            return 0;
        }));
        ASSERT_TRUE(window->GrabFrame());
        // The callback copies dwBytesUsed bytes, which must be the whole padded image.
        ASSERT_EQ(frame.size(), format.imageBytes());

        const int w = format.width, h = format.height;
        // Three spare columns and two spare rows must show the window background.
        window->Place(0, 0, w + 3, h + 2);
        const QImage shown = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), QSize(w + 3, h + 2));
        const QRgb background = window->palette().color(QPalette::Window).rgb();
        int wrong = 0;
        for (int y = 0; y < h + 2; ++y) {
            for (int x = 0; x < w + 3; ++x) {
                QRgb expected = background;
                if (x < w && y < h) {
                    // Screen row y comes from memory row h - 1 - y, because frames are stored
                    // bottom row first.
                    const uint8_t* p = frame.data() + std::size_t(format.rowBytes()) * std::size_t(h - 1 - y) +
                                       std::size_t(x) * std::size_t(format.bitsPerPixel / 8);
                    if (format.bitsPerPixel == 8) {
                        // The modulo wraps values that fall past the end of a short table.
                        const tyr::RGBQUAD& e = format.palette[*p % format.palette.size()];
                        expected = qRgb(e.rgbRed, e.rgbGreen, e.rgbBlue);
                    } else {
                        // 24- and 32-bit pixels are read as blue, green, red; the fourth byte of a
                        // 32-bit pixel is never read.
                        expected = qRgb(p[2], p[1], p[0]);
                    }
                }
                // Every wrong pixel is counted, but only the first five are reported, which keeps
                // the log short.
                if (shown.pixel(x, y) != expected && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << shown.pixel(x, y)
                                  << " instead of " << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
        // A repaint of a band of rows draws the same pixels there.
        const QRect band(1, 2, w - 1, 3);
        EXPECT_EQ(window->grab(band).toImage().convertToFormat(QImage::Format_RGB32), shown.copy(band));
        // Disconnecting lets the next case connect afresh.
        ASSERT_TRUE(window->DriverDisconnect());
    }
}
