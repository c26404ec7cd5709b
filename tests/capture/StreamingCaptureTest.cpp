#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "ProbeProcess.h"
#include "capture/basRoutines.h"

using namespace captest;

namespace {

// Waits, with the event loop running, until the capture has ended.
bool WaitForEnd(tyrCamora& cam, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QTest::qWait(50);
        if (cam.UpdateCaptureStatus() && !cam.CaptureStatus()->CapturingNow) return true;
    }
    return false;
}

struct Probe {
    bool ran = false;
    std::string codec;
    int width = 0, height = 0, frames = 0;
    double duration = 0;
};

// Run by fork and exec (probeProcess), which ThreadSanitizer follows.
Probe FfProbe(const QString& file) {
    const auto out = probeProcess::ffprobe({"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                            "stream=codec_name,width,height,nb_read_frames:format=duration", "-of",
                                            "default=noprint_wrappers=1", file.toStdString()});
    Probe p;
    if (!out) return p;
    p.ran = true;
    for (const QByteArray& line : QByteArray::fromStdString(*out).split('\n')) {
        const auto kv = line.split('=');
        if (kv.size() != 2) continue;
        if (kv[0] == "codec_name") p.codec = kv[1].toStdString();
        if (kv[0] == "width") p.width = kv[1].toInt();
        if (kv[0] == "height") p.height = kv[1].toInt();
        if (kv[0] == "nb_read_frames") p.frames = kv[1].toInt();
        if (kv[0] == "duration") p.duration = kv[1].toDouble();
    }
    return p;
}

} // namespace

TEST(CamoraStreaming, RefusedWithoutADevice) {
    tyrCamora cam;
    EXPECT_FALSE(cam.StartCapture());
    EXPECT_FALSE(cam.StopCapture());
}

TEST(CamoraStreaming, RecordsAnAviFileThatFfprobeReads) {
    const SourceFormat format = PatternFormat(160, 120, 24);
    UseStillPattern(format);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("two seconds.avi"));

    tyrCamora cam;
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.DriverOpen());
    cam.AVIFilePath(file.toStdString());
    cam.SaveToAVIFile(true);
    auto setup = cam.CaptureSetup();
    setup->YieldAnotherThread = false; // the request lasts as long as the capture
    setup->TimeLimitEnabled = true;
    setup->TimeLimitInSeconds = 2;
    setup->RequestedMicroSecPerFrame = 100000; // 10 frames a second
    setup->MakeUserHitOKToCapture = false;
    // A loaded machine may miss frame slots; the drop limit is not what this test is about.
    setup->MaximumPercentDroppedFramesForError = 100;

    const std::vector<uint8_t> expected = ExpectedFrame(format);
    int frames = 0, wrong = 0;
    auto conn = cam.AcquiredVideo.connect([&](tyr::Variant& v, int32_t& h, int32_t& w, int32_t& bpp, tyr::Variant&) {
        ++frames;
        const tyr::SafeArray* a = v.array();
        const bool same = v.isByRef() && a && a->size() == expected.size() && h == 120 && w == 160 && bpp == 24 &&
                          std::equal(expected.begin(), expected.end(), a->byteData());
        wrong += !same;
    });

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(cam.StartCapture());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(seconds, 1.5);
    EXPECT_EQ(cam.AVIFilePath(), file.toStdString());

    // The setup went out with true as all bits set and the unnamed flags clear.
    service::CAPTUREPARMS sent{};
    ASSERT_TRUE(CaptureWindowOf(cam)->GetSequenceSetup(sent));
    EXPECT_EQ(sent.fLimitEnabled, -1);
    EXPECT_EQ(sent.fYield, 0);
    EXPECT_EQ(sent.wTimeLimit, 2u);
    EXPECT_EQ(sent.dwRequestMicroSecPerFrame, 100000u);
    EXPECT_EQ(sent.fUsingDOSMemory, 0);
    EXPECT_EQ(sent.fDisableWriteCache, 0);

    ASSERT_TRUE(cam.UpdateCaptureStatus());
    EXPECT_FALSE(cam.CaptureStatus()->CapturingNow);
    EXPECT_TRUE(cam.CaptureStatus()->CaptureFileExists);
    // Frame slots follow the clock however busy the machine; how many of them
    // a loaded machine fills does not, so the file is checked against them.
    EXPECT_GE(cam.CaptureStatus()->CurrentVideoFrame, 15);
    const int32_t written = cam.CaptureStatus()->CurrentVideoFrame - cam.CaptureStatus()->CurrentVideoFramesDropped;
    EXPECT_GE(written, 1);
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, written);
    EXPECT_EQ(wrong, 0);

    const Probe p = FfProbe(file);
    ASSERT_TRUE(p.ran) << "ffprobe could not read " << file.toStdString();
    EXPECT_EQ(p.codec, "rawvideo");
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 120);
    EXPECT_EQ(p.frames, written);
    EXPECT_NEAR(p.duration, p.frames * 0.1, 0.05); // played at the requested rate
}

TEST(CamoraStreaming, WithoutFileFramesStillArriveAndStopEndsIt) {
    UseStillPattern(PatternFormat(160, 120, 8));
    tyrCamora cam;
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.DriverOpen());
    cam.SaveToAVIFile(false);
    cam.CaptureSetup()->YieldAnotherThread = true;
    cam.CaptureSetup()->TimeLimitEnabled = false;
    cam.CaptureSetup()->RequestedMicroSecPerFrame = 50000;

    int frames = 0;
    int32_t paletteUpper = 0;
    auto conn = cam.AcquiredVideo.connect([&](tyr::Variant& v, int32_t&, int32_t&, int32_t&, tyr::Variant& pal) {
        ++frames;
        if (v.array() && pal.array() && !pal.array()->empty()) paletteUpper = pal.array()->ubound();
    });
    ASSERT_TRUE(cam.StartCapture()); // returns at once
    ASSERT_TRUE(cam.UpdateCaptureStatus());
    EXPECT_TRUE(cam.CaptureStatus()->CapturingNow);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames > 3; }, 10000));
    EXPECT_TRUE(cam.StopCapture());
    EXPECT_FALSE(cam.StopCapture()); // nothing left to stop
    EXPECT_EQ(paletteUpper, 1024);
    ASSERT_TRUE(cam.UpdateCaptureStatus());
    EXPECT_FALSE(cam.CaptureStatus()->CapturingNow);
}

TEST(CamoraStreaming, SetupChangedAfterOpeningIsSentChangedBeforeIsNot) {
    UseStillPattern(PatternFormat(160, 120, 24));
    tyrCamora cam;
    cam.CaptureSetup()->TimeLimitInSeconds = 77; // before opening: replaced by the service's value
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.DriverOpen());
    EXPECT_NE(cam.CaptureSetup()->TimeLimitInSeconds, 77);

    auto setup = cam.CaptureSetup();
    setup->YieldAnotherThread = true;
    setup->TimeLimitEnabled = true;
    setup->TimeLimitInSeconds = 1;
    setup->CaptureAudio = false;
    setup->AbortWithRightMouse = true;
    setup->MCIControl = true; // hidden fields travel as well
    setup->AVStreamMaster = 1;
    cam.SaveToAVIFile(false);
    ASSERT_TRUE(cam.StartCapture());
    ASSERT_TRUE(WaitForEnd(cam, std::chrono::seconds(5))); // the time limit ended it

    service::CAPTUREPARMS sent{};
    ASSERT_TRUE(CaptureWindowOf(cam)->GetSequenceSetup(sent));
    EXPECT_EQ(sent.fYield, -1);
    EXPECT_EQ(sent.fLimitEnabled, -1);
    EXPECT_EQ(sent.fAbortRightMouse, -1);
    EXPECT_EQ(sent.fMCIControl, -1);
    EXPECT_EQ(sent.fCaptureAudio, 0);
    EXPECT_EQ(sent.wTimeLimit, 1u);
    EXPECT_EQ(sent.AVStreamMaster, 1u);

    // Read back, a stored flag of any non-zero value is true.
    sent.fCaptureAudio = 1;
    sent.fAbortLeftMouse = 0;
    ASSERT_TRUE(CaptureWindowOf(cam)->SetSequenceSetup(sent));
    cam.DriverOpen(false);
    cam.DriverOpen(true); // opening reads the service's setup
    EXPECT_TRUE(cam.CaptureSetup()->CaptureAudio);
    EXPECT_FALSE(cam.CaptureSetup()->AbortWithLeftMouse);
    EXPECT_TRUE(cam.CaptureSetup()->MCIControl);
}

// A handler may change the depth while frames keep coming: the buffer was
// sized for the old depth and no copy may run past it (the sanitizer build
// checks the bytes, the test checks what the host is handed).
TEST(CamoraStreaming, DepthChangedByAHandlerNeverOverrunsTheBuffer) {
    UseStillPattern(PatternFormat(160, 120, 8));
    tyrCamora cam;
    cam.DriverOpen(true);
    ASSERT_TRUE(cam.DriverOpen());
    cam.SaveToAVIFile(false);
    cam.CaptureSetup()->YieldAnotherThread = true;
    cam.CaptureSetup()->TimeLimitEnabled = false;
    cam.CaptureSetup()->RequestedMicroSecPerFrame = 40000;

    const int32_t depths[] = {32, 24, 1, 7, 0, 16, 8};
    int frame = 0;
    std::vector<int32_t> sizes;
    auto conn = cam.AcquiredVideo.connect([&](tyr::Variant& v, int32_t&, int32_t&, int32_t& bpp, tyr::Variant&) {
        sizes.push_back(v.array() ? static_cast<int32_t>(v.array()->size()) : -1);
        if (frame < int(std::size(depths))) bpp = depths[frame];
        if (frame == 3) *v.array() = tyr::SafeArray::bytes(10); // even a replaced buffer bounds the copy
        if (frame == 5) *v.array() = tyr::SafeArray::vector(tyr::VarType::Long, 4);
        ++frame;
    });
    ASSERT_TRUE(cam.StartCapture());
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame >= 10; }, 10000));
    EXPECT_TRUE(cam.StopCapture());
    ASSERT_GE(frame, 10);
    EXPECT_EQ(sizes[0], 19200);
    EXPECT_EQ(sizes[1], 19200); // sized once, before the capture
    EXPECT_EQ(sizes[4], 10);
    for (int32_t s : sizes) EXPECT_GE(s, 0);

    // The next capture sizes the buffer again from the format.
    cam.CaptureSetup()->TimeLimitEnabled = true;
    cam.CaptureSetup()->TimeLimitInSeconds = 1;
    sizes.clear();
    frame = 100;
    ASSERT_TRUE(cam.StartCapture());
    ASSERT_TRUE(WaitForEnd(cam, std::chrono::seconds(5)));
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), 19200);
    EXPECT_EQ(cam.BitsPerPixel(), 8);
}
