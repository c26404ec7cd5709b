/*
 * Records a source into one file for a set time by starting the camera's streaming capture with a
 * file name, codec, frame interval and, for whole seconds, the capture's own time limit. A
 * fractional time is enforced by a single-shot timer that stops the camera, and SIGINT or SIGTERM
 * stop it too. While waiting for the Ended handler, the loop prints progress once a second from
 * the last frame's sequence number. The exit status depends on whether the capture ended
 * successfully.
 */
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <cmath>

#include "tools/tyr/CommandLine.h"
#include "tools/tyr/Commands.h"
#include "tools/tyr/StopSignals.h"
#include "tools/tyr/ToolSupport.h"
#include <tyr/VideoCodec.h>

namespace tyr::tool {

using namespace tyrCamControls;
using Clock = std::chrono::steady_clock;

namespace {

// Puts a capture end reason into words for the failure message, used when the capture gives no
// error text. Any reason not listed reads as the capture having ended.
std::string reasonText(CaptureEndReason reason) {
    switch (reason) {
    case CaptureEndReason::DeviceLost: return "the device went away";
    case CaptureEndReason::DeviceError: return "the device failed";
    case CaptureEndReason::WriteError: return "the file could not be written";
    case CaptureEndReason::DiskFull: return "the disk is full";
    case CaptureEndReason::DropLimit: return "too many frames were dropped";
    default: return "the capture ended";
    }
}

} // namespace

int runRecord(const QStringList& arguments) {
    CommandLine line(QStringLiteral("record"),
                     QStringLiteral("Records SECONDS of SOURCE into FILE, as the camera control's streaming capture "
                                    "makes it: an uncompressed AVI, or with --codec a compressed file whose "
                                    "extension chooses the container (.mkv Matroska, .mp4 MPEG-4, else AVI)."));
    QCommandLineParser& p = line.parser();
    p.addPositionalArgument(QStringLiteral("SOURCE"), QStringLiteral("A slot number, testpattern, a file or a URL."));
    p.addOption({{QStringLiteral("t"), QStringLiteral("time")},
                 QStringLiteral("How long to record."),
                 QStringLiteral("SECONDS")});
    p.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                 QStringLiteral("The file: .avi, .mkv or .mp4."),
                 QStringLiteral("FILE")});
    p.addOption({QStringLiteral("fps"), QStringLiteral("Frames per second (default: the device's rate)."),
                 QStringLiteral("N")});
    p.addOption(
        {QStringLiteral("format"), QStringLiteral("The device format, e.g. 640x480x24."), QStringLiteral("WxHxBITS")});
    p.addOption(
        {QStringLiteral("codec"), QStringLiteral("raw (default), mjpeg, ffv1 or h264."), QStringLiteral("CODEC")});
    if (const auto status = line.parse(arguments, 1)) return *status;
    if (!p.isSet(QStringLiteral("t")) || !p.isSet(QStringLiteral("o"))) {
        message("record: -t SECONDS and -o FILE are needed (tyr record --help)");
        return kUsage;
    }
    double seconds = 0, fps = 0;
    // Both values must be above 0. When --fps is left out it keeps 0.
    if (!line.number(QStringLiteral("t"), 0, seconds) || !line.number(QStringLiteral("fps"), 0, fps)) return kUsage;
    VideoCodec codec = VideoCodec::Raw;
    if (p.isSet(QStringLiteral("codec"))) {
        // A name that is not recognised gives an empty result, which is reported with the usage
        // status.
        const auto chosen = videoCodecFromName(p.value(QStringLiteral("codec")).toStdString());
        if (!chosen) {
            message("record: --codec takes raw, mjpeg, ffv1 or h264, not \"" +
                    p.value(QStringLiteral("codec")).toStdString() + "\"");
            return kUsage;
        }
        codec = *chosen;
    }
    const std::string source = p.positionalArguments().first().toStdString();
    const std::string file = p.value(QStringLiteral("o")).toStdString();
    if (QFileInfo(QString::fromStdString(file)).isDir()) return failure("cannot write " + file + ": it is a folder");
    // The suffix is compared lower-cased, so OUT.MKV counts as mkv.
    const QString extension = QFileInfo(QString::fromStdString(file)).suffix().toLower();
    // Raw frames are only ever an AVI file; a name that says otherwise would mislead.
    if (codec == VideoCodec::Raw && (extension == QStringLiteral("mkv") || extension == QStringLiteral("mp4")))
        return failure("cannot record into " + file + ": raw frames are recorded as AVI only; name the file .avi or " +
                       "choose --codec mjpeg, ffv1 or h264");

    std::string error;
    const auto camera = openSource(source, error);
    if (!camera) return failure(error);
    if (p.isSet(QStringLiteral("format")) && !applyFormat(*camera, p.value(QStringLiteral("format")), source, error))
        return failure(error);

    Camera::StreamOptions options;
    options.fileName = file;
    options.codec = codec;
    // 0 asks for the device's own rate. For example, --fps 30 becomes 33333 microseconds per
    // frame.
    options.microSecPerFrame = fps > 0 ? intervalOfRate(fps) : 0;
    // Whole seconds are the capture's own time limit; a fraction is ours.
    const bool wholeSeconds = std::floor(seconds) == seconds && seconds <= 4'000'000'000.0;
    options.timeLimitSeconds = wholeSeconds ? uint32_t(seconds) : 0;

    std::optional<CaptureEnd> ended;
    int64_t frames = 0;
    tyr::Connection counter =
        camera->FrameArrived.connect([&](std::shared_ptr<const Frame>& frame) { frames = frame->sequence() + 1; });
    tyr::Connection end = camera->Ended.connect([&](CaptureEnd& e) { ended = e; });
    StopSignals stopSignals([&] { camera->stop(); });
    // The handlers and signal routing are in place before start(), so an early end or a stop
    // request is not lost.
    if (!camera->start(options)) {
        const std::string why = camera->errorText();
        return failure("cannot record into " + file + (why.empty() ? "" : ": " + why));
    }
    const auto started = Clock::now();
    QTimer limit;
    if (!wholeSeconds) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&] { camera->stop(); });
        // The millisecond count is truncated, so 2.5 s gives 2500 ms.
        limit.start(int(seconds * 1000));
    }
    while (!ended) {
        // waitUntil runs the event loop, where the timer, the stop signals and the camera's
        // handlers are delivered. A true result means the capture ended within this second.
        if (waitUntil([&] { return ended.has_value(); }, std::chrono::seconds(1))) break;
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        char progress[96];
        // Elapsed time is capped at the requested time, so the line never reads more than, for
        // example, 10 of 10 s while the capture winds down.
        std::snprintf(progress, sizeof progress, "record: %.0f of %g s, %lld frames", std::min(elapsed, seconds),
                      seconds, static_cast<long long>(frames));
        message(progress);
    }
    // The failure message uses the capture's own error text when it has one, and otherwise the
    // reason in words.
    if (!ended->succeeded())
        return failure("recording into " + file +
                       " failed: " + (ended->errorText.empty() ? reasonText(ended->reason) : ended->errorText));
    return kDone;
}

} // namespace tyr::tool
