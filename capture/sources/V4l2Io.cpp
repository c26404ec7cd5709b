#include "capture/sources/V4l2Io.h"

#include <libv4l2.h>
#include <sys/mman.h>

namespace tyrCamControls::sources {

namespace {

class LibV4l2Io final : public V4l2Io {
public:
    int open(const std::string& path, int flags) override { return v4l2_open(path.c_str(), flags); }
    int close(int fd) override { return v4l2_close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return v4l2_ioctl(fd, request, arg); }
    void* mmap(std::size_t length, int prot, int flags, int fd, int64_t offset) override {
        return v4l2_mmap(nullptr, length, prot, flags, fd, offset);
    }
    int munmap(void* address, std::size_t length) override { return v4l2_munmap(address, length); }
    // libv4l2 keeps the kernel descriptor, so readiness is polled on it directly.
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
};

} // namespace

std::shared_ptr<V4l2Io> V4l2Io::system() {
    static const auto io = std::make_shared<LibV4l2Io>();
    return io;
}

} // namespace tyrCamControls::sources
