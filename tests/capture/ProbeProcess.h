#pragma once
// Runs ffprobe with fork and exec rather than QProcess: Qt starts its children
// with vfork-like clones that ThreadSanitizer cannot follow, after which it
// reports races that are not there.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace probeProcess {

// Runs a program (argv[0], looked up on the PATH, no shell) to its end, its
// input empty; its standard output, or nullopt when it could not run or failed.
inline std::optional<std::string> run(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[1 << 16];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// ffprobe's standard output, or nullopt when it could not run or failed.
inline std::optional<std::string> ffprobe(const std::vector<std::string>& args) {
    std::vector<std::string> all{"ffprobe"};
    all.insert(all.end(), args.begin(), args.end());
    return run(all);
}

// Sizes of the video frames in the file, leaving out the empty chunks that
// keep the timing of dropped frames; nullopt when ffprobe cannot read it.
inline std::optional<std::vector<long>> frameSizes(const std::string& file) {
    const auto text =
        ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size", "-of", "csv=p=0", file});
    if (!text) return std::nullopt;
    std::vector<long> sizes;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const long size = std::strtol(text->substr(start, end - start).c_str(), nullptr, 10);
        if (size > 0) sizes.push_back(size);
        start = end + 1;
    }
    return sizes;
}

// One "key=value" of the first video stream, empty when absent.
inline std::string streamValue(const std::string& file, const std::string& key) {
    const auto text = ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=" + key, "-of",
                               "default=noprint_wrappers=1", file});
    if (!text) return {};
    const std::string prefix = key + "=";
    const std::size_t at = text->find(prefix);
    if (at == std::string::npos) return {};
    const std::size_t end = text->find('\n', at);
    return text->substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

} // namespace probeProcess
