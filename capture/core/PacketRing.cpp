/*
 * Keeps owned packets in a deque with a running byte total and trims it on each push. push()
 * appends a packet, drops everything before the chosen key frame, then drops whole key-frame
 * groups from the front while the total is over the limit. Only dropFront() and clear() remove
 * packets, and both keep mBytes equal to the summed sizes of the packets held.
 */
#include "capture/core/PacketRing.h"

namespace tyrCamControls::core {

PacketRing::PacketRing(int64_t span, std::size_t byteLimit) : mSpan(span), mByteLimit(byteLimit) {}

void PacketRing::clear() {
    mPackets.clear();
    mBytes = 0;
}

void PacketRing::dropFront(std::size_t count) {
    for (std::size_t i = 0; i < count && !mPackets.empty(); ++i) {
        mBytes -= std::size_t(mPackets.front()->size);
        mPackets.pop_front();
    }
}

void PacketRing::push(PacketPtr packet, int64_t now) {
    if (!packet) return;
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    // An empty ring takes only a key frame, so the front packet is a key frame after every push.
    if (mPackets.empty() && !key) return;
    mBytes += std::size_t(packet->size);
    mPackets.push_back(std::move(packet));

    // The latest key frame at least a span old becomes the first packet.
    std::size_t start = 0;
    for (std::size_t i = 1; i < mPackets.size(); ++i) {
        const AVPacket& p = *mPackets[i];
        if (!(p.flags & AV_PKT_FLAG_KEY)) continue;
        // Example: span 150, now 1000, key frames at pts 700, 840 and 900. 840 ≤ 850 becomes the
        // start, 900 ends the scan, and everything before 840 goes.
        if (p.pts <= now - mSpan)
            start = i;
        else
            break;
    }
    dropFront(start);

    while (mBytes > mByteLimit && !mPackets.empty()) {
        // When no later key frame exists, next reaches the size and the whole ring is emptied.
        std::size_t next = 1;
        while (next < mPackets.size() && !(mPackets[next]->flags & AV_PKT_FLAG_KEY)) ++next;
        dropFront(next);
    }
}

} // namespace tyrCamControls::core
