#pragma once
// The system calls the V4L2 driver makes, behind one interface so that a test
// can stand in for a device. Each call behaves like its POSIX namesake: -1 (or
// MAP_FAILED for mmap) with errno set on failure.
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tyrCamControls::sources {

class V4l2Io {
public:
    virtual ~V4l2Io() = default;

    virtual int open(const std::string& path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* mmap(std::size_t length, int prot, int flags, int fd, int64_t offset) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;

    // The machine's devices, through the kernel's calls.
    static std::shared_ptr<V4l2Io> system();
};

} // namespace tyrCamControls::sources
