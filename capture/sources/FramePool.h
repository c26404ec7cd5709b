#pragma once
// The buffers a source hands its frames out in. A buffer comes back to the
// pool when the last holder lets go of it, so a steady stream reuses the same
// few allocations; the pool keeps at most `keep` spare buffers, and a buffer
// let go after the pool itself has gone is simply freed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tyrCamControls::sources {

class FramePool {
public:
    explicit FramePool(std::size_t keep = 4);

    // A buffer of exactly `bytes` bytes (contents unspecified), writable until
    // it is handed out as a frame.
    std::shared_ptr<std::vector<uint8_t>> acquire(std::size_t bytes);
    // Spare buffers waiting to be reused.
    std::size_t spare() const;

private:
    struct Shelf {
        std::mutex mutex;
        std::size_t keep;
        std::vector<std::unique_ptr<std::vector<uint8_t>>> spare;
    };
    std::shared_ptr<Shelf> mShelf;
};

} // namespace tyrCamControls::sources
