#pragma once
// The newest encoded packets of a stream, at least a given span of them,
// always beginning at a key frame so that they can start a file, and within a
// byte limit.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "capture/core/EncodedPacket.h"

namespace tyrCamControls::core {

class PacketRing {
public:
    // `span` in the packets' time base.
    PacketRing(int64_t span, std::size_t byteLimit);

    // Adds a packet in decoding order; `now` is the time of the newest frame
    // given to the encoder (which may hold frames back). What lies before the
    // newest key frame that still leaves `span` behind `now` goes, and whole
    // groups from the oldest go while the bytes are over the limit. A packet
    // that cannot be decoded from what the ring holds is not kept.
    void push(PacketPtr packet, int64_t now);
    void clear();

    const std::deque<PacketPtr>& packets() const { return mPackets; }
    bool empty() const { return mPackets.empty(); }
    std::size_t bytes() const { return mBytes; }

private:
    void dropFront(std::size_t count);

    int64_t mSpan;
    std::size_t mByteLimit;
    std::deque<PacketPtr> mPackets;
    std::size_t mBytes = 0;
};

} // namespace tyrCamControls::core
