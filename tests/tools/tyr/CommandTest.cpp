// The built `tyr` command, run as a shell runs it, on the test-pattern camera.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "capture/ProbeProcess.h"
#include "capture/sources/MediaTestSupport.h"

using namespace std::chrono_literals;

namespace {

// One QCoreApplication for the whole test program, made on first use. Its argc and argv are static
// because Qt requires them to stay valid while the application lives.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_tools_tyr";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// status stays -1 unless the tool exited normally, so a crash or a kill can never look like a
// success.
struct Result {
    int status = -1;
    QByteArray out, err;
};

// The caller owns the returned process, which has been started but not waited for. TYR_TOOL is a
// macro naming the built tool.
QProcess* startTool(const QStringList& arguments, const QString& folder = {}) {
    auto* p = new QProcess;
    if (!folder.isEmpty()) p->setWorkingDirectory(folder);
    p->start(QStringLiteral(TYR_TOOL), arguments);
    return p;
}

// Waits up to limitMs. A tool still running then is killed, which counts as a test failure and
// gives status -1. Output is read after the end, so it holds whatever the caller has not already
// read.
Result finish(QProcess& p, int limitMs = 60'000) {
    Result r;
    // A process that has already ended is not waited for.
    if (p.state() != QProcess::NotRunning && !p.waitForFinished(limitMs)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "tyr did not finish in time";
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

Result run(const QStringList& arguments, const QString& folder = {}) {
    // Makes sure the application exists before any process is started.
    App();
    std::unique_ptr<QProcess> p(startTool(arguments, folder));
    return finish(*p);
}

// One stream's fields as ffprobe reports them, "key=value" per line; with
// `container`, the file's format name and duration follow.
QString probe(const QString& file, const QString& entries, bool countFrames = false, bool container = false) {
    std::vector<std::string> args{"-v", "error"};
    // -count_frames makes ffprobe decode the stream, which is what fills in nb_read_frames.
    if (countFrames) args.push_back("-count_frames");
    // With container set, entries "codec_name" become
    // "stream=codec_name:format=format_name,duration", so the format's lines follow the stream's.
    args.insert(args.end(), {"-select_streams", "v:0", "-show_entries",
                             "stream=" + entries.toStdString() + (container ? ":format=format_name,duration" : ""),
                             "-of", "default=noprint_wrappers=1", file.toStdString()});
    const auto text = probeProcess::ffprobe(args);
    // On failure the text names the file and matches no expected field, so the comparisons fail
    // and show which file could not be read.
    if (!text) return QStringLiteral("ffprobe failed on ") + file;
    return QString::fromStdString(*text).trimmed();
}

// One "key=value" of probe()'s answer.
QString valueOf(const QString& fields, const QString& key) {
    // Requires '=' right after the key, so "width" cannot match a longer key that merely begins
    // with it. A line "width=160" gives "160", and a missing key gives an empty string.
    for (const QString& line : fields.split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char('='))) return line.mid(key.size() + 1);
    return {};
}

// Whether ffmpeg decodes the whole file without an error.
bool decodes(const QString& file) {
    // -xerror stops at the first decoding error, and the null output decodes everything without
    // writing a file.
    return probeProcess::run({"ffmpeg", "-v", "error", "-xerror", "-i", file.toStdString(), "-f", "null", "-"})
        .has_value();
}

void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    // ASSERT_TRUE here returns only from writeText, and the calling test carries on with a missing
    // file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

std::vector<QJsonObject> jsonLines(const QByteArray& out) {
    std::vector<QJsonObject> lines;
    // Blank lines are skipped. A line that is not a JSON object fails the test but still adds an
    // empty object, so the count matches the lines printed.
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        EXPECT_TRUE(doc.isObject()) << line.constData();
        lines.push_back(doc.object());
    }
    return lines;
}

} // namespace

TEST(TyrCommand, DevicesListsTheTestPattern) {
    const Result r = run({QStringLiteral("devices")});
    EXPECT_EQ(r.status, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("tyr test pattern camera")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("Source: testpattern")) << r.out.constData();
}

TEST(TyrCommand, GrabWritesNBitmapsOfTheChosenSizeAndDepth) {
    const struct {
        const char* format;
        const char* size;
        const char* pixels; // as ffprobe names them
    } cases[] = {{"160x120x8", "width=160\nheight=120", "pal8"}, {"320x240x24", "width=320\nheight=240", "bgr24"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("frames"));
        const Result r =
            run({QStringLiteral("grab"), QStringLiteral("testpattern"), QStringLiteral("-n"), QStringLiteral("3"),
                 QStringLiteral("-o"), out, QStringLiteral("--format"), QString::fromLatin1(c.format)});
        ASSERT_EQ(r.status, 0) << r.err.constData();
        // Frames are numbered from 1 with four digits, and nothing else is written into the
        // folder.
        EXPECT_EQ(QDir(out).entryList(QDir::Files),
                  (QStringList{QStringLiteral("frame-0001.bmp"), QStringLiteral("frame-0002.bmp"),
                               QStringLiteral("frame-0003.bmp")}));
        for (int i = 1; i <= 3; ++i) {
            // The "000%1" pattern suits the single-digit numbers 1 to 3 used here.
            const QString file = QDir(out).filePath(QStringLiteral("frame-000%1.bmp").arg(i));
            EXPECT_EQ(probe(file, QStringLiteral("codec_name,width,height,pix_fmt")),
                      QStringLiteral("codec_name=bmp\n") + QLatin1String(c.size) + QStringLiteral("\npix_fmt=") +
                          QLatin1String(c.pixels));
        }
    }
}

TEST(TyrCommand, RecordWritesAnAviWithTheFramesOfItsTimeAndRate) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("two seconds.avi"));
    const Result r = run({QStringLiteral("record"), QStringLiteral("testpattern"), QStringLiteral("-t"),
                          QStringLiteral("2"), QStringLiteral("-o"), file, QStringLiteral("--fps"),
                          QStringLiteral("10"), QStringLiteral("--format"), QStringLiteral("160x120x24")});
    ASSERT_EQ(r.status, 0) << r.err.constData();
    // A successful record prints nothing on standard output.
    EXPECT_TRUE(r.out.isEmpty());
    const QString fields = probe(file, QStringLiteral("codec_name,width,height,r_frame_rate,nb_read_frames"), true);
    EXPECT_TRUE(fields.startsWith(
        QStringLiteral("codec_name=rawvideo\nwidth=160\nheight=120\nr_frame_rate=10/1\nnb_read_frames=")))
        << fields.toStdString();
    // nb_read_frames is the last field asked for, so the text after the last '=' is the frame
    // count.
    const int frames = fields.section(QLatin1Char('='), -1).toInt();
    // Two seconds at 10 frames a second gives 20 frames, and 19 to 21 are accepted.
    EXPECT_NEAR(frames, 20, 1);
}

// Each codec in the container the file's name chooses, as ffprobe and ffmpeg read it.
TEST(TyrCommand, RecordWritesTheChosenCodecInTheContainerOfItsName) {
    const struct {
        const char* codec;
        const char* file;
        const char* codecName; // as ffprobe names them
        const char* formatName;
    } cases[] = {
        {"mjpeg", "yard.avi", "mjpeg", "avi"},           {"ffv1", "yard.mkv", "ffv1", "matroska,webm"},
        {"h264", "yard.mkv", "h264", "matroska,webm"},   {"h264", "yard.mp4", "h264", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"MJPEG", "yard.mkv", "mjpeg", "matroska,webm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.file);
        QTemporaryDir dir;
        const QString file = dir.filePath(QString::fromLatin1(c.file));
        const Result r =
            run({QStringLiteral("record"), QStringLiteral("testpattern"), QStringLiteral("-t"), QStringLiteral("2"),
                 QStringLiteral("-o"), file, QStringLiteral("--fps"), QStringLiteral("10"), QStringLiteral("--format"),
                 QStringLiteral("160x120x24"), QStringLiteral("--codec"), QString::fromLatin1(c.codec)});
        ASSERT_EQ(r.status, 0) << r.err.constData();
        const QString fields = probe(file, QStringLiteral("codec_name,width,height,nb_read_frames"), true, true);
        EXPECT_EQ(valueOf(fields, QStringLiteral("codec_name")), QLatin1String(c.codecName)) << fields.toStdString();
        EXPECT_EQ(valueOf(fields, QStringLiteral("format_name")), QLatin1String(c.formatName));
        EXPECT_EQ(valueOf(fields, QStringLiteral("width")), QStringLiteral("160"));
        EXPECT_EQ(valueOf(fields, QStringLiteral("height")), QStringLiteral("120"));
        // Two seconds at 10 frames a second; a busy machine may lose the first few.
        const int frames = valueOf(fields, QStringLiteral("nb_read_frames")).toInt();
        const double seconds = valueOf(fields, QStringLiteral("duration")).toDouble();
        EXPECT_GE(frames, 10);
        EXPECT_LE(frames, 21);
        // Duration must fit the frames read: 15 frames need at least 1.35 s, and no file may run
        // past 2.15 s.
        EXPECT_GE(seconds, frames / 10.0 - 0.15);
        EXPECT_LE(seconds, 2.15);
        EXPECT_TRUE(decodes(file));
    }
}

TEST(TyrCommand, FailuresEndWithOneLineOnStderrAndANonZeroStatus) {
    QTemporaryDir dir;
    writeText(dir.filePath(QStringLiteral("bad.json")), "{not json");
    writeText(dir.filePath(QStringLiteral("line.json")),
              R"({"format": "tyr regions", "version": 1,
                  "regions": [{"type": "line", "x1": 0, "y1": 0, "x2": 9, "y2": 9}]})");
    const QString out = dir.filePath(QStringLiteral("out"));
    const QString tp = QStringLiteral("testpattern");
    const struct {
        const char* label;
        QStringList arguments;
        int status;
        const char* says;
    } cases[] = {
        {"a missing source", {"grab", "no-such-source", "-n", "1", "-o", out}, 1, "no such file"},
        {"a missing file", {"record", "/no/such/video.avi", "-t", "1", "-o", out + ".avi"}, 1, "/no/such/video.avi"},
        {"a format not offered",
         {"grab", tp, "-n", "1", "-o", out, "--format", "100x100x8"},
         1,
         "does not offer 100x100x8"},
        {"a malformed format", {"grab", tp, "-n", "1", "-o", out, "--format", "big"}, 1, "not a format"},
        {"an unwritable folder", {"grab", tp, "-n", "1", "-o", "/proc/tyr-frames"}, 1, "cannot write into"},
        {"an unwritable file", {"record", tp, "-t", "1", "-o", "/no/such/folder/x.avi"}, 1, "cannot record into"},
        {"a bad region file",
         {"watch", tp, "--zones", dir.filePath(QStringLiteral("bad.json"))},
         1,
         "is not a region file"},
        {"zones that are not boxes",
         {"watch", tp, "--zones", dir.filePath(QStringLiteral("line.json"))},
         1,
         "zones are boxes"},
        {"a missing option", {"grab", tp, "-o", out}, 2, "-n N and -o DIR are needed"},
        {"a bad number", {"record", tp, "-t", "soon", "-o", out}, 2, "-t takes a number above 0"},
        {"an unknown option", {"grab", tp, "-n", "1", "-o", out, "--colour"}, 2, "colour"},
        {"an unknown command", {"frobnicate"}, 2, "no command \"frobnicate\""},
        {"an unknown codec", {"record", tp, "-t", "1", "-o", out + ".mkv", "--codec", "vp9"}, 2, "--codec takes raw"},
        {"ffv1 in MP4", {"record", tp, "-t", "1", "-o", out + ".mp4", "--codec", "ffv1"}, 1, "cannot hold ffv1"},
        {"raw frames in MKV", {"record", tp, "-t", "1", "-o", out + ".mkv"}, 1, "AVI only"},
        {"clips of an unknown codec", {"watch", tp, "--clips", out, "--codec", "theora"}, 2, "--codec takes raw"},
        {"clips of an unknown container", {"watch", tp, "--clips", out, "--container", "ogg"}, 2, "--container takes"},
        {"ffv1 clips in MP4",
         {"watch", tp, "--clips", out, "--codec", "ffv1", "--container", "mp4"},
         1,
         "cannot hold ffv1"},
        {"raw clips in MKV",
         {"watch", tp, "--clips", out, "--codec", "raw", "--container", "mkv"},
         1,
         "AVI files only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Result r = run(c.arguments);
        // The table uses status 1 for failures met while running and 2 for mistakes in the command
        // line.
        EXPECT_EQ(r.status, c.status);
        // A single newline in standard error means exactly one line of message.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.constData();
        EXPECT_TRUE(r.err.startsWith("tyr: ")) << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
        // Refused before any frame was read: nothing was written.
        for (const char* extension : {".mkv", ".mp4"}) EXPECT_FALSE(QFile::exists(out + QLatin1String(extension)));
        EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
    }
}

// The test pattern's object crosses the lower part of the picture from frame
// time 0 to 2.5 s (and every 8 s after). Four watchers run side by side on
// 320x240 frames: one sees the crossing end by itself, one is stopped in the
// middle of it, two look only where nothing moves.
TEST(TyrCommand, WatchReportsTheCrossingInItsZonesAndEndsOnSigterm) {
    App();
    QTemporaryDir dir;
    // Writes a region file holding the given boxes under a name in the temporary folder and
    // returns its path.
    const auto zones = [&](const char* name, const QByteArray& boxes) {
        const QString path = dir.filePath(QString::fromLatin1(name) + QStringLiteral(".json"));
        writeText(path, R"({"format": "tyr regions", "version": 1, "regions": [)" + boxes + "]}");
        return path;
    };
    // Rows from 0 at the top. The object runs through rows 120 to 222; the
    // dial's needle turns left of column 195, the counter counts above row 45.
    const QString road =
        zones("road", R"({"type": "box", "x1": 0, "y1": 120, "x2": 319, "y2": 235, "name": "road; rm x"})");
    const QString sky = zones("sky", R"({"type": "box", "x1": 200, "y1": 50, "x2": 319, "y2": 115, "name": "sky"})");
    // The excluding watcher looks at `lower` minus `path`, which leaves only the still part of the
    // picture.
    const QString lower = zones("lower", R"({"type": "box", "x1": 195, "y1": 50, "x2": 319, "y2": 239})");
    const QString path = zones("path", R"({"type": "box", "x1": 150, "y1": 118, "x2": 319, "y2": 239})");
    const QString full = dir.filePath(QStringLiteral("full"));
    const QString cut = dir.filePath(QStringLiteral("cut"));
    QDir().mkpath(full);
    QDir().mkpath(cut);
    // --quiet 0.4 ends an event once the zone has been still for 0.4 s.
    const QStringList common{QStringLiteral("watch"),      QStringLiteral("testpattern"), QStringLiteral("--format"),
                             QStringLiteral("320x240x24"), QStringLiteral("--quiet"),     QStringLiteral("0.4")};
    std::unique_ptr<QProcess> whole(startTool(
        common + QStringList{"--zones", road, "--clips", "clips", "--codec", "raw", "--exec", "/usr/bin/touch"}, full));
    // Runs in `cut` with the default codec and container, to be stopped in mid-event.
    std::unique_ptr<QProcess> stopped(startTool(common + QStringList{"--zones", road, "--clips", "clips"}, cut));
    std::unique_ptr<QProcess> away(startTool(common + QStringList{"--zones", sky}));
    std::unique_ptr<QProcess> excluded(startTool(common + QStringList{"--zones", lower, "--exclude", path}));

    // Stopped a second after its event starts, the second watcher ends the
    // event and its clip then; the others run until the first has seen the
    // whole crossing.
    QByteArray wholeOut, stoppedOut;
    bool stoppedSignalled = false;
    std::optional<std::chrono::steady_clock::time_point> stoppedStart;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Both outputs are polled in 25 ms steps until the first watcher has reported an end and the
    // second has been signalled, or 30 s have passed.
    while (std::chrono::steady_clock::now() < deadline &&
           !(wholeOut.contains(R"("event":"end")") && stoppedSignalled)) {
        whole->waitForReadyRead(25);
        stopped->waitForReadyRead(25);
        wholeOut += whole->readAllStandardOutput();
        stoppedOut += stopped->readAllStandardOutput();
        if (!stoppedStart && stoppedOut.contains(R"("event":"start")")) stoppedStart = std::chrono::steady_clock::now();
        // One second after its start, well inside the 2.5 s crossing, the second watcher gets
        // SIGTERM.
        if (stoppedStart && !stoppedSignalled && std::chrono::steady_clock::now() - *stoppedStart >= 1s) {
            ::kill(pid_t(stopped->processId()), SIGTERM);
            stoppedSignalled = true;
        }
    }
    ASSERT_TRUE(stoppedSignalled);
    // The remaining watchers are ended the same way once the crossing has been seen whole.
    for (QProcess* p : {whole.get(), away.get(), excluded.get()}) ::kill(pid_t(p->processId()), SIGTERM);
    Result w = finish(*whole, 20'000), s = finish(*stopped, 20'000), a = finish(*away, 20'000),
           e = finish(*excluded, 20'000);
    // Output read during the loop is put in front of what finish read, so each Result holds the
    // whole standard output.
    w.out.prepend(wholeOut);
    s.out.prepend(stoppedOut);
    // Status 0 after SIGTERM is expected, so the tool must treat the signal as a normal end.
    for (const Result* r : {&w, &s, &a, &e}) EXPECT_EQ(r->status, 0) << r->err.constData();
    EXPECT_TRUE(a.out.isEmpty()) << "nothing moves right of the dial: " << a.out.constData();
    EXPECT_TRUE(e.out.isEmpty()) << "the part of the zone left over sees nothing: " << e.out.constData();

    const auto lines = jsonLines(w.out);
    // One crossing in the road zone gives exactly a start and an end line.
    ASSERT_EQ(lines.size(), 2u) << w.out.constData();
    EXPECT_EQ(lines[0].value("event").toString(), QStringLiteral("start"));
    EXPECT_EQ(lines[1].value("event").toString(), QStringLiteral("end"));
    EXPECT_NEAR(lines[0].value("start").toDouble(), 0.0, 0.5);
    // The start line carries a null end because the event is still under way.
    EXPECT_TRUE(lines[0].value("end").isNull());
    EXPECT_NEAR(lines[1].value("end").toDouble(), 2.5, 0.5);
    for (const QJsonObject& o : lines) {
        EXPECT_EQ(o.value("zone").toString(), QStringLiteral("road; rm x"));
        EXPECT_GT(o.value("score").toDouble(), 150.0);
        EXPECT_EQ(o.value("clip").toString(), lines[0].value("clip").toString());
    }
    // The clip's name is relative to the folder the watcher ran in.
    const QString clip = QDir(full).filePath(lines[0].value("clip").toString());
    EXPECT_TRUE(clip.endsWith(QStringLiteral(".avi"))) << clip.toStdString();
    EXPECT_TRUE(probe(clip, QStringLiteral("codec_name,width,height"))
                    .startsWith(QStringLiteral("codec_name=rawvideo\nwidth=320\nheight=240")));
    // The event command got the event as its arguments, untouched by any shell.
    for (const char* file : {"start", "end", "road; rm x"})
        EXPECT_TRUE(QFile::exists(QDir(full).filePath(QString::fromLatin1(file)))) << file;

    const auto cutLines = jsonLines(s.out);
    ASSERT_EQ(cutLines.size(), 2u) << s.out.constData();
    EXPECT_EQ(cutLines[1].value("event").toString(), QStringLiteral("end"));
    // An end before 2.5 s shows that the signal, not the crossing, closed the event.
    EXPECT_LT(cutLines[1].value("end").toDouble(), 2.5);
    const QString cutClip = QDir(cut).filePath(cutLines[0].value("clip").toString());
    // By default a clip is H.264 in Matroska; the signal completed it.
    const QString cutFields = probe(cutClip, QStringLiteral("codec_name,nb_read_frames"), true, true);
    EXPECT_TRUE(cutClip.endsWith(QStringLiteral(".mkv"))) << cutClip.toStdString();
    EXPECT_EQ(valueOf(cutFields, QStringLiteral("codec_name")), QStringLiteral("h264")) << cutFields.toStdString();
    EXPECT_EQ(valueOf(cutFields, QStringLiteral("format_name")), QStringLiteral("matroska,webm"));
    // The clip must hold frames and decode, so it was completed even though the tool was stopped.
    EXPECT_GT(valueOf(cutFields, QStringLiteral("nb_read_frames")).toInt(), 0);
    EXPECT_TRUE(decodes(cutClip));
}

// The object crosses the right of the road at about 1.4 s and again at 8 s:
// each clip begins --pre seconds before its event's start (or at the stream's
// first frame), and its file holds everything from there to --post seconds
// after the event's end.
TEST(TyrCommand, WatchClipsBeginThePreTriggerSecondsBeforeTheirEvent) {
    QTemporaryDir dir;
    const QString road = dir.filePath(QStringLiteral("road.json"));
    writeText(road, R"({"format": "tyr regions", "version": 1,
                        "regions": [{"type": "box", "x1": 195, "y1": 120, "x2": 319, "y2": 235}]})");
    const double pre = 2, post = 0.5;
    // Thirteen seconds cover both crossings, at about 1.4 s and 8 s.
    const Result r =
        run({"watch", "testpattern", "--format", "320x240x24", "--fps", "10", "--quiet", "0.4", "--zones", road,
             "--clips", "clips", "--pre", QString::number(pre), "--post", QString::number(post), "--duration", "13"},
            dir.path());
    ASSERT_EQ(r.status, 0) << r.err.constData();
    const auto lines = jsonLines(r.out);
    // Two events give a start line and an end line each.
    ASSERT_EQ(lines.size(), 4u) << r.out.constData();
    // k is 0 for the first event and 2 for the second, which pairs each start with its end.
    for (std::size_t k = 0; k < 4; k += 2) {
        SCOPED_TRACE(k / 2);
        const QJsonObject& start = lines[k];
        const QJsonObject& end = lines[k + 1];
        EXPECT_EQ(start.value("event").toString(), QStringLiteral("start"));
        EXPECT_EQ(end.value("event").toString(), QStringLiteral("end"));
        EXPECT_EQ(end.value("clip"), start.value("clip"));
        EXPECT_EQ(end.value("clipStart"), start.value("clipStart"));
        const double clipStart = start.value("clipStart").toDouble(-1);
        ASSERT_GE(clipStart, 0.0) << "no clip start: " << r.out.constData();
        // For example, a start at 1.4 s gives max(0, -0.6) = 0, so the clip begins at the first
        // frame, and a start near 8 s needs a clip start at or before about 6 s. The 1e-6 absorbs
        // rounding.
        EXPECT_LE(clipStart, std::max(0.0, start.value("start").toDouble() - pre) + 1e-6);

        const QString clip = QDir(dir.path()).filePath(start.value("clip").toString());
        EXPECT_TRUE(clip.endsWith(QStringLiteral(".mkv"))) << clip.toStdString();
        const QString fields = probe(clip, QStringLiteral("codec_name,nb_read_frames"), true, true);
        EXPECT_EQ(valueOf(fields, QStringLiteral("codec_name")), QStringLiteral("h264")) << fields.toStdString();
        // From its first frame to past the event's end and the seconds after
        // (the end is told once the picture has been still for --quiet, and
        // the encoder holds a few frames back).
        const double covered = end.value("end").toDouble() + post - clipStart;
        const double seconds = valueOf(fields, QStringLiteral("duration")).toDouble();
        // With an end at 2.9 s, post 0.5 and a clip start of 0, covered is 3.4 s, so a duration
        // from 3.25 to 6.4 s is accepted.
        EXPECT_GE(seconds, covered - 0.15) << fields.toStdString();
        EXPECT_LE(seconds, covered + 3.0) << fields.toStdString();
        // At least half the frames due at 10 a second: 3.4 s covered means at least 17 frames.
        EXPECT_GE(valueOf(fields, QStringLiteral("nb_read_frames")).toInt(), int(covered * 10 * 0.5));
        EXPECT_TRUE(decodes(clip));
    }
    // The second event comes with the full --pre seconds behind it, in a clip of its own.
    EXPECT_GT(lines[2].value("start").toDouble(), lines[1].value("end").toDouble() + pre + post);
    EXPECT_NE(lines[0].value("clip"), lines[2].value("clip"));
}

// Clips that cannot be written do not stop the watch: a folder nobody may
// write into and a disk that fills up (a file size limit on the process) each
// give one clear line, and what was written of a clip stays readable.
TEST(TyrCommand, WatchTellsOfClipsItCannotWriteAndKeepsWatching) {
    App();
    QTemporaryDir dir;
    const QString road = dir.filePath(QStringLiteral("road.json"));
    writeText(road, R"({"format": "tyr regions", "version": 1,
                        "regions": [{"type": "box", "x1": 195, "y1": 120, "x2": 319, "y2": 235}]})");
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("clips")));
    const QStringList common{"watch",   "testpattern", "--format", "320x240x24", "--fps",      "10",
                             "--quiet", "0.4",         "--zones",  road,         "--pre",      "1",
                             "--post",  "0.5",         "--codec",  "raw",        "--duration", "8"};

    // Nothing may be written into /proc, so every clip of this watcher fails to open.
    std::unique_ptr<QProcess> unwritable(startTool(common + QStringList{"--clips", "/proc"}, dir.path()));
    // A few frames of 230 KB fit under the limit, the rest of the clip does not.
    auto* full = new QProcess;
    full->setWorkingDirectory(dir.path());
    // The modifier runs in the child before the tool starts, so only the tool is limited.
    full->setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        // 1 MiB limit: a 320x240 24-bit frame is 230400 bytes, so about four frames fit and the
        // fifth does not.
        const rlimit limit{1u << 20, 1u << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    full->start(QStringLiteral(TYR_TOOL), common + QStringList{"--clips", "clips"});
    // The unique_ptr takes ownership only after start, which needs the modifier set first.
    std::unique_ptr<QProcess> fullOwner(full);

    const Result denied = finish(*unwritable);
    // Status 0 shows that the watch ran to its 8 s duration despite the failed clips.
    EXPECT_EQ(denied.status, 0) << denied.err.constData();
    EXPECT_TRUE(denied.err.contains("watch: cannot record clip /proc/")) << denied.err.constData();
    // At least a start and an end line are still printed without clips.
    EXPECT_GE(jsonLines(denied.out).size(), 2u) << "the events are still told";

    const Result filled = finish(*full);
    EXPECT_EQ(filled.status, 0) << filled.err.constData();
    EXPECT_TRUE(filled.err.contains("is incomplete")) << filled.err.constData();
    const QStringList clips = QDir(dir.filePath(QStringLiteral("clips"))).entryList(QDir::Files);
    ASSERT_FALSE(clips.isEmpty());
    // The event names the clip cut short, as it names any other.
    const auto events = jsonLines(filled.out);
    ASSERT_FALSE(events.empty());
    // The first event must name the first file in the folder's name order, even though its clip
    // was cut short.
    EXPECT_EQ(QFileInfo(events.front().value("clip").toString()).fileName(), clips.front()) << filled.out.constData();
    for (const QString& name : clips) {
        SCOPED_TRACE(name.toStdString());
        const QString clip = dir.filePath(QStringLiteral("clips/") + name);
        // No clip may grow past the 1 MiB limit set on the process.
        EXPECT_LE(QFileInfo(clip).size(), qint64(1) << 20);
        EXPECT_EQ(valueOf(probe(clip, QStringLiteral("codec_name")), QStringLiteral("codec_name")),
                  QStringLiteral("rawvideo"));
        EXPECT_TRUE(decodes(clip));
    }
}

// A network camera whose server dies: the watch says so once, keeps waiting
// for it, ends when asked, and the clip of the event under way is complete.
TEST(TyrCommand, WatchOfAStreamWhoseServerDiesSaysSoAndEndsCleanly) {
    App();
    QTemporaryDir dir;
    mediaTest::Child server;
    int port = 0;
    // Fills in the server and its port and returns the stream's address, or an empty string when
    // no server could be started.
    const std::string url = mediaTest::startHttpMjpeg(server, port);
    ASSERT_FALSE(url.empty());
    std::unique_ptr<QProcess> watch(startTool(
        {"watch", QString::fromStdString(url), "--clips", "clips", "--pre", "1", "--post", "0.5", "--duration", "10"},
        dir.path()));
    // Killed once the watch has had its frames for a while.
    for (int i = 0; i < 80 && watch->state() != QProcess::NotRunning; ++i) watch->waitForFinished(50);
    server.stop();

    const Result r = finish(*watch);
    EXPECT_EQ(r.status, 0) << r.err.constData();
    // The loss of frames is reported exactly once, not once per failed attempt.
    EXPECT_EQ(r.err.count("watch: no frames from " + QByteArray::fromStdString(url)), 1) << r.err.constData();
    const auto events = jsonLines(r.out);
    ASSERT_GE(events.size(), 2u) << r.out.constData();
    // The last line must be an end, so the event under way when the server died was closed; its
    // clip must be a decodable H.264 file.
    EXPECT_EQ(events.back().value("event").toString(), QStringLiteral("end"));
    const QString clip = QDir(dir.path()).filePath(events.back().value("clip").toString());
    EXPECT_EQ(valueOf(probe(clip, QStringLiteral("codec_name")), QStringLiteral("codec_name")), QStringLiteral("h264"));
    EXPECT_TRUE(decodes(clip));
}
