#include "capture/core/AviMuxer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "capture/core/Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace tyrCamControls::core {

namespace {

std::string avError(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

struct FormatContextDeleter {
    void operator()(AVFormatContext* context) const {
        if (context) {
            if (context->pb) avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

} // namespace

void Muxer::fail(const std::string& why, int code) {
    if (!mError.empty()) return;
    mError = why;
    mDiskFull = code == AVERROR(ENOSPC);
}

struct AviMuxer::Impl {
    std::string path;
    FormatContextPtr context;
    AVStream* stream = nullptr;
    AVRational timeBase{66667, 1000000};
    int bitsPerPixel = 24;
    std::vector<tyr::RGBQUAD> palette;
    bool paletteSent = false;
    bool failed = false;
    int64_t lastGoodOffset = 0;
};

AviMuxer::AviMuxer() : mImpl(std::make_unique<Impl>()) {}

AviMuxer::~AviMuxer() { finish(); }

bool AviMuxer::open(const std::string& path, const Encoder& encoder) {
    Impl& d = *mImpl;
    if (path.empty()) {
        mError = "no file name";
        return false;
    }
    const Encoder::Settings& settings = encoder.settings();
    d.path = path;
    d.timeBase = encoder.timeBase();
    d.bitsPerPixel = settings.bitsPerPixel;
    d.palette = settings.palette;

    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, "avi", path.c_str());
    d.context.reset(raw);
    if (rc < 0 || !raw) {
        mError = "cannot create the AVI muxer: " + avError(rc);
        d.context.reset();
        return false;
    }
    d.stream = avformat_new_stream(raw, nullptr);
    if (!d.stream) {
        mError = "cannot create the video stream";
        d.context.reset();
        return false;
    }
    avcodec_parameters_copy(d.stream->codecpar, encoder.parameters());
    d.stream->time_base = d.timeBase;
    d.stream->avg_frame_rate = av_inv_q(d.stream->time_base);
    d.stream->r_frame_rate = d.stream->avg_frame_rate;

    rc = avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        mError = "cannot open " + path + ": " + avError(rc);
        d.context.reset();
        return false;
    }
    AVDictionary* muxerOptions = nullptr;
    // Our rows are bottom-up as in any DIB; keep them and say so with a positive height.
    av_dict_set(&muxerOptions, "flipped_raw_rgb", "1", 0);
    rc = avformat_write_header(raw, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (rc >= 0) {
        avio_flush(raw->pb);
        if (raw->pb->error < 0) rc = raw->pb->error;
    }
    if (rc < 0) {
        mError = "cannot write the AVI header: " + avError(rc);
        d.context.reset();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    d.lastGoodOffset = avio_tell(raw->pb);
    return true;
}

bool AviMuxer::write(AVPacket& packet) {
    Impl& d = *mImpl;
    if (!d.context || d.failed) return false;
    packet.stream_index = d.stream->index;
    av_packet_rescale_ts(&packet, d.timeBase, d.stream->time_base);
    if (d.bitsPerPixel == 8 && !d.paletteSent) {
        // The muxer puts the first packet's palette into the stream header.
        uint8_t* side = av_packet_new_side_data(&packet, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (side) {
            uint32_t* argb = reinterpret_cast<uint32_t*>(side);
            for (std::size_t i = 0; i < 256; ++i) {
                // Entries the format does not list are shown as grey levels, like a grey camera's.
                const tyr::RGBQUAD q =
                    i < d.palette.size() ? d.palette[i] : tyr::RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
                argb[i] = 0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
            }
        }
        d.paletteSent = true;
    }
    int rc = av_write_frame(d.context.get(), &packet);
    if (rc >= 0) {
        avio_flush(d.context->pb);
        if (d.context->pb->error < 0) rc = d.context->pb->error;
    }
    if (rc < 0) {
        d.failed = true;
        fail("writing a frame failed: " + avError(rc), rc);
        return false;
    }
    d.lastGoodOffset = avio_tell(d.context->pb);
    return true;
}

bool AviMuxer::finish() {
    Impl& d = *mImpl;
    if (!d.context) return false;
    bool ok = !d.failed;
    if (ok) {
        const int rc = av_write_trailer(d.context.get());
        if (rc >= 0) avio_flush(d.context->pb);
        if (rc < 0 || d.context->pb->error < 0) {
            const int code = rc < 0 ? rc : d.context->pb->error;
            fail("writing the AVI index failed: " + avError(code), code);
            d.failed = true;
            ok = false;
        }
    }
    const int64_t goodEnd = d.lastGoodOffset;
    d.context.reset(); // closes the file
    if (!ok) {
        // Whatever follows the last complete frame is a torn write; dropping it
        // also gives back the space a full disk needs for the header repair.
        std::error_code ignored;
        std::filesystem::resize_file(d.path, uint64_t(goodEnd), ignored);
        repairTruncated(d.path);
    }
    return ok;
}

// Every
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
