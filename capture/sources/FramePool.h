#pragma once
// A few frame buffers of one size that go back to their pool when the last
// holder lets go of them, so a source streaming for hours allocates only while
// its consumers hold more frames than the pool keeps.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tyrCamControls {

class FramePool {
public:
    // Keeps at most `keep` free buffers for the next frames.
    explicit FramePool(std::size_t keep = 4);
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A buffer of `bytes` bytes. A new one is zero-filled; a recycled one holds
    // its last frame (the padding of its rows is still zero). Any thread.
    std::shared_ptr<std::vector<uint8_t>> acquire(std::size_t bytes);
    // Forgets the free buffers (the frame size changed); buffers still held
    // are freed when let go.
    void clear();

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::unique_ptr<std::vector<uint8_t>>> free;
        std::size_t keep = 0;
        std::size_t bytes = 0;
    };
    std::shared_ptr<Shared> mShared;
};

} // namespace tyrCamControls
