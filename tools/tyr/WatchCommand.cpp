#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <cstdio>

#include "tools/tyr/ClipRecorder.h"
#include "tools/tyr/CommandLine.h"
#include "tools/tyr/Commands.h"
#include "tools/tyr/MotionDetector.h"
#include "tools/tyr/StopSignals.h"
#include "tools/tyr/ToolSupport.h"
#include <tyr/RegionFile.h>

namespace tyr::tool {

using namespace tyrCamControls;

namespace {

// The boxes of a region file as zones; any other kind of region is refused.
bool readZones(const QString& file, const char* word, std::vector<Zone>& zones, std::string& error) {
    std::vector<tyrImaging::RegionRecord> records;
    if (!tyrImaging::RegionFile::read(file.toStdString(), records, error)) return false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        if (r.type != tyrImaging::tyrImgROITBox) {
            error = file.toStdString() + ": region " + std::to_string(i + 1) + " is a " +
                    tyrImaging::RegionFile::typeName(r.type) + "; " + word + " are boxes";
            return false;
        }
        zones.push_back({r.name.empty() ? "zone " + std::to_string(i + 1) : r.name, r.x1, r.y1, r.x2, r.y2});
    }
    return true;
}

double seconds(std::chrono::microseconds t) { return double(t.count()) / 1e6; }

// A clip file named by the time of its event, never one that exists.
QString clipName(const QString& folder) {
    const QString stem =
        QStringLiteral("event-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = QDir(folder).filePath(stem + QStringLiteral(".avi"));
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = QDir(folder).filePath(stem + QStringLiteral("-") + QString::number(n) + QStringLiteral(".avi"));
    return name;
}

} // namespace

int runWatch(const QStringList& arguments) {
    CommandLine line(
        QStringLiteral("watch"),
        QStringLiteral("Watches SOURCE for motion and writes each event's start and end as a JSON line on stdout:\n"
                       "{\"event\": \"start\"|\"end\", \"start\": s, \"end\": s|null, \"zone\": name, \"score\": mse, "
                       "\"clip\": file|null, \"time\": wall clock}.\n"
                       "Times are seconds on the source's clock. SIGTERM or SIGINT ends the watch cleanly."));
    QCommandLineParser& p = line.parser();
    p.addPositionalArgument(QStringLiteral("SOURCE"), QStringLiteral("A slot number, testpattern, a file or a URL."));
    p.addOption({QStringLiteral("zones"), QStringLiteral("A region file whose boxes are the zones that count."),
                 QStringLiteral("FILE")});
    p.addOption({QStringLiteral("exclude"), QStringLiteral("A region file whose boxes are never looked at."),
                 QStringLiteral("FILE")});
    p.addOption({QStringLiteral("threshold"),
                 QStringLiteral("Mean squared difference above which a zone has motion (default 150)."),
                 QStringLiteral("MSE")});
    p.addOption({QStringLiteral("interval"),
                 QStringLiteral("Each frame is compared with the one this long before (default 0.333)."),
                 QStringLiteral("SECONDS")});
    p.addOption({QStringLiteral("min-duration"), QStringLiteral("Motion shorter than this is no event (default 0.2)."),
                 QStringLiteral("SECONDS")});
    p.addOption({QStringLiteral("quiet"), QStringLiteral("An event ends after this long without motion (default 1)."),
                 QStringLiteral("SECONDS")});
    p.addOption({QStringLiteral("guard"),
                 QStringLiteral("A mean change of the whole picture by more grey levels than this is light, not "
                                "motion (default 12)."),
                 QStringLiteral("LEVELS")});
    p.addOption({QStringLiteral("clips"), QStringLiteral("Records each event into an AVI file in this folder."),
                 QStringLiteral("DIR")});
    p.addOption({QStringLiteral("exec"),
                 QStringLiteral("Runs PROGRAM at each event with the arguments EVENT START END ZONE SCORE CLIP "
                                "(no shell)."),
                 QStringLiteral("PROGRAM")});
    p.addOption(
        {QStringLiteral("format"), QStringLiteral("The device format, e.g. 640x480x24."), QStringLiteral("WxHxBITS")});
    p.addOption({QStringLiteral("fps"), QStringLiteral("Frames per second (default: the device's rate)."),
                 QStringLiteral("N")});
    p.addOption(
        {QStringLiteral("duration"), QStringLiteral("Ends the watch after this long."), QStringLiteral("SECONDS")});
    if (const auto status = line.parse(arguments, 1)) return *status;

    MotionSettings settings;
    double threshold = settings.threshold, interval = seconds(settings.compareInterval),
           minDuration = seconds(settings.minDuration), quiet = seconds(settings.quietTime),
           guard = settings.brightnessGuard, fps = 0, duration = 0;
    if (!line.number(QStringLiteral("threshold"), 0, threshold) ||
        !line.number(QStringLiteral("interval"), 0, interval) ||
        !line.number(QStringLiteral("min-duration"), 0, minDuration, true) ||
        !line.number(QStringLiteral("quiet"), 0, quiet) || !line.number(QStringLiteral("guard"), 0, guard) ||
        !line.number(QStringLiteral("fps"), 0, fps) || !line.number(QStringLiteral("duration"), 0, duration))
        return kUsage;
    const auto micro = [](double s) { return std::chrono::microseconds(int64_t(s * 1e6 + 0.5)); };
    settings.threshold = threshold;
    settings.compareInterval = micro(interval);
    settings.minDuration = micro(minDuration);
    settings.quietTime = micro(quiet);
    settings.brightnessGuard = guard;

    std::string error;
    std::vector<Zone> zones, exclusions;
    if (p.isSet(QStringLiteral("zones")) && !readZones(p.value(QStringLiteral("zones")), "zones", zones, error))
        return failure(error);
    if (p.isSet(QStringLiteral("exclude")) &&
        !readZones(p.value(QStringLiteral("exclude")), "exclusion zones", exclusions, error))
        return failure(error);
    const QString clips = p.value(QStringLiteral("clips"));
    if (!clips.isEmpty() && (!QDir().mkpath(clips) || !QFileInfo(clips).isWritable()))
        return failure("cannot write into " + clips.toStdString());
    const QString program = p.value(QStringLiteral("exec"));

    const std::string source = p.positionalArguments().first().toStdString();
    const auto camera = openSource(source, error);
    if (!camera) return failure(error);
    if (p.isSet(QStringLiteral("format")) && !applyFormat(*camera, p.value(QStringLiteral("format")), source, error))
        return failure(error);

    MotionDetector detector(settings, zones, exclusions);
    ClipRecorder recorder(*camera, fps > 0 ? intervalOfRate(fps) : 0);
    QString clip; // the clip of the event under way
    bool finished = false;
    bool stopping = false;
    int status = kDone;
    bool warnedSize = false;

    const auto report = [&](const MotionEvent& e) {
        const bool start = e.kind == MotionEvent::Kind::Start;
        if (start && !clips.isEmpty()) {
            clip = clipName(clips);
            recorder.beginClip(clip.toStdString());
        }
        QJsonObject o;
        o.insert(QStringLiteral("event"), start ? QStringLiteral("start") : QStringLiteral("end"));
        o.insert(QStringLiteral("start"), seconds(e.start));
        o.insert(QStringLiteral("end"), start ? QJsonValue() : QJsonValue(seconds(e.end)));
        o.insert(QStringLiteral("zone"), QString::fromStdString(e.zone));
        o.insert(QStringLiteral("score"), std::round(e.score * 10) / 10);
        o.insert(QStringLiteral("clip"), clip.isEmpty() ? QJsonValue() : QJsonValue(clip));
        o.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
        std::fflush(stdout);
        if (!program.isEmpty()) {
            const QStringList args{o.value(QStringLiteral("event")).toString(),
                                   QString::number(seconds(e.start), 'f', 3),
                                   start ? QString() : QString::number(seconds(e.end), 'f', 3),
                                   QString::fromStdString(e.zone),
                                   QString::number(e.score, 'f', 1),
                                   clip};
            if (!QProcess::startDetached(program, args)) message("watch: cannot run " + program.toStdString());
        }
        if (!start) {
            if (!clip.isEmpty()) recorder.endClip();
            clip.clear();
        }
    };

    tyr::Connection frames = camera->FrameArrived.connect([&](std::shared_ptr<const Frame>& frame) {
        if (finished || stopping) return; // frames still queued when the watch was asked to end
        const std::vector<uint8_t> grey = greyPixels(*frame);
        if (grey.empty()) {
            if (!std::exchange(warnedSize, true)) message("watch: frames of this format cannot be compared");
            return;
        }
        for (const MotionEvent& e :
             detector.feed(grey, frame->format().width, frame->format().height, frame->timestamp()))
            report(e);
    });
    recorder.onWarning = [](const std::string& text) { message("watch: " + text); };
    recorder.onFinished = [&](const CaptureEnd& end) {
        if (auto last = detector.finish()) report(*last);
        if (!end.succeeded()) {
            message("watch: " + source + " ended: " + (end.errorText.empty() ? "the device failed" : end.errorText));
            status = kFailed;
        }
        finished = true;
    };
    const auto stop = [&] {
        stopping = true;
        // The event under way ends now; its clip is completed before the exit.
        if (auto last = detector.finish()) report(*last);
        recorder.finish();
    };
    StopSignals stopSignals(stop);
    if (!recorder.start(error)) return failure("cannot start " + source + ": " + error);
    QTimer limit;
    if (duration > 0) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, stop);
        limit.start(int(std::min(duration * 1000, 2e9)));
    }
    while (!finished) waitUntil([&] { return finished; }, std::chrono::hours(1));
    return status;
}

} // namespace tyr::tool
