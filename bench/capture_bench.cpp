// Capture speed through the public API, as a host sees it: how long a frame
// takes from the source to the host's handler (Camera::FrameArrived and the
// control's AcquiredVideo), how long the host's thread spends in our code per
// frame while the control records, how many frames a second reach a raw AVI
// file while the host's handler takes 30 ms a frame, and how fast frames are
// read from video files next to cv::VideoCapture, straight from the file
// source and through the camera and the control run as fast as the host
// takes the frames.
//
// Streaming runs are one iteration each; their figures are counters (times
// in microseconds). scripts/bench-capture prints them with the processor line
// and the load.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "capture/core/CameraEngine.h"
#include "capture/service/CaptureWindow.h"
#include "capture/sources/FileSource.h"
#include "capture/sources/FormatMemory.h"
#include "capture/sources/LiveV4l2Camera.h"
#include "capture/sources/TestPatternSource.h"
#include "capture/sources/V4l2Source.h"
#include <tyr/Camera.h>
#include <tyr/tyrCamora.h>

#if TYR_BENCH_OPENCV_VIDEO
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#endif

namespace {

using SteadyClock = std::chrono::steady_clock;
using tyrCamControls::Camera;
using tyrCamControls::CaptureEnd;
using tyrCamControls::Frame;
using tyrCamControls::SourceFormat;
using tyrCamControls::sources::TestPatternSource;
namespace fs = std::filesystem;

double micros(SteadyClock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The calling thread's processor time, in microseconds: unlike the wall
// clock it leaves out the time other processes had the processor.
double threadCpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// The host's time inside the event loop's dispatches: every outermost event
// is timed, and the share spent in the host's own frame handler is kept apart.
struct DispatchTimes {
    bool on = false;
    int depth = 0;
    int handlerCalls = 0;              // in the dispatch under way
    SteadyClock::duration handler{};   // in the dispatch under way
    std::vector<double> perFrameUs;    // our time in a dispatch that delivered a frame
    std::vector<double> perFrameCpuUs; // the host thread's processor time in it (the handler's included)
    double longestUs = 0;              // the longest dispatch without a frame
};
DispatchTimes gDispatch;

class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!gDispatch.on || gDispatch.depth > 0) {
            ++gDispatch.depth;
            const bool r = QApplication::notify(receiver, event);
            --gDispatch.depth;
            return r;
        }
        gDispatch.handlerCalls = 0;
        gDispatch.handler = {};
        ++gDispatch.depth;
        const double cpuStart = threadCpuMicros();
        const auto start = SteadyClock::now();
        const bool r = QApplication::notify(receiver, event);
        const auto spent = SteadyClock::now() - start;
        const double cpu = threadCpuMicros() - cpuStart;
        --gDispatch.depth;
        if (gDispatch.handlerCalls > 0) {
            gDispatch.perFrameUs.push_back(micros(spent - gDispatch.handler) / gDispatch.handlerCalls);
            gDispatch.perFrameCpuUs.push_back(cpu / gDispatch.handlerCalls);
        } else
            gDispatch.longestUs = std::max(gDispatch.longestUs, micros(spent));
        return r;
    }
};

// Runs the event loop until `done` is set or `limit` has passed.
bool waitFor(const bool& done, std::chrono::milliseconds limit) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(int(limit.count()), &loop, &QEventLoop::quit);
    if (!done) loop.exec();
    return done;
}

// Frames with data in a file, as ffprobe counts them; -1 when it cannot read it.
long framesInFile(const std::string& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size",
                                            "-of", "csv=p=0", QString::fromStdString(path)});
    if (!probe.waitForFinished(120000) || probe.exitCode() != 0) return -1;
    long frames = 0;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n'))
        if (line.trimmed().toLong() > 0) ++frames;
    return frames;
}

// The test pattern's format of a size, at the given interval (0: its fastest).
std::optional<SourceFormat> patternFormat(int width, int height, uint32_t microSecPerFrame) {
    std::optional<SourceFormat> best;
    for (const SourceFormat& f : TestPatternSource().supportedFormats()) {
        if (f.width != width || f.height != height || f.bitsPerPixel != 24) continue;
        if (microSecPerFrame ? f.microSecPerFrame == microSecPerFrame
                             : (!best || f.microSecPerFrame < best->microSecPerFrame))
            best = f;
    }
    return best;
}

// An open camera of the test pattern at `format`, opened between `before`
// and `after` (the pattern's frame times count from its opening).
struct OpenedCamera {
    std::unique_ptr<Camera> camera;
    SteadyClock::time_point before, after;
};

std::optional<OpenedCamera> openPattern(const SourceFormat& format, std::string& error) {
    OpenedCamera c;
    c.camera = std::make_unique<Camera>(std::string(TestPatternSource::kUri));
    bool done = false, ok = false;
    auto opened = c.camera->Opened.connect([&](bool& result) {
        c.after = SteadyClock::now();
        ok = result;
        done = true;
    });
    c.before = SteadyClock::now();
    if (!c.camera->open() || !waitFor(done, std::chrono::seconds(10)) || !ok) {
        error = "the test pattern does not open: " + c.camera->errorText();
        return std::nullopt;
    }
    if (!c.camera->setFormat(format.width, format.height, format.bitsPerPixel, format.microSecPerFrame)) {
        error = "the test pattern does not take its own format";
        return std::nullopt;
    }
    return c;
}

// Streams until Ended; the end, or nothing when it did not start or end.
std::optional<CaptureEnd> streamToEnd(Camera& camera, const Camera::StreamOptions& options, std::string& error) {
    bool done = false;
    CaptureEnd end;
    auto ended = camera.Ended.connect([&](CaptureEnd& e) {
        end = e;
        done = true;
    });
    if (!camera.start(options)) {
        error = "the stream does not start: " + camera.errorText();
        return std::nullopt;
    }
    if (!waitFor(done, std::chrono::seconds(options.timeLimitSeconds + 60))) {
        error = "the stream did not end";
        return std::nullopt;
    }
    return end;
}

void reportLatency(benchmark::State& st, const std::vector<double>& latencyUs, double bracketUs) {
    st.counters["p50_us"] = percentile(latencyUs, 0.5);
    st.counters["p99_us"] = percentile(latencyUs, 0.99);
    st.counters["max_us"] = percentile(latencyUs, 1.0);
    st.counters["frames"] = double(latencyUs.size());
    // How much later than assumed the source's clock may have started: the
    // latencies above are high by at most this much.
    st.counters["clock_bracket_us"] = bracketUs;
}

// Source to Camera::FrameArrived: the frame's time on the source's clock
// (the test pattern's counts from its opening) against the handler's time.
void latencyToFrameArrived(benchmark::State& st, int width, int height, int seconds) {
    const auto format = patternFormat(width, height, 33333);
    std::string error;
    auto opened = format ? openPattern(*format, error) : std::nullopt;
    if (!opened) {
        st.SkipWithError(format ? error.c_str() : "the test pattern offers no such format");
        return;
    }
    std::vector<std::pair<SteadyClock::time_point, std::chrono::microseconds>> seen;
    seen.reserve(std::size_t(seconds) * 40);
    auto frames = opened->camera->FrameArrived.connect(
        [&](std::shared_ptr<const Frame>& f) { seen.emplace_back(SteadyClock::now(), f->timestamp()); });
    Camera::StreamOptions options;
    options.timeLimitSeconds = uint32_t(seconds);
    for (auto _ : st) {
        if (!streamToEnd(*opened->camera, options, error)) {
            st.SkipWithError(error.c_str());
            return;
        }
    }
    // No frame reaches the host before its time: the source's clock started
    // no later than the earliest handler time less its frame's time.
    SteadyClock::time_point latest = opened->after;
    for (const auto& [at, t] : seen) latest = std::min(latest, at - t);
    std::vector<double> latencyUs;
    for (const auto& [at, t] : seen) latencyUs.push_back(micros(at - (opened->before + t)));
    reportLatency(st, latencyUs, micros(latest - opened->before));
}

uint64_t sampleHash(const uint8_t* p, std::size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; i += 61) h = (h ^ p[i]) * 1099511628211ull;
    return h ^ n;
}

// Source to the control's AcquiredVideo. Its payload carries no time, so each
// frame is told by its pixels: the test pattern's picture is a function of
// its frame time, and the handler's frame is matched afterwards against the
// pictures of the frame times it can be.
void latencyToAcquiredVideo(benchmark::State& st, int width, int height, int seconds) {
    const auto format = patternFormat(width, height, 33333);
    if (!format) {
        st.SkipWithError("the test pattern offers no such format");
        return;
    }
    tyrCamControls::sources::FormatMemory::remember(0, TestPatternSource::kName, *format);
    tyrCamControls::tyrCamora cam;
    const auto before = SteadyClock::now();
    cam.DriverOpen(true);
    const auto after = SteadyClock::now();
    if (!cam.DriverOpen() || cam.VideoDriver()->DriverName != TestPatternSource::kName) {
        st.SkipWithError("device 0 is not the test pattern");
        return;
    }
    cam.SaveToAVIFile(false);
    auto setup = cam.CaptureSetup();
    setup->MakeUserHitOKToCapture = false;
    setup->YieldAnotherThread = true;
    setup->RequestedMicroSecPerFrame = format->microSecPerFrame;
    setup->TimeLimitEnabled = true;
    setup->TimeLimitInSeconds = seconds;
    setup->MaximumPercentDroppedFramesForError = 100;
    struct Seen {
        SteadyClock::time_point at;
        uint64_t hash;
    };
    std::vector<Seen> seen;
    seen.reserve(std::size_t(seconds) * 40);
    bool done = false;
    auto frames = cam.AcquiredVideo.connect([&](tyr::Variant& data, int32_t&, int32_t&, int32_t&, tyr::Variant&) {
        const auto at = SteadyClock::now();
        const tyr::SafeArray* a = data.array();
        if (a) seen.push_back({at, sampleHash(a->byteData(), a->size())});
    });
    auto ended = cam.CaptureEnded.connect([&](CaptureEnd&) { done = true; });
    for (auto _ : st) {
        if (!cam.StartCapture() || !waitFor(done, std::chrono::seconds(seconds + 60))) {
            st.SkipWithError("the capture did not run to its end");
            return;
        }
    }
    cam.DriverOpen(false);

    const auto interval = std::chrono::microseconds(format->microSecPerFrame);
    std::map<int64_t, uint64_t> pictures;
    std::vector<uint8_t> picture(format->imageBytes());
    auto pictureHash = [&](int64_t k) {
        auto it = pictures.find(k);
        if (it != pictures.end()) return it->second;
        TestPatternSource::renderFrame(*format, tyrCamControls::sources::TestPatternSettings{}, k * interval,
                                       picture.data(), picture.size());
        return pictures[k] = sampleHash(picture.data(), picture.size());
    };
    std::vector<std::pair<SteadyClock::time_point, std::chrono::microseconds>> matched;
    long unmatched = 0;
    for (const Seen& s : seen) {
        // The newest frame time the handler's frame can have, and a few before.
        const int64_t newest = (s.at - before) / interval;
        bool found = false;
        for (int64_t k = newest; k >= std::max<int64_t>(0, newest - 8) && !found; --k)
            if (pictureHash(k) == s.hash) {
                matched.emplace_back(s.at, k * interval);
                found = true;
            }
        if (!found) ++unmatched;
    }
    SteadyClock::time_point latest = after;
    for (const auto& [at, t] : matched) latest = std::min(latest, at - t);
    std::vector<double> latencyUs;
    for (const auto& [at, t] : matched) latencyUs.push_back(micros(at - (before + t)));
    reportLatency(st, latencyUs, micros(latest - before));
    st.counters["unmatched"] = double(unmatched);
}

// The stand-in V4L2 camera of the tests (160x120, 30 frames a second, frames
// stamped with the time they were taken) to the control's AcquiredVideo,
// connected to the control's capture window as the tests connect it. Every
// byte of frame n is n % 200, which tells the handler's frame.
void fakeV4l2ToAcquiredVideo(benchmark::State& st, int seconds) {
    using namespace std::chrono_literals;
    auto camera = std::make_shared<fake::LiveCamera>(33333us);
    tyrCamControls::tyrCamora cam;
    cam.DriverOpen(true);
    auto* window = cam.findChild<tyrCamControls::service::CaptureWindow*>();
    if (!cam.DriverOpen() || !window ||
        !window->DriverConnect(
            std::make_unique<tyrCamControls::sources::V4l2Source>(
                camera, tyrCamControls::sources::V4l2DeviceInfo{fake::LiveCamera::kPath, "", "", "", 0}, 1),
            1)) {
        st.SkipWithError("the stand-in camera does not connect");
        return;
    }
    cam.SaveToAVIFile(false);
    auto setup = cam.CaptureSetup();
    setup->MakeUserHitOKToCapture = false;
    setup->YieldAnotherThread = true;
    setup->RequestedMicroSecPerFrame = 33333;
    setup->TimeLimitEnabled = true;
    setup->TimeLimitInSeconds = seconds;
    setup->MaximumPercentDroppedFramesForError = 100;
    std::vector<std::pair<SteadyClock::time_point, int>> seen;
    bool done = false;
    auto frames = cam.AcquiredVideo.connect([&](tyr::Variant& data, int32_t&, int32_t&, int32_t&, tyr::Variant&) {
        const auto at = SteadyClock::now();
        const tyr::SafeArray* a = data.array();
        if (a && a->size() > 0) seen.emplace_back(at, a->byteData()[0]);
    });
    auto ended = cam.CaptureEnded.connect([&](CaptureEnd&) { done = true; });
    for (auto _ : st) {
        if (!cam.StartCapture() || !waitFor(done, std::chrono::seconds(seconds + 60))) {
            st.SkipWithError("the capture did not run to its end");
            return;
        }
    }
    cam.DriverOpen(false);
    const auto taken = camera->takenAt();
    if (taken.size() >= 200) {
        st.SkipWithError("more frames than the pixel values tell apart");
        return;
    }
    std::vector<double> latencyUs;
    long unmatched = 0;
    for (const auto& [at, value] : seen) {
        if (std::size_t(value) < taken.size())
            latencyUs.push_back(micros(at - taken[std::size_t(value)]));
        else
            ++unmatched;
    }
    reportLatency(st, latencyUs, 0);
    st.counters["unmatched"] = double(unmatched);
}

// The control records 640x480 at 30 frames a second into a raw AVI file with
// a host handler that does nothing: the host thread's time inside our code
// for each frame it is handed, and the longest time any other event of ours
// held it.
void stallWhileRecording(benchmark::State& st, int seconds) {
    const auto format = patternFormat(640, 480, 33333);
    if (!format) {
        st.SkipWithError("the test pattern offers no 640x480 format at 30 frames a second");
        return;
    }
    tyrCamControls::sources::FormatMemory::remember(0, TestPatternSource::kName, *format);
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("stall.avi")).toStdString();
    tyrCamControls::tyrCamora cam;
    cam.DriverOpen(true);
    if (!cam.DriverOpen()) {
        st.SkipWithError("device 0 does not open");
        return;
    }
    cam.SaveToAVIFile(true);
    cam.AVIFilePath(file);
    auto setup = cam.CaptureSetup();
    setup->MakeUserHitOKToCapture = false;
    setup->YieldAnotherThread = true;
    setup->RequestedMicroSecPerFrame = format->microSecPerFrame;
    setup->TimeLimitEnabled = true;
    setup->TimeLimitInSeconds = seconds;
    bool done = false;
    CaptureEnd end;
    auto frames = cam.AcquiredVideo.connect([&](tyr::Variant&, int32_t&, int32_t&, int32_t&, tyr::Variant&) {
        const auto start = SteadyClock::now();
        benchmark::ClobberMemory();
        ++gDispatch.handlerCalls;
        gDispatch.handler += SteadyClock::now() - start;
    });
    auto ended = cam.CaptureEnded.connect([&](CaptureEnd& e) {
        end = e;
        done = true;
    });
    gDispatch = {};
    for (auto _ : st) {
        gDispatch.on = true;
        const bool ran = cam.StartCapture() && waitFor(done, std::chrono::seconds(seconds + 60));
        gDispatch.on = false;
        if (!ran) {
            st.SkipWithError("the capture did not run to its end");
            return;
        }
    }
    cam.DriverOpen(false);
    st.counters["per_frame_p50_us"] = percentile(gDispatch.perFrameUs, 0.5);
    st.counters["per_frame_p99_us"] = percentile(gDispatch.perFrameUs, 0.99);
    st.counters["per_frame_max_us"] = percentile(gDispatch.perFrameUs, 1.0);
    // Which frame took longest, counted from 0 (the first sets up the host's frame buffer).
    const auto longest = std::max_element(gDispatch.perFrameUs.begin(), gDispatch.perFrameUs.end());
    st.counters["per_frame_max_at"] = double(longest - gDispatch.perFrameUs.begin());
    // The longest after the first three frames: the steady state.
    const std::vector<double> steady(gDispatch.perFrameUs.begin() +
                                         std::min<std::ptrdiff_t>(3, std::ssize(gDispatch.perFrameUs)),
                                     gDispatch.perFrameUs.end());
    st.counters["steady_max_us"] = percentile(steady, 1.0);
    st.counters["cpu_per_frame_p50_us"] = percentile(gDispatch.perFrameCpuUs, 0.5);
    st.counters["cpu_per_frame_max_us"] = percentile(gDispatch.perFrameCpuUs, 1.0);
    st.counters["other_event_max_us"] = gDispatch.longestUs;
    st.counters["frames_handled"] = double(gDispatch.perFrameUs.size());
    st.counters["written"] = double(end.framesWritten);
    st.counters["in_file"] = double(framesInFile(file));
}

// The camera records the test pattern at its fastest 640x480 rate into a raw
// AVI file while the host's FrameArrived handler takes 30 ms a frame: the
// frames a second the file gets, and whether it holds every frame written.
void recordWithSlowHandler(benchmark::State& st, int seconds) {
    const auto format = patternFormat(640, 480, 0);
    std::string error;
    auto opened = format ? openPattern(*format, error) : std::nullopt;
    if (!opened) {
        st.SkipWithError(format ? error.c_str() : "the test pattern offers no 640x480 format");
        return;
    }
    QTemporaryDir dir;
    Camera::StreamOptions options;
    options.fileName = dir.filePath(QStringLiteral("slow.avi")).toStdString();
    options.timeLimitSeconds = uint32_t(seconds);
    options.maxPercentDropped = 100;
    long handled = 0;
    auto frames = opened->camera->FrameArrived.connect([&](std::shared_ptr<const Frame>&) {
        ++handled;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    std::optional<CaptureEnd> end;
    for (auto _ : st) {
        end = streamToEnd(*opened->camera, options, error);
        if (!end) {
            st.SkipWithError(error.c_str());
            return;
        }
    }
    const long inFile = framesInFile(options.fileName);
    st.counters["source_fps"] = 1e6 / double(format->microSecPerFrame);
    st.counters["written_per_s"] = double(end->framesWritten) / seconds;
    st.counters["captured"] = double(end->framesCaptured);
    st.counters["written"] = double(end->framesWritten);
    st.counters["dropped"] = double(end->framesDropped);
    st.counters["in_file"] = double(inFile);
    st.counters["handled"] = double(handled);
    st.counters["skipped_by_host"] = double(end->framesSkippedByHost);
    if (inFile != end->framesWritten) st.SkipWithError("the file does not hold every frame written");
}

// Frames from video files as fast as they can be read: the file source
// (libavcodec, the next pictures decoded ahead on a thread of the source's
// own, converted to bottom-up BGR rows) next to cv::VideoCapture reading the
// same file into a cv::Mat.
namespace video {

// Runs ffmpeg with the given arguments; true when it succeeded.
bool ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The test videos, made once per run in a folder of their own.
struct Videos {
    fs::path folder;
    std::string h264, mjpeg;
    Videos() {
        std::string pattern = (fs::temp_directory_path() / "tyr-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        folder = pattern;
        const std::vector<std::string> input = {"-f",        "lavfi", "-i", "testsrc2=size=1280x720:rate=30",
                                                "-frames:v", "150"};
        auto make = [&](const std::string& name, std::vector<std::string> encode) {
            std::vector<std::string> args = input;
            args.insert(args.end(), encode.begin(), encode.end());
            args.push_back((folder / name).string());
            return ffmpeg(args) ? (folder / name).string() : std::string();
        };
        h264 = make("h264.mp4", {"-c:v", "libx264", "-preset", "fast", "-g", "30", "-pix_fmt", "yuv420p"});
        mjpeg = make("mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "4"});
    }
    ~Videos() {
        std::error_code ec;
        if (!folder.empty()) fs::remove_all(folder, ec);
    }
};

const Videos& videos() {
    static Videos v;
    return v;
}

void readOurs(benchmark::State& st, const std::string& file) {
    using namespace tyrCamControls;
    FileSource source(file);
    if (file.empty() || !source.open()) {
        st.SkipWithError("the video does not open");
        return;
    }
    source.setMode(SourceMode::AsFastAsTaken);
    for (auto _ : st) {
        SourceFrame f = source.read(std::chrono::seconds(5));
        if (f.status == SourceFrame::Status::EndOfStream) {
            st.PauseTiming();
            source.setControl("position", 0);
            st.ResumeTiming();
            f = source.read(std::chrono::seconds(5));
        }
        if (f.status != SourceFrame::Status::Ok) {
            st.SkipWithError(f.errorText.c_str());
            break;
        }
        benchmark::DoNotOptimize(f.bytes->data());
    }
}

// What the host's handler has had of a stream: frames, and whether it ended.
struct Arrivals {
    int64_t count = 0;
    bool ended = false;
};

// One frame at the host's handler per iteration: runs the event loop until
// the next one has come; the row fails with `endText` when the stream ends
// first.
void timeEachArrival(benchmark::State& st, const Arrivals& arrivals, const char* endText) {
    for (auto _ : st) {
        const int64_t want = arrivals.count + 1;
        while (arrivals.count < want && !arrivals.ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (arrivals.ended) {
            st.SkipWithError(endText);
            break;
        }
    }
}

// One frame of the file (looping at its end) per iteration at the host's
// Camera::FrameArrived handler, the stream run as fast as the host takes its
// frames: the file source's read plus the hand-over to the host's thread.
void toFrameArrived(benchmark::State& st, const std::string& file) {
    using namespace tyrCamControls;
    Camera camera(file);
    bool opened = false, ok = false;
    auto openConn = camera.Opened.connect([&](bool& result) {
        ok = result;
        opened = true;
    });
    if (file.empty() || !camera.open() || !waitFor(opened, std::chrono::seconds(10)) || !ok) {
        st.SkipWithError("the video does not open");
        return;
    }
    core::CameraEngine::source(camera)->setControl("loop", 1);
    Arrivals arrivals;
    auto frames = camera.FrameArrived.connect([&](std::shared_ptr<const Frame>& f) {
        benchmark::DoNotOptimize(f->bytes().data());
        ++arrivals.count;
    });
    auto end = camera.Ended.connect([&](CaptureEnd&) { arrivals.ended = true; });
    Camera::StreamOptions options;
    options.asFastAsTaken = true;
    if (!camera.start(options)) {
        st.SkipWithError(camera.errorText().c_str());
        return;
    }
    timeEachArrival(st, arrivals, "the stream ended");
    camera.close();
}

// The same through the control: the source dialog's "as fast as taken" pace
// and looping, a capture without a file, one AcquiredVideo per iteration.
void toAcquiredVideo(benchmark::State& st, const std::string& file) {
    tyrCamControls::tyrCamora cam;
    cam.SourceName(file);
    cam.DriverOpen(true);
    if (file.empty() || !cam.DriverOpen()) {
        st.SkipWithError("the video does not open");
        return;
    }
    bool chosen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* pace = dialog->findChild<QComboBox*>("pace");
        auto* loop = dialog->findChild<QCheckBox*>("loop");
        if (pace && loop) {
            pace->setCurrentIndex(pace->findText("as fast as taken"));
            loop->setChecked(true);
            chosen = pace->currentIndex() >= 0;
        }
        dialog->accept();
    });
    cam.ShowAdjustmentsDialog();
    if (!chosen) {
        st.SkipWithError("the source dialog offers no pace");
        return;
    }
    cam.SaveToAVIFile(false);
    auto setup = cam.CaptureSetup();
    setup->MakeUserHitOKToCapture = false;
    setup->YieldAnotherThread = true;
    setup->TimeLimitEnabled = false;
    setup->MaximumPercentDroppedFramesForError = 100;
    Arrivals arrivals;
    auto frames = cam.AcquiredVideo.connect([&](tyr::Variant& data, int32_t&, int32_t&, int32_t&, tyr::Variant&) {
        benchmark::DoNotOptimize(data.array());
        ++arrivals.count;
    });
    auto end = cam.CaptureEnded.connect([&](CaptureEnd&) { arrivals.ended = true; });
    if (!cam.StartCapture()) {
        st.SkipWithError("the capture does not start");
        return;
    }
    timeEachArrival(st, arrivals, "the capture ended");
    cam.StopCapture();
    cam.DriverOpen(false);
}

#if TYR_BENCH_OPENCV_VIDEO
void readOpenCv(benchmark::State& st, const std::string& file) {
    cv::VideoCapture capture(file, cv::CAP_FFMPEG);
    if (file.empty() || !capture.isOpened()) {
        st.SkipWithError("the video does not open");
        return;
    }
    cv::Mat frame;
    for (auto _ : st) {
        if (!capture.read(frame)) {
            st.PauseTiming();
            capture.release();
            capture.open(file, cv::CAP_FFMPEG);
            st.ResumeTiming();
            if (!capture.read(frame)) {
                st.SkipWithError("cv::VideoCapture cannot read it");
                break;
            }
        }
        benchmark::DoNotOptimize(frame.data);
    }
}
#endif

void registerAll() {
    struct Case {
        const char* name;
        std::string Videos::*file;
    };
    using Reader = void (*)(benchmark::State&, const std::string&);
    for (const Case c : {Case{"1280x720 H.264", &Videos::h264}, Case{"1280x720 MJPEG", &Videos::mjpeg}}) {
        const std::string stem = std::string("Video file to frames/") + c.name + "/";
        auto row = [&](const char* way, Reader read) {
            benchmark::RegisterBenchmark((stem + way).c_str(),
                                         [c, read](benchmark::State& st) { read(st, videos().*c.file); })
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        };
        row("ours", readOurs);
        row("FrameArrived as fast as taken", toFrameArrived);
        row("AcquiredVideo as fast as taken", toAcquiredVideo);
#if TYR_BENCH_OPENCV_VIDEO
        row("opencv", readOpenCv);
#endif
    }
}

} // namespace video

void registerStreaming() {
    auto once = [](const std::string& name, std::function<void(benchmark::State&)> body) {
        benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& st) { body(st); })
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    };
    once("Capture latency to FrameArrived/test pattern/640x480",
         [](benchmark::State& st) { latencyToFrameArrived(st, 640, 480, 5); });
    once("Capture latency to AcquiredVideo/test pattern/640x480",
         [](benchmark::State& st) { latencyToAcquiredVideo(st, 640, 480, 5); });
    once("Capture latency to AcquiredVideo/stand-in V4L2 camera/160x120",
         [](benchmark::State& st) { fakeV4l2ToAcquiredVideo(st, 4); });
    once("Host thread per frame while recording raw AVI/test pattern/640x480 30 fps",
         [](benchmark::State& st) { stallWhileRecording(st, 5); });
    once("Raw AVI with a 30 ms FrameArrived handler/test pattern/640x480",
         [](benchmark::State& st) { recordWithSlowHandler(st, 5); });
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    registerStreaming();
    video::registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
