// Network streams from real servers on 127.0.0.1: ffmpeg's HTTP listener
// (MJPEG as multipart pictures) and GStreamer's RTSP server (H.264). Every
// server stops by itself, and every wait here is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "MediaTestSupport.h"
#include "capture/sources/StreamSource.h"

using namespace tyrCamControls;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Found from the tests' folder: __FILE__ may be a path relative to wherever the compiler ran.
const std::string kRtspServer =
    (std::filesystem::path(TYR_FIXTURES_DIR).parent_path() / "capture" / "sources" / "rtsp_server.py").string();

struct Server {
    const char* name;
    // Starts the server on `port` (0: any); the URL to read, empty on failure.
    std::string (*start)(mediaTest::Child& child, int& port);
};

void PrintTo(const Server& s, std::ostream* os) { *os << s.name; }

std::string StartRtsp(mediaTest::Child& child, int& port) {
    if (!child.start({"/usr/bin/python3", kRtspServer, "--port", std::to_string(port), "--lifetime", "25"}, true))
        return {};
    const auto line = child.readLine(10s);
    if (!line || std::atoi(line->c_str()) <= 0) return {};
    port = std::atoi(line->c_str());
    return "rtsp://127.0.0.1:" + std::to_string(port) + "/test";
}

const Server kServers[] = {{"http_mjpeg", mediaTest::startHttpMjpeg}, {"rtsp_h264", StartRtsp}};

StreamSource::Timing QuickTiming() {
    StreamSource::Timing t;
    t.openTimeout = 10s;
    t.stallTimeout = 3s;
    t.firstRetry = 200ms;
    t.longestRetry = 1s;
    return t;
}

// Reads until `wanted` frames came or `limit` passed; counts what else came.
struct Tally {
    int frames = 0, interrupted = 0, errors = 0;
    std::string dropText;
    SourceFrame last;
};
Tally ReadFrames(StreamSource& source, int wanted, std::chrono::seconds limit) {
    Tally t;
    const auto end = Clock::now() + limit;
    while (t.frames < wanted && Clock::now() < end) {
        SourceFrame f = source.read(200ms);
        switch (f.status) {
        case SourceFrame::Status::Ok:
            ++t.frames;
            t.last = std::move(f);
            break;
        case SourceFrame::Status::Interrupted:
            ++t.interrupted;
            t.dropText = f.errorText;
            break;
        case SourceFrame::Status::Timeout: break;
        default: ++t.errors; return t;
        }
    }
    return t;
}

// A picture with something in it: not one flat value.
bool HasContent(const SourceFrame& f) {
    if (!f.bytes || f.bytes->empty()) return false;
    const auto [lo, hi] = std::minmax_element(f.bytes->begin(), f.bytes->end());
    return *hi - *lo > 100;
}

class StreamServer : public testing::TestWithParam<Server> {};

TEST_P(StreamServer, FramesComeAndADropIsReportedOnceAndRecovered) {
    mediaTest::Child server;
    int port = 0;
    const std::string url = GetParam().start(server, port);
    ASSERT_FALSE(url.empty());
    StreamSource source(url, QuickTiming());
    ASSERT_TRUE(source.open()) << source.errorText();
    EXPECT_EQ(source.kind(), SourceKind::Stream);
    EXPECT_EQ(source.mode(), SourceMode::Live);
    const SourceFormat f = source.format();
    EXPECT_EQ(f.width, 160);
    EXPECT_EQ(f.height, 120);
    EXPECT_EQ(source.supportedFormats().size(), 2u);
    ASSERT_TRUE(source.startStreaming());
    Tally before = ReadFrames(source, 5, 15s);
    ASSERT_EQ(before.frames, 5);
    EXPECT_EQ(before.interrupted, 0);
    EXPECT_EQ(before.last.bytes->size(), f.imageBytes());
    EXPECT_TRUE(HasContent(before.last));

    // The server dies mid-stream: frames already on their way may still
    // come, then the drop is told once; the server comes back on the same
    // port, and so do the frames.
    server.stop();
    Tally down;
    for (const auto end = Clock::now() + 8s; down.interrupted == 0 && down.errors == 0 && Clock::now() < end;) {
        const Tally t = ReadFrames(source, 1, 1s);
        down.frames += t.frames;
        down.interrupted += t.interrupted;
        down.errors += t.errors;
        if (!t.dropText.empty()) down.dropText = t.dropText;
    }
    EXPECT_LE(down.frames, 2);
    EXPECT_EQ(down.interrupted, 1);
    EXPECT_NE(down.dropText.find("dropped"), std::string::npos) << down.dropText;
    ASSERT_FALSE(GetParam().start(server, port).empty());
    Tally after = ReadFrames(source, 3, 20s);
    EXPECT_EQ(after.interrupted, 0);
    EXPECT_EQ(after.frames, 3);
    EXPECT_EQ(after.errors, 0);
    EXPECT_GE(source.drops(), 1);
    EXPECT_GT(after.last.timestamp, before.last.timestamp);

    // 8 bits: grey pictures of the same size.
    SourceFormat grey = f;
    grey.bitsPerPixel = 8;
    ASSERT_TRUE(source.setFormat(grey));
    const Tally greyFrames = ReadFrames(source, 2, 10s);
    ASSERT_EQ(greyFrames.frames, 2);
    EXPECT_EQ(greyFrames.last.bytes->size(), grey.imageBytes());

    const auto closing = Clock::now();
    source.close();
    EXPECT_LT(Clock::now() - closing, 3s);
    EXPECT_FALSE(source.isOpen());
}

TEST_P(StreamServer, ClosingWhileTheServerHangsReturnsAtOnce) {
    mediaTest::Child server;
    int port = 0;
    const std::string url = GetParam().start(server, port);
    ASSERT_FALSE(url.empty());
    StreamSource source(url, QuickTiming());
    ASSERT_TRUE(source.open()) << source.errorText();
    ASSERT_TRUE(source.startStreaming());
    ASSERT_EQ(ReadFrames(source, 2, 15s).frames, 2);
    server.signal(SIGSTOP); // connected, and nothing more comes
    std::this_thread::sleep_for(300ms);
    const auto closing = Clock::now();
    source.close();
    EXPECT_LT(Clock::now() - closing, 3s);
    server.stop();
}

INSTANTIATE_TEST_SUITE_P(Servers, StreamServer, testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that accepts one connection on `socket`, then sends `reply` (or
// nothing) and holds the connection until told to stop.
class Peer {
public:
    Peer(int socket, std::vector<uint8_t> reply)
        : mThread([this, socket, reply] {
              pollfd p{socket, POLLIN, 0};
              for (int i = 0; i < 100 && !mStop; ++i)
                  if (poll(&p, 1, 100) > 0) break;
              if (mStop || !(p.revents & POLLIN)) return;
              const int client = accept(socket, nullptr, nullptr);
              if (client < 0) return;
              if (!reply.empty()) (void)!write(client, reply.data(), reply.size());
              for (int i = 0; i < 100 && !mStop; ++i) std::this_thread::sleep_for(20ms);
              close(client);
          }) {}
    ~Peer() {
        mStop = true;
        mThread.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

TEST(StreamSourceTest, PeersThatNeverAnswerOrSendGarbageFailCleanly) {
    std::mt19937 random(11);
    std::vector<uint8_t> garbage(4096);
    for (auto& b : garbage) b = uint8_t(random());
    struct Case {
        const char* name;
        const char* scheme;
        bool sendGarbage;
    };
    const Case cases[] = {
        {"http_silent", "http", false},
        {"rtsp_silent", "rtsp", false},
        {"http_garbage", "http", true},
        {"rtsp_garbage", "rtsp", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mediaTest::LocalSocket listening(true);
        ASSERT_GT(listening.port, 0);
        Peer peer(listening.fd, c.sendGarbage ? garbage : std::vector<uint8_t>{});
        StreamSource::Timing timing = QuickTiming();
        timing.openTimeout = 1s;
        const std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(listening.port) + "/cam";
        StreamSource source(url, timing);
        const auto start = Clock::now();
        EXPECT_FALSE(source.open());
        EXPECT_LT(Clock::now() - start, 6s);
        EXPECT_FALSE(source.errorText().empty());
        if (!c.sendGarbage) {
            EXPECT_EQ(source.errorText(), "no answer from " + url + " within 1000 ms");
        }
        EXPECT_FALSE(source.isOpen());
        EXPECT_EQ(source.read(10ms).status, SourceFrame::Status::Error);
    }
}

TEST(StreamSourceTest, InterruptEndsAHangingOpenAtOnce) {
    mediaTest::LocalSocket listening(true);
    Peer peer(listening.fd, {});
    StreamSource::Timing timing = QuickTiming();
    timing.openTimeout = 60s;
    StreamSource source("http://user:secret@127.0.0.1:" + std::to_string(listening.port) + "/cam", timing);
    EXPECT_EQ(source.name().find("secret"), std::string::npos);
    std::thread other([&] {
        std::this_thread::sleep_for(200ms);
        source.interrupt();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(source.open());
    EXPECT_LT(Clock::now() - start, 3s);
    other.join();
    EXPECT_EQ(source.errorText(), "interrupted");
}

TEST(StreamSourceTest, OnlyStreamUrlsAreTaken) {
    for (const char* url : {"rtsp://h/x", "rtsps://h/x", "http://h/x", "HTTPS://h/x"})
        EXPECT_TRUE(StreamSource::isStreamUrl(url)) << url;
    for (const char* name : {"file:///etc/passwd", "/tmp/x.avi", "udp://h:1", "rtsp:/h", ""})
        EXPECT_FALSE(StreamSource::isStreamUrl(name)) << name;
    StreamSource notAStream("file:///etc/passwd");
    EXPECT_FALSE(notAStream.open());
    EXPECT_NE(notAStream.errorText().find("not a stream URL"), std::string::npos);
}

} // namespace
