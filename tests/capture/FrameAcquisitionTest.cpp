/*
 * Tests how the tyrCamora control gets frames from device 0 to its host: the row and frame size
 * arithmetic of basRoutines, opening and closing the driver, preview, SnapShot delivering the
 * frame to AcquiredVideo handlers, and the size and adjustment dialogs. Most tests first call
 * UseStillPattern, so device 0 opens at a known format with an unchanging picture. The bytes a
 * handler receives are then compared with ExpectedFrame, and what the capture window and the
 * clipboard show is compared with that DIB through MismatchedPixels. basRoutines::gCaptureControl
 * is process-wide state shared by the tests: SnapShot sets it to the calling control, and closing
 * a driver or destroying that control clears it.
 */
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "capture/basRoutines.h"
#include <tyr/MemoryPropertyBag.h>

using namespace captest;

namespace {

// frameBytes is the upper bound of the 1-based frame array and paletteBytes that of the palette
// array. For example, 160 x 120 at 8 bits gives 19200 and 256 four-byte entries give 1024.
struct FrameCase {
    int width, height, bits;
    int32_t frameBytes;
    int32_t paletteBytes; // 0: empty
};

class CamoraAcquisition : public ::testing::TestWithParam<FrameCase> {};

// The top-down picture a DIB frame shows, for comparison with what the screen
// and the clipboard hold.
QRgb DibPixel(const std::vector<uint8_t>& dib, const SourceFormat& f, int x, int yFromTop) {
    // DIB rows are stored bottom-up, so picture row y comes from stored row height-1-y. With 120
    // rows, y = 0 reads row 119 at offset 119 * rowBytes, where rowBytes includes the padding to
    // four bytes.
    const uint8_t* row = dib.data() + std::size_t(f.height - 1 - yFromTop) * f.rowBytes();
    // At 8 bits the byte is a colour-table index. The table maps i to grey (i, i, i), as the
    // SnapShot test checks, so the byte is the grey level. At 24 bits the bytes are stored blue,
    // green, red, hence the reversed order.
    if (f.bitsPerPixel == 8) return qRgb(row[x], row[x], row[x]); // grey colour table
    return qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
}

int MismatchedPixels(const QImage& image, const std::vector<uint8_t>& dib, const SourceFormat& f) {
    int bad = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) bad += (image.pixel(x, y) & 0xFFFFFF) != (DibPixel(dib, f, x, y) & 0xFFFFFF);
    return bad;
}

} // namespace

// RowBytes is width times bits, rounded up to whole bytes and then to a multiple of four. For
// example, 161 x 24 is 483 bytes, giving 484; 161 x 1 is 161 bits, or 21 bytes, giving 24; 3 x 4
// is 12 bits, or 2 bytes, giving 4. Zero or negative widths, the depths 12 and 0, and a row too
// wide for 32 bits all give 0.
TEST(CamoraFrameSize, RowBytesByDepthAndWidth) {
    struct Row {
        int32_t width, bits, bytes;
    };
    const Row rows[] = {
        {160, 24, 480}, {160, 8, 160},  {161, 8, 164}, {161, 16, 324}, {161, 24, 484},      {161, 4, 84},
        {161, 1, 24},   {161, 32, 644}, {1, 1, 4},     {8, 1, 4},      {33, 1, 8},          {3, 4, 4},
        {0, 24, 0},     {161, 12, 0},   {161, 0, 0},   {-5, 24, 0},    {0x7FFFFFFF, 32, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(tyrCamControls::basRoutines::RowBytes(r.width, r.bits), r.bytes) << r.width << "x" << r.bits;
    // AlignToFour rounds up to the next multiple of four, and 0 stays 0.
    for (auto [n, aligned] : {std::pair{0, 0}, {1, 4}, {4, 4}, {5, 8}, {483, 484}})
        EXPECT_EQ(tyrCamControls::basRoutines::AlignToFour(n), aligned);
}

// FrameSizeInBytes reads the size and depth from the status of the control named by
// gCaptureControl. At 160 x 120 x 24 that is 480 * 120 = 57600.
TEST(CamoraFrameSize, FollowsTheTargetControlsStatusAndDepth) {
    namespace bas = tyrCamControls::basRoutines;
    UseStillPattern(PatternFormat(160, 120, 24));
    tyrCamora cam;
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.SnapShot());
    ASSERT_EQ(bas::gCaptureControl, &cam);
    EXPECT_EQ(bas::FrameSizeInBytes(), 57600);

    auto odd = std::make_shared<ctyrCaptureStatus>();
    odd->ImageWidth = 161;
    odd->ImageHeight = 3;
    // The control keeps the shared status object, so later edits to `odd` show without another
    // call. A 161-wide row at 24 bits is 484 bytes, and 3 rows make 1452.
    cam.CaptureStatus(odd);
    EXPECT_EQ(bas::FrameSizeInBytes(), 3 * 484);
    odd->ImageHeight = -1;
    EXPECT_EQ(bas::FrameSizeInBytes(), 0);
    odd->ImageWidth = 0x7FFFFFFF / 3;
    odd->ImageHeight = 0x7FFFFFFF;
    EXPECT_EQ(bas::FrameSizeInBytes(), 0); // would not fit in 32 bits

    cam.DriverOpen(false);
    EXPECT_EQ(bas::gCaptureControl, nullptr);
    EXPECT_EQ(bas::FrameSizeInBytes(), 0);
}

TEST(CamoraOpenClose, DriverRecordSizeAndReopen) {
    UseStillPattern(PatternFormat(320, 240, 24));
    tyrCamora cam;
    cam.CaptureSetup()->MaximumPercentDroppedFramesForError = 55; // replaced by the service's value on open
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.DriverOpen());

    const auto driver = cam.VideoDriver();
    EXPECT_EQ(driver->DriverName, TestPatternSource::kName);
    EXPECT_EQ(driver->DriverVersion, TestPatternSource::kVersion);
    EXPECT_EQ(driver->DeviceIndex, 0);
    EXPECT_TRUE(driver->HasDlgVideoFormat);
    EXPECT_TRUE(driver->HasDlgVideoSource);
    EXPECT_FALSE(driver->HasOverlay);

    // The 55 set before opening was replaced by the service's value of 10.
    EXPECT_EQ(cam.CaptureSetup()->MaximumPercentDroppedFramesForError, 10);
    EXPECT_EQ(cam.CaptureSetup()->KeyAbort, 0x1B);
    EXPECT_EQ(cam.CaptureStatus()->ImageWidth, 320);
    EXPECT_EQ(cam.CaptureStatus()->ImageHeight, 240);
    // The control is the capture window's size plus a 23-pixel toolbar row: 240 + 23 = 263. It
    // ignores resize requests, so the size stays 320 x 263.
    EXPECT_EQ(cam.size(), QSize(320, 263));
    EXPECT_EQ(CaptureWindowOf(cam)->geometry(), QRect(0, 0, 320, 240));
    EXPECT_EQ(cam.findChild<QPushButton*>("cmdSnapShot")->geometry(), QRect(23, 240, 23, 23));
    cam.resize(10, 10);
    EXPECT_EQ(cam.size(), QSize(320, 263));

    // Opening an open driver and closing a closed one change nothing. The driver can be opened
    // again after a close.
    cam.DriverOpen(true); // already open: nothing happens
    EXPECT_TRUE(cam.DriverOpen());
    cam.DriverOpen(false);
    EXPECT_FALSE(cam.DriverOpen());
    EXPECT_FALSE(cam.SnapShot());
    cam.DriverOpen(false);
    EXPECT_FALSE(cam.DriverOpen());
    cam.DriverOpen(true);
    EXPECT_TRUE(cam.DriverOpen());
}

TEST(CamoraOpenClose, SlotWithoutDriverIsRefused) {
    // Device IDs 9 and 15 have no driver. The ID read from the property bag is kept, but every
    // operation is refused and the control keeps its default 160 x 120 window plus the 23-pixel
    // toolbar.
    for (int16_t id : {int16_t(9), int16_t(15)}) {
        tyr::MemoryPropertyBag bag;
        bag.WriteProperty("DeviceID", id, int16_t(0));
        tyrCamora cam;
        cam.ReadProperties(bag);
        EXPECT_EQ(cam.DeviceID(), id);
        cam.DriverOpen(true);
        EXPECT_FALSE(cam.DriverOpen());
        EXPECT_EQ(cam.size(), QSize(160, 143));
        EXPECT_EQ(CaptureWindowOf(cam)->size(), QSize(0, 0)); // no status was ever read
        EXPECT_FALSE(cam.UpdateCaptureStatus());
        EXPECT_FALSE(cam.SnapShot());
        EXPECT_FALSE(cam.CopyImage());
        EXPECT_FALSE(cam.StartCapture());
        EXPECT_FALSE(cam.StopCapture());
        EXPECT_FALSE(cam.ShowSizeAndQualityDialog());
        EXPECT_FALSE(cam.ShowAdjustmentsDialog());
        // Without a driver the preview setters are ignored, and the getters report 0 and false.
        cam.PreviewRateMs(40);
        cam.PreviewMode(true);
        EXPECT_EQ(cam.PreviewRateMs(), 0);
        EXPECT_FALSE(cam.PreviewMode());
    }
}

TEST(CamoraPreview, RateAndModeTakenOnlyWhenAccepted) {
    UseStillPattern(PatternFormat(160, 120, 8));
    RecordingHost host;
    tyrCamora cam;
    cam.SetControlHost(&host);
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.DriverOpen());

    // A rate of zero or below is stored as 1. The host is told of "PreviewRateMs" on every set,
    // including clamped ones.
    for (auto [given, stored] : {std::pair{0, 1}, {-20, 1}, {50, 50}}) {
        host.changed.clear();
        cam.PreviewRateMs(given);
        EXPECT_EQ(cam.PreviewRateMs(), stored);
        EXPECT_EQ(host.changed, std::vector<std::string>{"PreviewRateMs"});
    }

    int frames = 0;
    auto c = cam.AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) { ++frames; });
    cam.PreviewMode(true);
    EXPECT_TRUE(cam.PreviewMode());
    ASSERT_TRUE(cam.UpdateCaptureStatus());
    EXPECT_NE(cam.CaptureStatus()->LiveWindow, 0);
    QTest::qWait(300);
    EXPECT_EQ(frames, 0); // preview frames reach the host only while a frame callback is installed
    cam.PreviewMode(false);
    EXPECT_FALSE(cam.PreviewMode());
    ASSERT_TRUE(cam.UpdateCaptureStatus());
    EXPECT_EQ(cam.CaptureStatus()->LiveWindow, 0);
}

// SnapShot lends the handler the control's own buffer as a by-reference, 1-based byte array. Its
// upper bound is the frame size, for example 160 * 120 * 3 = 57600. Only 8-bit frames carry a
// 1024-byte palette.
TEST_P(CamoraAcquisition, SnapShotDeliversTheFrameByteForByte) {
    const FrameCase& c = GetParam();
    const SourceFormat format = PatternFormat(c.width, c.height, c.bits);
    ASSERT_EQ(format.bitsPerPixel, c.bits);
    UseStillPattern(format);

    tyrCamora cam;
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.DriverOpen());

    std::vector<Payload> seen;
    const tyr::SafeArray* lent = nullptr;
    auto conn =
        cam.AcquiredVideo.connect([&](tyr::Variant& v, int32_t& h, int32_t& w, int32_t& bpp, tyr::Variant& pal) {
            seen.push_back(Copy(v, h, w, bpp, pal));
            lent = v.array();
        });
    ASSERT_TRUE(cam.SnapShot());
    ASSERT_EQ(seen.size(), 1u); // exactly once, before SnapShot returned
    const Payload& p = seen[0];

    EXPECT_TRUE(p.byRef);
    EXPECT_EQ(lent, &tyrCamControls::basRoutines::FrameBufferOf(cam)); // the control's own buffer, lent, not copied
    ASSERT_TRUE(p.isByteArray);
    EXPECT_EQ(p.lbound, 1);
    EXPECT_EQ(p.ubound, c.frameBytes);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.bits, c.bits);
    EXPECT_EQ(cam.BitsPerPixel(), c.bits);

    const std::vector<uint8_t> expected = ExpectedFrame(format);
    ASSERT_EQ(p.data.size(), expected.size());
    EXPECT_TRUE(p.data == expected) << "frame bytes differ from the pattern";

    if (c.paletteBytes == 0) {
        EXPECT_TRUE(p.paletteEmpty);
    } else {
        ASSERT_FALSE(p.paletteEmpty);
        EXPECT_EQ(p.paletteLbound, 1);
        EXPECT_EQ(p.paletteUbound, c.paletteBytes);
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = &p.palette[std::size_t(4 * i)];
            // Each palette entry is blue = green = red = i, with the fourth byte 0.
            ASSERT_TRUE(e[0] == i && e[1] == i && e[2] == i && e[3] == 0) << "entry " << i;
        }
    }

    // The grabbed frame is what the capture window shows, top row at the top:
    // the payload's first row is the picture's bottom row.
    service::CaptureWindow* window = CaptureWindowOf(cam);
    // The window grab is top-down while the payload is a bottom-up DIB, and MismatchedPixels flips
    // it to compare the two.
    const QImage shown = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(c.width, c.height));
    EXPECT_EQ(MismatchedPixels(shown, p.data, format), 0);

    // CopyImage puts the same picture on the clipboard.
    QApplication::clipboard()->clear();
    ASSERT_TRUE(cam.CopyImage());
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(copied.size(), QSize(c.width, c.height));
    EXPECT_EQ(MismatchedPixels(copied, p.data, format), 0);
}

INSTANTIATE_TEST_SUITE_P(CamoraFormats, CamoraAcquisition,
                         ::testing::Values(FrameCase{160, 120, 24, 57600, 0}, FrameCase{160, 120, 8, 19200, 1024},
                                           FrameCase{320, 240, 24, 230400, 0}, FrameCase{640, 480, 8, 307200, 1024}),
                         [](const auto& info) {
                             // The test name is the format, for example "160x120x24".
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "x" +
                                    std::to_string(info.param.bits);
                         });

// After an 8-bit snapshot, a 24-bit frame still arrives with the earlier 1024-byte palette, not an
// empty one.
TEST(CamoraSnapShot, PaletteOfAnEarlierFormatStaysForAFormatWithoutOne) {
    UseStillPattern(PatternFormat(160, 120, 8));
    tyrCamora cam;
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.SnapShot());
    cam.DriverOpen(false);

    UseStillPattern(PatternFormat(160, 120, 24));
    cam.DriverOpen(true);
    Payload p;
    auto conn = cam.AcquiredVideo.connect(
        [&](tyr::Variant& v, int32_t& h, int32_t& w, int32_t& b, tyr::Variant& pal) { p = Copy(v, h, w, b, pal); });
    ASSERT_TRUE(cam.SnapShot());
    EXPECT_EQ(p.bits, 24);
    EXPECT_EQ(p.ubound, 57600);
    EXPECT_EQ(p.paletteUbound, 1024);
}

// The bpp argument refers to the control's own depth value. A handler writing 8 therefore changes
// BitsPerPixel at once, even while it is still running. The next SnapShot reads the format again,
// so 24 is delivered and kept.
TEST(CamoraSnapShot, HandlerChangingDepthChangesBitsPerPixelUntilTheNextSnapShot) {
    UseStillPattern(PatternFormat(160, 120, 24));
    tyrCamora cam;
    cam.DriverOpen(true);
    int32_t setTo = 8;
    int32_t observedInside = 0;
    auto conn = cam.AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t& bpp, tyr::Variant&) {
        bpp = setTo;
        observedInside = cam.BitsPerPixel();
    });
    ASSERT_TRUE(cam.SnapShot());
    EXPECT_EQ(observedInside, 8); // the argument is the control's own value
    EXPECT_EQ(cam.BitsPerPixel(), 8);

    setTo = 24;
    int32_t deliveredBits = 0;
    auto spy = cam.AcquiredVideo.connect(
        [&](tyr::Variant&, int32_t&, int32_t&, int32_t& bpp, tyr::Variant&) { deliveredBits = bpp; });
    ASSERT_TRUE(cam.SnapShot());
    EXPECT_EQ(deliveredBits, 24); // the format was read again
    EXPECT_EQ(cam.BitsPerPixel(), 24);
}

// A handler that throws does not make SnapShot throw or fail. The second call shows the control
// still works afterwards.
TEST(CamoraSnapShot, FailingHandlerDoesNotEscapeTheControl) {
    UseStillPattern(PatternFormat(160, 120, 24));
    tyrCamora cam;
    cam.DriverOpen(true);
    auto conn = cam.AcquiredVideo.connect(
        [](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) { throw std::runtime_error("host bug"); });
    bool ok = false;
    EXPECT_NO_THROW(ok = cam.SnapShot());
    EXPECT_TRUE(ok);
    EXPECT_NO_THROW(ok = cam.SnapShot());
    EXPECT_TRUE(ok);
}

// The toolbar buttons do what SnapShot and CopyImage do: one frame reaches the handler, and a 160
// x 120 picture reaches the clipboard.
TEST(CamoraSnapShot, ToolbarButtonsSnapAndCopy) {
    UseStillPattern(PatternFormat(160, 120, 24));
    tyrCamora cam;
    cam.DriverOpen(true);
    int frames = 0;
    auto conn =
        cam.AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) { ++frames; });
    cam.findChild<QPushButton*>("cmdSnapShot")->click();
    EXPECT_EQ(frames, 1);
    QApplication::clipboard()->clear();
    cam.findChild<QPushButton*>("cmdCopy")->click();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(160, 120));
}

// gCaptureControl names the control that last called SnapShot. Destroying that control, or closing
// any control's driver, sets it to null.
TEST(CamoraSnapShot, LastSnapShotNamesTheControlAndClosingAnyDriverClearsIt) {
    namespace bas = tyrCamControls::basRoutines;
    UseStillPattern(PatternFormat(160, 120, 24));
    auto a = std::make_unique<tyrCamora>();
    tyrCamora b;
    a->DriverOpen(true);
    b.DriverOpen(true);
    ASSERT_TRUE(a->SnapShot());
    EXPECT_EQ(bas::gCaptureControl, a.get());
    a.reset(); // a control that goes away is never reached again
    EXPECT_EQ(bas::gCaptureControl, nullptr);
    ASSERT_TRUE(b.SnapShot());
    EXPECT_EQ(bas::gCaptureControl, &b);

    tyrCamora c;
    // Even without a driver, SnapShot sets the target before it refuses.
    c.SnapShot(); // refused (no driver), but it names c
    EXPECT_EQ(bas::gCaptureControl, &c);
    b.DriverOpen(false);
    EXPECT_EQ(bas::gCaptureControl, nullptr);

    {
        tyrCamora closed; // never opened, so never closed: only its end can clear the target
        closed.SnapShot();
        EXPECT_EQ(bas::gCaptureControl, &closed);
    }
    EXPECT_EQ(bas::gCaptureControl, nullptr);
}

// Cancelling the size dialog returns false and leaves the control at 160 x 143. The size items
// carry the width and height as a list, and the depth items carry the bit count.
TEST(CamoraDialogs, FormatChosenInTheDialogResizesAndReachesTheNextFrame) {
    UseStillPattern(PatternFormat(160, 120, 24));
    tyrCamora cam;
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.DriverOpen());

    // Cancelled: false, and nothing is refreshed.
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    EXPECT_FALSE(cam.ShowSizeAndQualityDialog());
    EXPECT_EQ(cam.size(), QSize(160, 143));

    bool chosen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* size = dialog->findChild<QComboBox*>(QStringLiteral("lstSize"));
        auto* depth = dialog->findChild<QComboBox*>(QStringLiteral("lstDepth"));
        if (size && depth) {
            size->setCurrentIndex(size->findData(QList<QVariant>{320, 240}));
            depth->setCurrentIndex(depth->findData(8));
            chosen = size->currentIndex() >= 0 && depth->currentIndex() >= 0;
        }
        dialog->accept();
    });
    ASSERT_TRUE(cam.ShowSizeAndQualityDialog());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(cam.size(), QSize(320, 263));
    EXPECT_EQ(CaptureWindowOf(cam)->size(), QSize(320, 240));
    // The chosen 320 x 240 size resizes the control to 320 x 263.
    EXPECT_EQ(cam.BitsPerPixel(), 8); // read right after the dialog

    Payload p;
    auto conn = cam.AcquiredVideo.connect(
        [&](tyr::Variant& v, int32_t& h, int32_t& w, int32_t& b, tyr::Variant& pal) { p = Copy(v, h, w, b, pal); });
    ASSERT_TRUE(cam.SnapShot());
    // At 8 bits a 320-pixel row is already a multiple of four, so the frame is 320 * 240 = 76800
    // bytes, with a 1024-byte palette.
    EXPECT_EQ(p.ubound, 320 * 240);
    EXPECT_EQ(p.paletteUbound, 1024);
    EXPECT_TRUE(p.data == ExpectedFrame(PatternFormat(320, 240, 8)));

    // Accepting the adjustments dialog makes ShowAdjustmentsDialog return true.
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->accept();
    });
    EXPECT_TRUE(cam.ShowAdjustmentsDialog());
}
