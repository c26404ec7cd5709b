#include "capture/sources/FramePool.h"

namespace tyrCamControls::sources {

FramePool::FramePool(std::size_t keep) : mShelf(std::make_shared<Shelf>()) { mShelf->keep = keep; }

std::shared_ptr<std::vector<uint8_t>> FramePool::acquire(std::size_t bytes) {
    std::unique_ptr<std::vector<uint8_t>> buffer;
    {
        std::lock_guard lock(mShelf->mutex);
        if (!mShelf->spare.empty()) {
            buffer = std::move(mShelf->spare.back());
            mShelf->spare.pop_back();
        }
    }
    if (!buffer) buffer = std::make_unique<std::vector<uint8_t>>();
    buffer->resize(bytes);
    return std::shared_ptr<std::vector<uint8_t>>(buffer.release(),
                                                 [weak = std::weak_ptr<Shelf>(mShelf)](std::vector<uint8_t>* released) {
                                                     std::unique_ptr<std::vector<uint8_t>> owned(released);
                                                     if (const std::shared_ptr<Shelf> shelf = weak.lock()) {
                                                         std::lock_guard lock(shelf->mutex);
                                                         if (shelf->spare.size() < shelf->keep)
                                                             shelf->spare.push_back(std::move(owned));
                                                     }
                                                 });
}

std::size_t FramePool::spare() const {
    std::lock_guard lock(mShelf->mutex);
    return mShelf->spare.size();
}

} // namespace tyrCamControls::sources
