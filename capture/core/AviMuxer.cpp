#include "capture/core/AviMuxer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "capture/core/Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

namespace tyrCamControls::core {

AviMuxer::AviMuxer() : FormatMuxer("avi") {}

AviMuxer::~AviMuxer() = default;

bool AviMuxer::open(const std::string& path, const Encoder& encoder) {
    mBitsPerPixel = encoder.settings().bitsPerPixel;
    mPalette = encoder.settings().palette;
    mPaletteSent = false;
    return FormatMuxer::open(path, encoder);
}

void AviMuxer::addHeaderOptions(AVDictionary** options) const {
    // Our rows are bottom-up as in any DIB; keep them and say so with a positive height.
    av_dict_set(options, "flipped_raw_rgb", "1", 0);
}

void AviMuxer::preparePacket(AVPacket& packet) {
    if (mBitsPerPixel != 8 || mPaletteSent) return;
    // The muxer puts the first packet's palette into the stream header.
    uint8_t* side = av_packet_new_side_data(&packet, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
    if (side) {
        uint32_t* argb = reinterpret_cast<uint32_t*>(side);
        for (std::size_t i = 0; i < 256; ++i) {
            // Entries the format does not list are shown as grey levels, like a grey camera's.
            const tyr::RGBQUAD q =
                i < mPalette.size() ? mPalette[i] : tyr::RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
            argb[i] = 0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
        }
    }
    mPaletteSent = true;
}

// An AVI file whose writing stopped part-way is made well-formed again: every
// RIFF and movi list is sized to what is really there, and the frame counts
// of the header match the frames present. The legacy index is missing in such
// a file, so its flag is cleared and readers scan the movi list instead.
void AviMuxer::repairTruncated(const std::string& path) {
    std::error_code error;
    const auto fileSize = std::filesystem::file_size(path, error);
    if (error || fileSize < 12) return;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) return;

    auto readAt = [&](uint64_t offset, void* out, std::size_t n) {
        file.clear();
        file.seekg(std::streamoff(offset));
        file.read(static_cast<char*>(out), std::streamsize(n));
        return bool(file);
    };
    auto write32At = [&](uint64_t offset, uint32_t value) {
        const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        file.clear();
        file.seekp(std::streamoff(offset));
        file.write(reinterpret_cast<const char*>(bytes), 4);
    };
    auto read32 = [](const uint8_t* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };

    uint64_t avihData = 0, strhData = 0;
    uint32_t firstRiffFrames = 0;
    bool firstRiffHasIndex = false;
    bool firstRiff = true;
    uint64_t offset = 0;
    while (offset + 12 <= fileSize) {
        uint8_t head[12];
        if (!readAt(offset, head, 12) || std::memcmp(head, "RIFF", 4) != 0) break;
        uint64_t riffEnd = offset + 8 + read32(head + 4);
        if (riffEnd > fileSize || read32(head + 4) == 0) {
            riffEnd = fileSize;
            write32At(offset + 4, uint32_t(riffEnd - offset - 8));
        }
        uint64_t p = offset + 12;
        while (p + 8 <= riffEnd) {
            uint8_t chunk[12] = {};
            if (!readAt(p, chunk, std::min<uint64_t>(12, riffEnd - p))) break;
            uint64_t chunkEnd = p + 8 + read32(chunk + 4);
            const bool isList = std::memcmp(chunk, "LIST", 4) == 0;
            if (isList && std::memcmp(chunk + 8, "movi", 4) == 0) {
                if (chunkEnd > riffEnd || read32(chunk + 4) == 0) {
                    chunkEnd = riffEnd;
                    write32At(p + 4, uint32_t(chunkEnd - p - 8));
                }
                uint64_t q = p + 12;
                while (q + 8 <= chunkEnd) {
                    uint8_t sub[8];
                    if (!readAt(q, sub, 8)) break;
                    const uint64_t size = read32(sub + 4);
                    if (q + 8 + size > chunkEnd) break;
                    if (sub[0] == '0' && sub[1] == '0' && sub[2] == 'd' && firstRiff) ++firstRiffFrames;
                    q += 8 + size + (size & 1);
                }
            } else if (isList && std::memcmp(chunk + 8, "hdrl", 4) == 0 && firstRiff) {
                // avih, then the first stream's strl with its strh
                uint64_t q = p + 12;
                while (q + 12 <= chunkEnd) {
                    uint8_t sub[12];
                    if (!readAt(q, sub, 12)) break;
                    const uint64_t size = read32(sub + 4);
                    if (std::memcmp(sub, "avih", 4) == 0) avihData = q + 8;
                    if (std::memcmp(sub, "LIST", 4) == 0 && std::memcmp(sub + 8, "strl", 4) == 0 && strhData == 0) {
                        uint8_t strh[4];
                        if (readAt(q + 12, strh, 4) && std::memcmp(strh, "strh", 4) == 0) strhData = q + 20;
                    }
                    q += 8 + size + (size & 1);
                }
            } else if (std::memcmp(chunk, "idx1", 4) == 0 && firstRiff && chunkEnd <= riffEnd) {
                firstRiffHasIndex = true;
            }
            if (chunkEnd > riffEnd) break;
            p = chunkEnd + (chunkEnd & 1);
        }
        firstRiff = false;
        offset = riffEnd + (riffEnd & 1);
    }

    constexpr uint32_t kHasIndex = 0x10;
    if (avihData) {
        uint8_t flags[4];
        if (readAt(avihData + 12, flags, 4) && !firstRiffHasIndex) write32At(avihData + 12, read32(flags) & ~kHasIndex);
        write32At(avihData + 16, firstRiffFrames);
    }
    if (strhData) write32At(strhData + 32, firstRiffFrames);
}

} // namespace tyrCamControls::core
