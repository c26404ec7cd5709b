#pragma once
// One compressed (or raw) frame on its way from an encoder to a muxer.
#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/packet.h>
}

namespace tyrCamControls::core {

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Timestamps are in the encoder's time base; the data is reference-counted,
// so a copy for a second reader costs no bytes.
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

inline PacketPtr clonePacket(const AVPacket* packet) { return PacketPtr(av_packet_clone(packet)); }

} // namespace tyrCamControls::core
