/*
 * Opens a source, optionally sets its format, and saves the first N frames it streams as numbered
 * bitmap files in a folder. The FrameArrived handler writes each frame and stops the camera once
 * the count is reached or a write fails. The Ended handler records how the stream finished, and
 * SIGINT or SIGTERM also stop the camera. The main loop only waits on the event loop until ended
 * is set, treating 20 seconds without a new frame as a failure.
 */
#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <cstdio>

#include "tools/tyr/CommandLine.h"
#include "tools/tyr/Commands.h"
#include "tools/tyr/StopSignals.h"
#include "tools/tyr/ToolSupport.h"
#include <tyr/ctyrImage.h>

namespace tyr::tool {

using namespace tyrCamControls;
using Clock = std::chrono::steady_clock;

int runGrab(const QStringList& arguments) {
    CommandLine line(QStringLiteral("grab"),
                     QStringLiteral("Writes N frames of SOURCE as bitmap files frame-0001.bmp, ... into DIR."));
    QCommandLineParser& p = line.parser();
    p.addPositionalArgument(QStringLiteral("SOURCE"), QStringLiteral("A slot number, testpattern, a file or a URL."));
    p.addOption(
        {{QStringLiteral("n"), QStringLiteral("count")}, QStringLiteral("How many frames."), QStringLiteral("N")});
    p.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                 QStringLiteral("The folder for the files."),
                 QStringLiteral("DIR")});
    p.addOption(
        {QStringLiteral("format"), QStringLiteral("The device format, e.g. 640x480x24."), QStringLiteral("WxHxBITS")});
    if (const auto status = line.parse(arguments, 1)) return *status;
    if (!p.isSet(QStringLiteral("n")) || !p.isSet(QStringLiteral("o"))) {
        message("grab: -n N and -o DIR are needed (tyr grab --help)");
        return kUsage;
    }
    bool countOk = false;
    const int count = p.value(QStringLiteral("n")).toInt(&countOk);
    // The range 1 to 9999 keeps every file name at the four digits of %04d, from frame-0001.bmp to
    // frame-9999.bmp.
    if (!countOk || count < 1 || count > 9999) {
        message("grab: -n takes a number of frames from 1 to 9999, not \"" +
                p.value(QStringLiteral("n")).toStdString() + "\"");
        return kUsage;
    }
    const std::string source = p.positionalArguments().first().toStdString();
    const QString folder = p.value(QStringLiteral("o"));

    // mkpath also succeeds for a folder that already exists, so the directory and writability
    // checks are what turn down a folder this tool cannot write into.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir() || !QFileInfo(folder).isWritable())
        return failure("cannot write into " + folder.toStdString());

    std::string error;
    const auto camera = openSource(source, error);
    if (!camera) return failure(error);
    if (p.isSet(QStringLiteral("format")) && !applyFormat(*camera, p.value(QStringLiteral("format")), source, error))
        return failure(error);

    int written = 0;
    bool stopped = false;
    std::optional<CaptureEnd> ended;
    auto lastProgress = Clock::now();
    tyrImaging::ctyrImage image;
    tyr::Connection frames = camera->FrameArrived.connect([&](std::shared_ptr<const Frame>& frame) {
        // Frames that arrive after the count is met, or after a write has failed, are ignored.
        if (written >= count || !error.empty()) return;
        const FrameFormat& f = frame->format();
        char name[32];
        // written + 1 numbers the files from 1, so the first frame becomes frame-0001.bmp.
        std::snprintf(name, sizeof name, "frame-%04d.bmp", written + 1);
        const std::string path = QDir(folder).filePath(QString::fromLatin1(name)).toStdString();
        if (!image.LoadFromBuffer(frame->bytes(), f.height, f.width, f.bitsPerPixel, f.palette) ||
            !image.SaveToBmpFile(path)) {
            error = "cannot write " + path + ": " + image.LastErrorString;
        } else if (++written < count && Clock::now() - lastProgress >= std::chrono::seconds(1)) {
            lastProgress = Clock::now();
            message("grab: " + std::to_string(written) + " of " + std::to_string(count) + " frames");
        }
        // Stopping from inside the handler is how a complete grab or a failed write ends the
        // stream that the loop below waits on.
        if (written >= count || !error.empty()) camera->stop();
    });
    tyr::Connection end = camera->Ended.connect([&](CaptureEnd& e) { ended = e; });
    StopSignals stopSignals([&] {
        stopped = true;
        camera->stop();
    });
    // The handlers are connected before start(), so frames and the end report are caught from the
    // first one.
    if (!camera->start(Camera::StreamOptions{})) return failure("cannot start " + source + ": " + camera->errorText());

    // A source that delivers nothing for this long is not going to.
    int before = -1;
    // Each pass waits up to 20 s for a new frame or the end. For example, a source stuck at 5
    // frames for 20 s is stopped, given up to 10 s more to report its end, and reported as a
    // failure.
    while (!ended) {
        before = written;
        waitUntil([&] { return ended.has_value() || written != before; }, std::chrono::seconds(20));
        if (!ended && written == before) {
            camera->stop();
            waitUntil([&] { return ended.has_value(); }, std::chrono::seconds(10));
            return failure(source + " delivered no frame for 20 s");
        }
    }
    // A write error is reported before a short count, since a failed write is what stopped the
    // camera.
    if (!error.empty()) return failure(error);
    // A short count is told apart by its cause: a stop signal, or the source ending by itself. In
    // the second case the capture's own error text is added when it gives one.
    if (written < count) {
        if (stopped)
            return failure("grab: stopped after " + std::to_string(written) + " of " + std::to_string(count) +
                           " frames");
        return failure(source + " ended after " + std::to_string(written) + " of " + std::to_string(count) + " frames" +
                       (ended->errorText.empty() ? "" : ": " + ended->errorText));
    }
    return kDone;
}

} // namespace tyr::tool
