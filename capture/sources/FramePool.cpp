/*
 * Recycles frame buffers of one size. acquire takes a free buffer or makes a new one. Each
 * buffer's deleter holds only a weak pointer to the shared state, so a released buffer goes back
 * to the free list only while the pool still exists, the size still matches and fewer than `keep`
 * buffers are free. Otherwise it is freed.
 */
#include "capture/sources/FramePool.h"

namespace tyrCamControls {

FramePool::FramePool(std::size_t keep) : mShared(std::make_shared<Shared>()) { mShared->keep = keep; }

FramePool::~FramePool() = default;

std::shared_ptr<std::vector<uint8_t>> FramePool::acquire(std::size_t bytes) {
    std::unique_ptr<std::vector<uint8_t>> buffer;
    {
        std::lock_guard lock(mShared->mutex);
        // A new size drops every free buffer. Buffers of the old size still held no longer match,
        // so they are freed when let go.
        if (mShared->bytes != bytes) {
            mShared->free.clear();
            mShared->bytes = bytes;
        }
        if (!mShared->free.empty()) {
            buffer = std::move(mShared->free.back());
            mShared->free.pop_back();
        }
    }
    // Made outside the lock, so other threads are not held up by the allocation.
    if (!buffer) buffer = std::make_unique<std::vector<uint8_t>>(bytes);
    // The pool may be gone by the time the last holder lets go: the buffer
    // then simply goes away.
    std::weak_ptr<Shared> pool = mShared;
    return std::shared_ptr<std::vector<uint8_t>>(buffer.release(), [pool](std::vector<uint8_t>* done) {
        // Taken back into a unique_ptr first, so the buffer is freed on every path that does not
        // keep it.
        std::unique_ptr<std::vector<uint8_t>> owned(done);
        if (auto shared = pool.lock()) {
            std::lock_guard lock(shared->mutex);
            if (owned->size() == shared->bytes && shared->free.size() < shared->keep)
                shared->free.push_back(std::move(owned));
        }
    });
}

void FramePool::clear() {
    std::lock_guard lock(mShared->mutex);
    mShared->free.clear();
    // A size of 0 makes held buffers fail the size test, so none of them come back.
    mShared->bytes = 0;
}

} // namespace tyrCamControls
