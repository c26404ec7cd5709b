// Soak test of streaming capture: the 640x480 24-bit test pattern at 30 frames
// a second into an AVI file, every frame loaded into an image object, reduced
// to grey and convolved by the handler, for the given number of minutes.
// Passes when resident memory after the first minute stays flat, every frame
// slot is written or dropped, and the file holds as many frames as were written.
//
// With --source NAME it soaks a source instead: a video file (looping), a
// folder of pictures (looping) or a stream, read at its own rate (or as fast
// as taken with --as-fast), every frame reduced to grey and convolved while
// the last few frames are held, as a host would. Passes when resident memory
// after the first minute stays flat and every read gave a frame (a stream's
// drops are counted, not failed).
// Usage: tyr_soak MINUTES [file.avi]
//        tyr_soak --source NAME [--as-fast] MINUTES
#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "capture/sources/FormatMemory.h"
#include "capture/sources/MediaSource.h"
#include "capture/sources/TestPatternSource.h"
#include <tyr/ctyrImage.h>
#include <tyr/tyrCapLib.h>

namespace {

using Clock = std::chrono::steady_clock;
using tyrCamControls::SourceFormat;
using tyrCamControls::sources::TestPatternSource;

// The second field of /proc/self/statm is resident pages. Multiplying by the page size in KiB
// gives KiB, so 5000 pages of 4096 bytes give 20000 KiB. If the file cannot be read, both fields
// stay 0 and the result is 0.
long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Frames with data in the file, as ffprobe counts them (the empty chunks
// that keep the timing of dropped frames do not count); -1 when it cannot
// read the file.
long framesInFile(const std::string& path) {
    // Asks for one packet size per line for the first video stream only, with no headers or field
    // names.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size",
                                            "-of", "csv=p=0", QString::fromStdString(path)});
    // A probe that does not start within 10 s is reported like an unreadable file, as -1.
    if (!probe.waitForStarted(10000)) return -1;
    long frames = 0;
    QByteArray pending;
    // Output is read as it arrives, waiting at most a second each pass, until the process has
    // ended and nothing is left to read.
    while (probe.state() != QProcess::NotRunning || probe.bytesAvailable() > 0) {
        probe.waitForReadyRead(1000);
        pending += probe.readAllStandardOutput();
        int newline;
        // A chunk can end in the middle of a line. The partial line stays in `pending` until its
        // newline arrives, and a size of 0 or text that is not a number counts as no frame.
        while ((newline = pending.indexOf('\n')) >= 0) {
            if (pending.left(newline).trimmed().toLong() > 0) ++frames;
            pending.remove(0, newline + 1);
        }
    }
    // A count is trusted only from a normal exit with code 0. Otherwise -1 is returned, which
    // cannot equal a written count, so the soak fails.
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0 ? frames : -1;
}

int soakSource(const std::string& name, double minutes, bool asFast) {
    using namespace tyrCamControls;
    std::string error;
    std::unique_ptr<Source> source = createMediaSource(name, error);
    if (!source) {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return 1;
    }
    if (!source->open()) {
        std::fprintf(stderr, "soak: %s\n", source->errorText().c_str());
        return 1;
    }
    // Sets the loop control so that file and folder sources start again instead of ending, letting
    // the soak run for any number of minutes.
    source->setControl("loop", 1);
    // --as-fast reads frames as fast as they are taken. Otherwise a stream is read live and other
    // sources are paced at their own rate.
    source->setMode(asFast                                 ? SourceMode::AsFastAsTaken
                    : source->kind() == SourceKind::Stream ? SourceMode::Live
                                                           : SourceMode::Paced);
    const SourceFormat format = source->format();
    if (!source->startStreaming()) {
        std::fprintf(stderr, "soak: %s does not stream\n", name.c_str());
        return 1;
    }
    std::printf("soak: %.1f minutes of %s (%dx%d, %d bits)%s\n", minutes, name.c_str(), format.width, format.height,
                format.bitsPerPixel, asFast ? ", as fast as taken" : "");
    tyrImaging::ctyrImage image;
    image.ConvolutionMaskType(tyrImaging::tyrIMGCTLowPass3x3Mask);
    // The last three frame buffers are kept alive past their read, as a host would, so the soak
    // also covers buffers outliving the source's own use.
    std::deque<std::shared_ptr<const std::vector<uint8_t>>> held; // a host keeps a few frames
    long frames = 0, timeouts = 0, drops = 0, failures = 0;
    // Starting at -1 µs keeps a first frame stamped 0 from counting as going backwards. A stamp
    // equal to the one before does count.
    std::chrono::microseconds lastTime{-1};
    long backwards = 0;
    long rssAtOneMinute = -1, rssMax = 0, rssMaxAfterOneMinute = 0;
    const Clock::time_point start = Clock::now();
    auto nextReport = start;
    std::string ended;
    for (;;) {
        const SourceFrame f = source->read(std::chrono::seconds(2));
        switch (f.status) {
        case SourceFrame::Status::Ok:
            ++frames;
            if (f.timestamp <= lastTime) ++backwards;
            lastTime = f.timestamp;
            // A 24-bit frame is loaded reduced to 256 colours, and other depths are loaded as they
            // come. A failed load or a failed convolution counts one failure for that frame.
            if (format.bitsPerPixel == 24
                    ? !image.LoadFromBufferTo256Colors(*f.bytes, format.height, format.width)
                    : !image.LoadFromBuffer(*f.bytes, format.height, format.width, format.bitsPerPixel))
                ++failures;
            else if (!image.Convolution(false))
                ++failures;
            held.push_back(f.bytes);
            // A fourth held frame releases the oldest.
            if (held.size() > 3) held.pop_front();
            break;
        case SourceFrame::Status::Timeout: ++timeouts; break;
        case SourceFrame::Status::Interrupted: ++drops; break;
        // Any other status ends the soak. Its error text, or a generic reason, becomes a failure
        // in the summary.
        default: ended = f.errorText.empty() ? "the source ended" : f.errorText; break;
        }
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const long rss = residentKiB();
        rssMax = std::max(rssMax, rss);
        // Growth in the first minute is allowed. The baseline is the first sample at or after 60
        // s, and the high mark counts from that sample on.
        if (elapsed >= 60) {
            if (rssAtOneMinute < 0) rssAtOneMinute = rss;
            rssMaxAfterOneMinute = std::max(rssMaxAfterOneMinute, rss);
        }
        const bool done = !ended.empty() || elapsed >= minutes * 60;
        // nextReport steps 30 s from the start instead of from now, so reports fall at 30, 60, 90
        // s and so on. A final report is also printed when the soak ends.
        if (now >= nextReport || done) {
            std::printf("soak: %6.0f s  rss %7ld KiB  frames %8ld  (%.1f a second)  timeouts %ld  drops %ld\n", elapsed,
                        rss, frames, elapsed > 0 ? double(frames) / elapsed : 0.0, timeouts, drops);
            std::fflush(stdout);
            nextReport += std::chrono::seconds(30);
        }
        if (done) break;
    }
    held.clear();
    source->close();
    // A run shorter than a minute has no baseline and counts as no growth. For example, 50000 KiB
    // at one minute and a high of 58000 KiB give 8000 KiB, under the 8192 KiB limit.
    const long growth = rssAtOneMinute < 0 ? 0 : rssMaxAfterOneMinute - rssAtOneMinute;
    std::printf("soak: resident memory at one minute %ld KiB, highest after it %ld KiB (growth %ld KiB), "
                "highest overall %ld KiB\n",
                rssAtOneMinute, rssMaxAfterOneMinute, growth, rssMax);
    bool ok = true;
    if (growth > 8 * 1024) {
        std::printf("soak: FAIL resident memory grew by %ld KiB after the first minute\n", growth);
        ok = false;
    }
    if (!ended.empty()) {
        std::printf("soak: FAIL %s\n", ended.c_str());
        ok = false;
    }
    // Zero frames also fails, so a source that only timed out cannot pass.
    if (failures || frames == 0) {
        std::printf("soak: FAIL %ld frames, %ld could not be loaded and convolved\n", frames, failures);
        ok = false;
    }
    if (backwards) {
        std::printf("soak: FAIL %ld frames came with a time before the one before them\n", backwards);
        ok = false;
    }
    std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Layout: argv[2] is the source name, and the minutes are at argv[3], or at argv[4] after
    // --as-fast.
    if (argc >= 2 && std::string(argv[1]) == "--source") {
        bool asFast = false;
        int at = 3;
        if (argc > at && std::string(argv[at]) == "--as-fast") {
            asFast = true;
            ++at;
        }
        // atof gives 0 for text that is not a number, so a missing or non-numeric minutes argument
        // is a usage error with status 2.
        if (argc <= at || std::atof(argv[at]) <= 0) {
            std::fprintf(stderr, "usage: %s --source NAME [--as-fast] MINUTES\n", argv[0]);
            return 2;
        }
        QCoreApplication app(argc, argv);
        return soakSource(argv[2], std::atof(argv[at]), asFast);
    }
    if (argc < 2 || std::atof(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: %s MINUTES [file.avi] | --source NAME [--as-fast] MINUTES\n", argv[0]);
        return 2;
    }
    const double minutes = std::atof(argv[1]);
    // Without a second argument, the AVI goes to tyr-soak.avi in the system's temporary folder.
    const std::string path = argc > 2 ? argv[2] : (std::filesystem::temp_directory_path() / "tyr-soak.avi").string();
    QApplication app(argc, argv);

    SourceFormat format;
    // Looks for 640x480 24-bit at 33333 µs a frame, about 30 a second; if several formats match,
    // the last one wins. With no match, the default format keeps width 0.
    for (const SourceFormat& f : TestPatternSource().supportedFormats())
        if (f.width == 640 && f.height == 480 && f.bitsPerPixel == 24 && f.microSecPerFrame == 33333) format = f;
    if (format.width == 0) {
        std::fprintf(stderr, "soak: the test pattern offers no 640x480 24-bit format at 30 frames a second\n");
        return 1;
    }
    // The chosen format is recorded for device 0 under the test pattern's name before the control
    // opens device 0.
    tyrCamControls::sources::FormatMemory::remember(0, TestPatternSource::kName, format);

    tyrCamControls::tyrCamora cam;
    cam.DriverOpen(true);
    if (!cam.DriverOpen()) {
        std::fprintf(stderr, "soak: device 0 does not open\n");
        return 1;
    }
    // Only a notice: the soak still runs on whatever device 0 is.
    if (cam.VideoDriver()->DriverName != TestPatternSource::kName)
        std::printf("soak: device 0 is %s, not the test pattern\n", cam.VideoDriver()->DriverName.c_str());
    cam.SaveToAVIFile(true);
    cam.AVIFilePath(path);
    auto setup = cam.CaptureSetup();
    // No confirmation is asked for, so the capture starts unattended.
    setup->MakeUserHitOKToCapture = false;
    setup->YieldAnotherThread = true;
    setup->RequestedMicroSecPerFrame = 33333;
    setup->TimeLimitEnabled = true;
    // Rounded to the nearest second: 2.5 minutes give 150 s, and 0.01 minutes give 0.6 + 0.5 =
    // 1.1, so 1 s.
    setup->TimeLimitInSeconds = static_cast<int32_t>(minutes * 60 + 0.5);

    auto image = std::make_shared<tyrImaging::ctyrImage>();
    long handled = 0, loadFailures = 0, convolutionFailures = 0;
    // Runs for each acquired frame. It counts every call, then counts a frame whose load or grey
    // reduction fails as a load failure and skips its convolution.
    auto conn = cam.AcquiredVideo.connect(
        [&](tyr::Variant& data, int32_t& h, int32_t& w, int32_t& bits, tyr::Variant& palette) {
            ++handled;
            if (!image->IntializeFromRawData(data, h, w, bits, palette) ||
                !image->ConvertTo256Colors(tyrImaging::tyrImgConvertGrayLuminance)) {
                ++loadFailures;
                return;
            }
            image->ConvolutionMaskType(tyrImaging::tyrIMGCTLowPass3x3Mask);
            if (!image->Convolution(false)) ++convolutionFailures;
        });

    std::printf("soak: %.1f minutes of 640x480 24-bit frames at 30 a second into %s\n", minutes, path.c_str());
    const Clock::time_point start = Clock::now();
    // The soak ends at once unless the capture starts, its status can be read and the status says
    // it is capturing.
    if (!cam.StartCapture() || !cam.UpdateCaptureStatus() || !cam.CaptureStatus()->CapturingNow) {
        std::fprintf(stderr, "soak: the capture did not start\n");
        return 1;
    }
    long rssAtOneMinute = -1, rssMax = 0, rssMaxAfterOneMinute = 0;
    auto nextReport = start;
    for (;;) {
        // qWait processes events while it waits, which lets frames reach the handler during each
        // 200 ms pause.
        QTest::qWait(200);
        const auto now = Clock::now();
        // The capture stops by itself at its time limit. A failed status read or CapturingNow
        // turning false ends the loop.
        const bool capturing = cam.UpdateCaptureStatus() && cam.CaptureStatus()->CapturingNow;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const long rss = residentKiB();
        rssMax = std::max(rssMax, rss);
        if (elapsed >= 60) {
            if (rssAtOneMinute < 0) rssAtOneMinute = rss;
            rssMaxAfterOneMinute = std::max(rssMaxAfterOneMinute, rss);
        }
        if (now >= nextReport || !capturing) {
            const auto s = cam.CaptureStatus();
            std::printf("soak: %6.0f s  rss %7ld KiB  processed %7d  dropped %6d  handled %7ld\n", elapsed, rss,
                        s->CurrentVideoFrame, s->CurrentVideoFramesDropped, handled);
            std::fflush(stdout);
            nextReport += std::chrono::seconds(30);
        }
        if (!capturing) break;
    }
    // The handler may still see a few last frames in this pause.
    QTest::qWait(500); // frames still queued for the handler are dropped at the end; let them go
    const auto s = cam.CaptureStatus();
    const long processed = s->CurrentVideoFrame, dropped = s->CurrentVideoFramesDropped;
    // For example, 5400 frames processed with 12 dropped means 5388 written, and the file must
    // then hold exactly 5388 frames with data.
    const long written = processed - dropped;
    const long inFile = framesInFile(path);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("soak: ran %.0f s; processed %ld = written %ld + dropped %ld; handled %ld (load failures %ld, "
                "convolution failures %ld); frames in the file %ld\n",
                seconds, processed, written, dropped, handled, loadFailures, convolutionFailures, inFile);
    const long growth = rssAtOneMinute < 0 ? 0 : rssMaxAfterOneMinute - rssAtOneMinute;
    std::printf("soak: resident memory at one minute %ld KiB, highest after it %ld KiB (growth %ld KiB), "
                "highest overall %ld KiB\n",
                rssAtOneMinute, rssMaxAfterOneMinute, growth, rssMax);

    bool ok = true;
    // Allocator noise is a few MiB at most; a leak of one frame a minute is 900 KiB.
    if (growth > 8 * 1024) {
        std::printf("soak: FAIL resident memory grew by %ld KiB after the first minute\n", growth);
        ok = false;
    }
    if (inFile != written) {
        std::printf("soak: FAIL the file holds %ld frames, the status says %ld were written\n", inFile, written);
        ok = false;
    }
    // The handler cannot have seen more frames than were written. It may have seen fewer, since
    // frames still queued at the end are dropped.
    if (handled > written || loadFailures || convolutionFailures) {
        std::printf("soak: FAIL the handler saw %ld frames for %ld written, %ld loads and %ld convolutions failed\n",
                    handled, written, loadFailures, convolutionFailures);
        ok = false;
    }
    std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
