#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>

#include "tools/tyr/CommandLine.h"
#include "tools/tyr/Commands.h"
#include "tools/tyr/MotionDetector.h"
#include "tools/tyr/StopSignals.h"
#include "tools/tyr/ToolSupport.h"
#include <tyr/PreTriggerRecorder.h>
#include <tyr/RegionFile.h>
#include <tyr/VideoCodec.h>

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

// A codec option's value, or nullopt after saying what is wrong.
std::optional<VideoCodec> codecOption(const QCommandLineParser& p, VideoCodec fallback) {
    if (!p.isSet(QStringLiteral("codec"))) return fallback;
    const QString name = p.value(QStringLiteral("codec"));
    const auto codec = videoCodecFromName(name.toStdString());
    if (!codec) message("watch: --codec takes raw, mjpeg, ffv1 or h264, not \"" + name.toStdString() + "\"");
    return codec;
}

// What the clip of one event is, once the recorder has taken its trigger.
struct EventClip {
    int64_t trigger = -1;             // the sequence of the frame its first trigger came at
    std::string path;                 // the recorder's name of the clip, once it has taken the trigger
    bool known = false;               // its line can be told
    QString file;                     // empty: the event has no clip
    std::optional<double> firstFrame; // seconds on the source's clock
};

// A line waiting for its clip to be known, lines leaving in order.
struct PendingLine {
    MotionEvent event;
    std::shared_ptr<EventClip> clip;
};

} // namespace

int runWatch(const QStringList& arguments) {
    CommandLine line(
        QStringLiteral("watch"),
        QStringLiteral("Watches SOURCE for motion and writes each event's start and end as a JSON line on stdout:\n"
                       "{\"event\": \"start\"|\"end\", \"start\": s, \"end\": s|null, \"zone\": name, \"score\": mse, "
                       "\"clip\": file|null, \"clipStart\": s|null, \"time\": wall clock}.\n"
                       "Times are seconds on the source's clock; clipStart is the time of the clip's first frame. "
                       "SIGTERM or SIGINT ends the watch cleanly."));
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
    p.addOption({QStringLiteral("clips"),
                 QStringLiteral("Records each event into a clip in this folder, named by its time, from --pre seconds "
                                "before its start to --post seconds after its end."),
                 QStringLiteral("DIR")});
    p.addOption({QStringLiteral("pre"), QStringLiteral("How long before its event's start a clip begins (default 5)."),
                 QStringLiteral("SECONDS")});
    p.addOption({QStringLiteral("post"), QStringLiteral("How long after its event's end a clip goes on (default 2)."),
                 QStringLiteral("SECONDS")});
    p.addOption({QStringLiteral("codec"), QStringLiteral("The clips' codec: raw, mjpeg, ffv1 or h264 (default h264)."),
                 QStringLiteral("CODEC")});
    p.addOption({QStringLiteral("container"),
                 QStringLiteral("The clips' container: mkv, mp4 or avi (default mkv; avi for raw clips)."),
                 QStringLiteral("KIND")});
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
           guard = settings.brightnessGuard, fps = 0, duration = 0, pre = 5, post = 2;
    if (!line.number(QStringLiteral("threshold"), 0, threshold) ||
        !line.number(QStringLiteral("interval"), 0, interval) ||
        !line.number(QStringLiteral("min-duration"), 0, minDuration, true) ||
        !line.number(QStringLiteral("quiet"), 0, quiet) || !line.number(QStringLiteral("guard"), 0, guard) ||
        !line.number(QStringLiteral("fps"), 0, fps) || !line.number(QStringLiteral("duration"), 0, duration) ||
        !line.number(QStringLiteral("pre"), 0, pre, true) || !line.number(QStringLiteral("post"), 0, post, true))
        return kUsage;
    if (pre > 3600 || post > 3600) {
        message("watch: --pre and --post take at most 3600 seconds");
        return kUsage;
    }
    const auto micro = [](double s) { return std::chrono::microseconds(int64_t(s * 1e6 + 0.5)); };
    settings.threshold = threshold;
    settings.compareInterval = micro(interval);
    settings.minDuration = micro(minDuration);
    settings.quietTime = micro(quiet);
    settings.brightnessGuard = guard;

    const bool codecChosen = p.isSet(QStringLiteral("codec"));
    const auto codec = codecOption(p, VideoCodec::H264);
    if (!codec) return kUsage;
    const QString container = p.isSet(QStringLiteral("container"))
                                  ? p.value(QStringLiteral("container")).toLower()
                                  : (*codec == VideoCodec::Raw ? QStringLiteral("avi") : QStringLiteral("mkv"));
    if (container != QStringLiteral("mkv") && container != QStringLiteral("mp4") &&
        container != QStringLiteral("avi")) {
        message("watch: --container takes mkv, mp4 or avi, not \"" +
                p.value(QStringLiteral("container")).toStdString() + "\"");
        return kUsage;
    }
    if (*codec == VideoCodec::Raw && container != QStringLiteral("avi"))
        return failure("raw clips are AVI files only; choose --container avi or --codec mjpeg, ffv1 or h264");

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
    const uint32_t frameInterval = fps > 0 ? intervalOfRate(fps) : camera->microSecPerFrame();

    // The recorder's notices, from its thread, handed to this one.
    QObject context;
    std::mutex noticesMutex;
    std::deque<PreTriggerRecorder::Clip> notices;
    std::function<void()> takeNotices; // set below, once what it needs exists

    // The clips, recorded around the events from a ring of the seconds before.
    // Its span reaches back from the report of a start (which comes once the
    // motion has lasted --min-duration, later by a frame or a few skipped
    // ones) to --pre seconds before the motion began.
    std::unique_ptr<PreTriggerRecorder> recorder;
    std::chrono::microseconds ringSpan{0};
    if (!clips.isEmpty()) {
        ringSpan = micro(pre) + settings.minDuration + std::chrono::milliseconds(500);
        const auto makeRecorder = [&](VideoCodec c, std::string& why) {
            PreTriggerRecorder::Options o;
            o.folder = QDir(clips).absolutePath().toStdString();
            o.extension = "." + container.toStdString();
            o.codec = c;
            o.preTrigger = std::chrono::duration_cast<std::chrono::milliseconds>(ringSpan);
            o.postTrigger = std::chrono::milliseconds(int64_t(post * 1000 + 0.5));
            // Uncompressed and lossless clips get room for the whole span as
            // raw frames, so that no second before the trigger is lost.
            if (c == VideoCodec::Raw || c == VideoCodec::FFV1) {
                const double framesInSpan =
                    double(ringSpan.count()) / double(frameInterval ? frameInterval : 33333) + 4;
                const double rawBytes = framesInSpan * double(camera->format().imageBytes());
                o.memoryLimit = std::size_t(std::clamp(rawBytes, double(o.memoryLimit), double(1024u << 20)));
            }
            o.triggered = [&](const PreTriggerRecorder::Clip& clip) {
                {
                    std::lock_guard lock(noticesMutex);
                    notices.push_back(clip);
                }
                QMetaObject::invokeMethod(
                    &context, [&] { takeNotices(); }, Qt::QueuedConnection);
            };
            auto r = std::make_unique<PreTriggerRecorder>(std::move(o));
            if (r->start(camera->format(), frameInterval)) return r;
            why = r->errorText();
            return std::unique_ptr<PreTriggerRecorder>();
        };
        recorder = makeRecorder(*codec, error);
        if (!recorder && !codecChosen) {
            // The default asks for libx264; without it the clips are still made, as MJPEG.
            std::string why;
            recorder = makeRecorder(VideoCodec::MJPEG, why);
            if (recorder)
                message("watch: no h264 clips (" + error + "); recording mjpeg clips instead (--codec chooses)");
        }
        if (!recorder)
            return failure("cannot record " + std::string(videoCodecName(*codec)) + " clips in " +
                           container.toStdString() + " files: " + error);
    }

    MotionDetector detector(settings, zones, exclusions);
    bool finished = false;
    bool stopping = false;
    int status = kDone;
    bool warnedSize = false;

    // Frames pushed into the recorder, by sequence, back as far as a clip can begin.
    std::deque<std::pair<int64_t, std::chrono::microseconds>> pushed;
    const auto timeOf = [&](int64_t sequence) -> std::optional<double> {
        if (sequence < 0) return std::nullopt;
        const auto at = std::lower_bound(pushed.begin(), pushed.end(), sequence,
                                         [](const auto& entry, int64_t s) { return entry.first < s; });
        if (at != pushed.end() && at->first == sequence) return seconds(at->second);
        if (pushed.empty()) return std::nullopt;
        // Older than what is kept: frames are a frame interval apart in sequence.
        return seconds(pushed.front().second) -
               double(pushed.front().first - sequence) * double(std::max<uint32_t>(frameInterval, 1)) / 1e6;
    };

    std::shared_ptr<EventClip> current;          // the clip of the event under way
    std::deque<std::shared_ptr<EventClip>> open; // clips whose trigger the recorder has not taken yet
    std::deque<PendingLine> lines;

    const auto print = [&](const PendingLine& pending) {
        const MotionEvent& e = pending.event;
        const bool start = e.kind == MotionEvent::Kind::Start;
        const QString clip = pending.clip ? pending.clip->file : QString();
        QJsonValue first; // null unless the clip's first frame is known
        if (!clip.isEmpty() && pending.clip->firstFrame) first = *pending.clip->firstFrame;
        QJsonObject o;
        o.insert(QStringLiteral("event"), start ? QStringLiteral("start") : QStringLiteral("end"));
        o.insert(QStringLiteral("start"), seconds(e.start));
        o.insert(QStringLiteral("end"), start ? QJsonValue() : QJsonValue(seconds(e.end)));
        o.insert(QStringLiteral("zone"), QString::fromStdString(e.zone));
        o.insert(QStringLiteral("score"), std::round(e.score * 10) / 10);
        o.insert(QStringLiteral("clip"), clip.isEmpty() ? QJsonValue() : QJsonValue(clip));
        o.insert(QStringLiteral("clipStart"), first);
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
    };
    // Lines leave in order, each once its clip is known.
    const auto flush = [&] {
        while (!lines.empty() && (!lines.front().clip || lines.front().clip->known)) {
            print(lines.front());
            lines.pop_front();
        }
    };
    // A clip whose writing failed part way (a full disk) is told as it ends.
    const auto warnIncomplete = [&] {
        for (const PreTriggerRecorder::Clip& clip : recorder->takeClips())
            if (!clip.errorText.empty() && clip.framesWritten > 0)
                message("watch: clip " + clip.fileName + " is incomplete: " + clip.errorText);
    };
    // What a notice tells of a clip: its file, and the time of its first frame,
    // which a clip begun before the encoder has given out a frame learns later.
    const auto learn = [&](EventClip& clip, const PreTriggerRecorder::Clip& taken) {
        if (clip.path.empty()) {
            // A clip cut short (a full disk) still holds what was written; one
            // that got no frame at all is no clip.
            if (!taken.errorText.empty() && taken.framesWritten == 0) {
                message("watch: cannot record clip " + taken.fileName + ": " + taken.errorText);
                clip.known = true;
                return;
            }
            clip.path = taken.fileName;
            // The clip's name as the folder was given.
            clip.file = QDir(clips).filePath(QFileInfo(QString::fromStdString(taken.fileName)).fileName());
        } else if (taken.fileName != clip.path) {
            clip.known = true; // that clip ended before it got a frame
            return;
        }
        if (taken.firstSequence >= 0) {
            clip.firstFrame = timeOf(taken.firstSequence);
            clip.known = true;
        }
    };
    takeNotices = [&] {
        std::deque<PreTriggerRecorder::Clip> taken;
        {
            std::lock_guard lock(noticesMutex);
            taken.swap(notices);
        }
        // Notices come in the order of the triggers; each answers the clips
        // waiting whose trigger it has reached.
        for (const PreTriggerRecorder::Clip& t : taken) {
            while (!open.empty() && t.lastTriggerSequence >= open.front()->trigger) {
                learn(*open.front(), t);
                if (!open.front()->known) break;
                open.pop_front();
            }
        }
        flush();
        warnIncomplete();
    };
    // At the end: clips whose trigger the recorder never took, or whose first frame never came.
    const auto giveUp = [&] {
        for (const auto& clip : open) clip->known = true;
        open.clear();
        flush();
    };

    const auto report = [&](const MotionEvent& e) {
        const bool start = e.kind == MotionEvent::Kind::Start;
        if (start) {
            current.reset();
            if (recorder && !pushed.empty()) {
                current = std::make_shared<EventClip>();
                current->trigger = pushed.back().first;
                open.push_back(current);
                recorder->trigger();
            }
        }
        lines.push_back({e, current});
        if (!start) current.reset();
        flush();
    };

    // A source that stops sending (a stream whose server went away while it
    // reconnects, a camera that stalls) is told once, and again when its
    // frames come back.
    constexpr auto kSilence = std::chrono::seconds(3);
    auto lastFrameAt = std::chrono::steady_clock::now();
    bool silent = false;
    QTimer silence;
    QObject::connect(&silence, &QTimer::timeout, [&] {
        if (!silent && !finished && std::chrono::steady_clock::now() - lastFrameAt >= kSilence) {
            silent = true;
            message("watch: no frames from " + source + " for " + std::to_string(kSilence.count()) +
                    " s; waiting for them to come back");
        }
    });

    tyr::Connection frames = camera->FrameArrived.connect([&](std::shared_ptr<const Frame>& frame) {
        if (finished || stopping) return; // frames still queued when the watch was asked to end
        lastFrameAt = std::chrono::steady_clock::now();
        if (std::exchange(silent, false)) message("watch: frames from " + source + " again");
        if (recorder && recorder->push(frame)) {
            pushed.emplace_back(frame->sequence(), frame->timestamp());
            const auto keep = ringSpan + std::chrono::seconds(3);
            while (pushed.size() > 1 && pushed.back().second - pushed.front().second > keep) pushed.pop_front();
        }
        const std::vector<uint8_t> grey = greyPixels(*frame);
        if (grey.empty()) {
            if (!std::exchange(warnedSize, true)) message("watch: frames of this format cannot be compared");
            return;
        }
        for (const MotionEvent& e :
             detector.feed(grey, frame->format().width, frame->format().height, frame->timestamp()))
            report(e);
        // The clip goes on while the event does (and until its first frame is
        // known); --post seconds after its last trigger it is complete.
        if ((current && !(current->known && current->file.isEmpty())) || !open.empty()) recorder->trigger();
    });
    // The end of the stream: the event under way ends, the open clip is completed.
    const auto conclude = [&](const CaptureEnd& end) {
        if (std::exchange(finished, true)) return;
        if (auto last = detector.finish()) report(*last);
        if (recorder) {
            recorder->finish(); // every frame pushed is in its clip now
            takeNotices();
            giveUp();
        }
        flush();
        if (!end.succeeded()) {
            message("watch: " + source + " ended: " + (end.errorText.empty() ? "the device failed" : end.errorText));
            status = kFailed;
        }
    };
    tyr::Connection ended = camera->Ended.connect([&](CaptureEnd& end) { conclude(end); });
    const auto stop = [&] {
        if (std::exchange(stopping, true)) return;
        if (!camera->stop()) conclude(CaptureEnd{});
    };
    StopSignals stopSignals(stop);
    Camera::StreamOptions options;
    options.microSecPerFrame = fps > 0 ? frameInterval : 0;
    // A watch runs for days: frames it could not keep up with are no error.
    options.maxPercentDropped = 100;
    if (!camera->start(options)) {
        const std::string why = camera->errorText();
        return failure("cannot start " + source + ": " + (why.empty() ? "the stream did not start" : why));
    }
    lastFrameAt = std::chrono::steady_clock::now();
    silence.start(1000);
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
