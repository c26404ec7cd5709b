/*
 * Binds the V4l2Io interface to the kernel: each override passes its arguments straight to the
 * POSIX call of the same name, and system() hands out one shared instance of that binding.
 */
#include "capture/sources/V4l2Io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tyrCamControls::sources {

namespace {

// Keeps no state of its own, so the one shared instance can serve every caller.
class KernelIo final : public V4l2Io {
public:
    int open(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    void* mmap(std::size_t length, int prot, int flags, int fd, int64_t offset) override {
        return ::mmap(nullptr, length, prot, flags, fd, off_t(offset));
    }
    int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
};

} // namespace

// The function-local static is built on the first call; every later call returns that same
// instance.
std::shared_ptr<V4l2Io> V4l2Io::system() {
    static const auto io = std::make_shared<KernelIo>();
    return io;
}

} // namespace tyrCamControls::sources
