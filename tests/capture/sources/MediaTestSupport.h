#pragma once
// Helpers of the media source tests: real ffmpeg and server processes run
// with fork and exec (ThreadSanitizer follows these, not Qt's clones), a
// temporary folder, and ffmpeg's own decode of a file as frames in the
// sources' layout.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tyr/BitmapInfo.h>

#include "capture/ProbeProcess.h"

namespace mediaTest {

namespace fs = std::filesystem;

// A child process in a process group of its own; stopped (the whole group)
// when this goes.
class Child {
public:
    Child() = default;
    explicit Child(const std::vector<std::string>& args, bool captureOutput = false) { start(args, captureOutput); }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool start(const std::vector<std::string>& args, bool captureOutput = false) {
        stop();
        int out[2] = {-1, -1};
        if (captureOutput && pipe(out) != 0) return false;
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        mPid = fork();
        if (mPid < 0) return false;
        if (mPid == 0) {
            setpgid(0, 0);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            if (captureOutput) {
                dup2(out[1], STDOUT_FILENO);
                close(out[0]);
                close(out[1]);
            } else {
                dup2(devnull, STDOUT_FILENO);
            }
            if (!std::getenv("TYR_TEST_SERVER_LOG")) dup2(devnull, STDERR_FILENO);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        setpgid(mPid, mPid);
        if (captureOutput) {
            close(out[1]);
            mOut = out[0];
        }
        return true;
    }

    // One line of the child's standard output, waiting up to `limit`.
    std::optional<std::string> readLine(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (mOut >= 0) {
            const std::size_t nl = mPending.find('\n');
            if (nl != std::string::npos) {
                std::string line = mPending.substr(0, nl);
                mPending.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{mOut, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(mOut, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            mPending.append(buffer, std::size_t(n));
        }
        return std::nullopt;
    }

    void signal(int sig) {
        if (mPid > 0) kill(-mPid, sig);
    }

    // Kills the whole group and reaps the child.
    void stop() {
        if (mPid > 0) {
            kill(-mPid, SIGKILL);
            kill(mPid, SIGKILL);
            int status = 0;
            while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
            }
            mPid = -1;
        }
        if (mOut >= 0) close(mOut);
        mOut = -1;
        mPending.clear();
    }

    bool running() const { return mPid > 0; }

private:
    pid_t mPid = -1;
    int mOut = -1;
    std::string mPending;
};

using probeProcess::run;

// A fresh folder, removed with everything in it when this goes.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tyr-media-XXXXXX").string();
        if (mkdtemp(pattern.data())) mPath = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!mPath.empty()) fs::remove_all(mPath, ec);
    }
    const fs::path& path() const { return mPath; }
    std::string operator/(const std::string& name) const { return (mPath / name).string(); }

private:
    fs::path mPath;
};

// ffmpeg's own decode of a file: each frame in the sources' layout (bottom
// row first, rows padded to 4 bytes) at 24 bits (BGR) or 8 bits (grey),
// optionally scaled to width x height.
inline std::vector<std::vector<uint8_t>> ffmpegFrames(const std::string& file, int width, int height, int bits,
                                                      const std::string& filter = {}) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-i", file};
    if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", bits == 24 ? "bgr24" : "gray", "-"});
    const auto text = run(args);
    std::vector<std::vector<uint8_t>> frames;
    if (!text) return frames;
    const std::size_t tight = std::size_t(width) * std::size_t(bits / 8);
    const std::size_t stride = std::size_t(tyr::dibRowBytes(width, bits));
    const std::size_t frameBytes = tight * std::size_t(height);
    for (std::size_t at = 0; at + frameBytes <= text->size(); at += frameBytes) {
        std::vector<uint8_t> dib(stride * std::size_t(height), 0);
        for (int y = 0; y < height; ++y)
            std::memcpy(dib.data() + std::size_t(height - 1 - y) * stride, text->data() + at + std::size_t(y) * tight,
                        tight);
        frames.push_back(std::move(dib));
    }
    return frames;
}

// Makes a video with ffmpeg's test picture; false when ffmpeg failed.
inline bool makeVideo(const std::string& file, const std::string& size, int rate, int frames,
                      const std::vector<std::string>& encode) {
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=" + size + ":rate=" + std::to_string(rate),
                                     "-frames:v",
                                     std::to_string(frames)};
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back(file);
    return run(args).has_value() && fs::exists(file);
}

// Mean absolute difference of two byte strings of the same length; -1 when
// the lengths differ.
inline double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += uint64_t(std::abs(int(a[i]) - int(b[i])));
    return double(sum) / double(a.size());
}

// A TCP socket on 127.0.0.1 at a port of the system's choice, listening
// (the kernel completes connections, nobody accepts them) when asked.
struct LocalSocket {
    int fd = -1;
    int port = 0;
    explicit LocalSocket(bool listening) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (listening && listen(fd, 8) != 0))
            return;
        port = ntohs(a.sin_port);
    }
    ~LocalSocket() {
        if (fd >= 0) close(fd);
    }
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;
};

// Whether something listens on TCP `port` of 127.0.0.1, from the kernel's
// table (a test connection would use up a server that takes one client).
inline bool listening(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", unsigned(port));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

// Waits up to `limit` until something listens on `port`.
inline bool waitListening(int port, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!listening(port)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int freePort() { return LocalSocket(false).port; }

// Starts ffmpeg's HTTP server of MJPEG pictures (the test source's moving
// counter and sweep, 160x120 at 15 per second) on `port` of 127.0.0.1 (0: a
// free one, written back): one client, at most 20 s of pictures, and no more
// than 10 s of waiting for the client. The URL to read once it listens;
// empty on failure.
inline std::string startHttpMjpeg(Child& child, int& port) {
    if (port == 0) port = freePort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/stream.mjpg";
    if (!child.start({"ffmpeg",
                      "-nostdin",
                      "-v",
                      "error",
                      "-re",
                      "-f",
                      "lavfi",
                      "-i",
                      "testsrc=size=160x120:rate=15",
                      "-t",
                      "20",
                      "-c:v",
                      "mjpeg",
                      "-q:v",
                      "5",
                      "-f",
                      "mpjpeg",
                      "-listen",
                      "1",
                      "-listen_timeout",
                      "10000",
                      url}))
        return {};
    return waitListening(port, std::chrono::seconds(10)) ? url : std::string();
}

} // namespace mediaTest
