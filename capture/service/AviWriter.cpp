/*
 * Writes uncompressed DIB frames into an AVI file through libavformat on a thread of its own.
 * open() checks the format, sizes the queue, writes and flushes the header and starts run().
 * write() copies each frame into a recycled buffer and queues it under the mutex. run() takes
 * queued items in order and passes them to writePacket(), which flushes after each frame and
 * records the offset just past it. finish() drains the queue and writes the trailer. On any
 * failure it cuts the file back to the last whole frame and lets repairTruncatedAvi() fix the RIFF
 * sizes and frame counts. The counters, the first error and the queue are shared under one mutex.
 */
#include "capture/service/AviWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixfmt.h>
}

namespace tyrCamControls::service {

namespace {

// Default queue sizing is the number of frames that fit 64 MiB, clamped to 2..kMaxQueueFrames. A
// 1920x1080 24-bit frame of 6,220,800 bytes gives 10; a 640x480 24-bit frame of 921,600 bytes
// gives 72, cut to 64.
constexpr std::size_t kQueueByteBudget = 64u << 20;
constexpr std::size_t kMaxQueueFrames = 64;

std::string avError(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

// The file's I/O context is closed before the muxer is freed, so resetting a FormatContextPtr both
// closes the file and releases the context; a null pointer is passed over.
struct FormatContextDeleter {
    void operator()(AVFormatContext* context) const {
        if (context) {
            if (context->pb) avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Makes a file whose writing stopped part-way a well-formed AVI again: every
// RIFF and movi list is sized to what is really there, and the frame counts
// of the header match the frames present. The legacy index is missing in such
// a file, so its flag is cleared and readers scan the movi list instead.
void repairTruncatedAvi(const std::string& path) {
    // A file whose size cannot be read, or that is shorter than one 12-byte RIFF header, is left
    // untouched.
    std::error_code error;
    const auto fileSize = std::filesystem::file_size(path, error);
    if (error || fileSize < 12) return;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) return;

    // Each access clears the stream's error state first, so a failed read near the end does not
    // block the seeks and writes that follow.
    auto readAt = [&](uint64_t offset, void* out, std::size_t n) {
        file.clear();
        file.seekg(std::streamoff(offset));
        file.read(static_cast<char*>(out), std::streamsize(n));
        return bool(file);
    };
    // RIFF fields are little-endian; writing them byte by byte gives the same file on any machine.
    auto write32At = [&](uint64_t offset, uint32_t value) {
        const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        file.clear();
        file.seekp(std::streamoff(offset));
        file.write(reinterpret_cast<const char*>(bytes), 4);
    };
    auto read32 = [](const uint8_t* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };

    // These hold the offsets of the avih data and of the first strh data, and the count of stream
    // 0 frame chunks found in the first RIFF only.
    uint64_t avihData = 0, strhData = 0;
    uint32_t firstRiffFrames = 0;
    bool firstRiffHasIndex = false;
    bool firstRiff = true;
    uint64_t offset = 0;
    // The walk goes RIFF by RIFF until it meets something that is not a RIFF header or reaches the
    // end of the file.
    while (offset + 12 <= fileSize) {
        uint8_t head[12];
        if (!readAt(offset, head, 12) || std::memcmp(head, "RIFF", 4) != 0) break;
        uint64_t riffEnd = offset + 8 + read32(head + 4);
        // A size that runs past the file, or was left at 0, is rewritten to reach exactly the end.
        // For a 1,000,000-byte file whose first RIFF starts at 0, the field becomes 999,992.
        if (riffEnd > fileSize || read32(head + 4) == 0) {
            riffEnd = fileSize;
            write32At(offset + 4, uint32_t(riffEnd - offset - 8));
        }
        uint64_t p = offset + 12;
        while (p + 8 <= riffEnd) {
            uint8_t chunk[12] = {};
            // Near the RIFF's end fewer than 12 bytes may be read. The rest of chunk stays zero,
            // so the list-type comparisons fail instead of reading stale bytes.
            if (!readAt(p, chunk, std::min<uint64_t>(12, riffEnd - p))) break;
            uint64_t chunkEnd = p + 8 + read32(chunk + 4);
            const bool isList = std::memcmp(chunk, "LIST", 4) == 0;
            if (isList && std::memcmp(chunk + 8, "movi", 4) == 0) {
                // The movi list gets the same treatment: an overlong or zero size is cut to end
                // where its RIFF ends.
                if (chunkEnd > riffEnd || read32(chunk + 4) == 0) {
                    chunkEnd = riffEnd;
                    write32At(p + 4, uint32_t(chunkEnd - p - 8));
                }
                uint64_t q = p + 12;
                // Only whole chunks are counted; one that would run past the list is a torn write
                // and ends the scan. Ids starting "00d" are stream 0 frames, and chunks are padded
                // to even length, hence size & 1.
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
                // The avih data starts 8 bytes past its id. A strl list's strh id sits 12 bytes
                // into the list and its data 20 bytes in. Only the first strl is used.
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
                // Only an idx1 that lies wholly inside the first RIFF counts as a surviving index.
                firstRiffHasIndex = true;
            }
            // A chunk running past its RIFF is incomplete, so nothing after it in that RIFF is
            // read.
            if (chunkEnd > riffEnd) break;
            p = chunkEnd + (chunkEnd & 1);
        }
        firstRiff = false;
        offset = riffEnd + (riffEnd & 1);
    }

    // In the avih data the flags lie 12 bytes in and the total frame count 16 bytes in; the strh
    // frame length lies 32 bytes in. The kHasIndex bit is cleared only when no idx1 survived.
    constexpr uint32_t kHasIndex = 0x10;
    if (avihData) {
        uint8_t flags[4];
        if (readAt(avihData + 12, flags, 4) && !firstRiffHasIndex) write32At(avihData + 12, read32(flags) & ~kHasIndex);
        write32At(avihData + 16, firstRiffFrames);
    }
    if (strhData) write32At(strhData + 32, firstRiffFrames);
}

} // namespace

struct AviWriter::Impl {
    Options options;
    std::string path;
    // This is the exact byte size of one frame (padded row length times height), and write()
    // accepts no other size.
    std::size_t frameBytes = 0;
    std::size_t queueCapacity = 0;
    // The frame interval as a fraction of a second, used as the stream's time base; open()
    // replaces the default.
    AVRational interval{66667, 1000000};

    FormatContextPtr context;
    AVStream* stream = nullptr;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    bool paletteSent = false;
    // The file offset just past the last frame that was written and flushed without error;
    // finish() cuts a failed file back to it.
    int64_t lastGoodOffset = 0;

    struct Item {
        std::vector<uint8_t> data;
        int64_t index = 0;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Item> queue;
    // Buffers return here after being written or dropped, so write() can reuse their capacity.
    std::vector<std::vector<uint8_t>> spare; // recycled frame buffers
    bool closing = false;
    bool writeFailed = false;
    // Starting at -1 lets the first frame carry index 0; every later index must be strictly
    // larger.
    int64_t lastQueuedIndex = -1;
    uint64_t written = 0;
    uint64_t dropped = 0;
    std::string error;
    std::thread thread;

    void run();
    bool writePacket(Item& item);
    bool diskFull = false;
    // Only the first failure is recorded; later calls leave error and diskFull as they are. ENOSPC
    // marks a full disk.
    void fail(const std::string& why, int code) {
        std::lock_guard lock(mutex);
        if (!writeFailed) {
            writeFailed = true;
            diskFull = code == AVERROR(ENOSPC);
            error = why;
        }
    }
};

AviWriter::AviWriter() : mImpl(std::make_unique<Impl>()) {}

// finish() returns at once when no file is open, so destroying a finished writer does nothing
// more.
AviWriter::~AviWriter() { finish(); }

bool AviWriter::open(const std::string& path, const Options& options) {
    // Opening while a file is open fails and leaves the running writer and its state untouched.
    if (isOpen()) {
        mImpl->error = "the writer already has an open file";
        return false;
    }
    // Each open starts from fresh state, so counters and errors from an earlier file do not carry
    // over.
    mImpl = std::make_unique<Impl>();
    const bool depthOk = options.bitsPerPixel == 8 || options.bitsPerPixel == 24;
    if (!depthOk || options.width <= 0 || options.height <= 0 || options.width > 32768 || options.height > 32768) {
        mImpl->error = "unsupported frame format";
        return false;
    }
    if (path.empty()) {
        mImpl->error = "no file name";
        return false;
    }
    mImpl->options = options;
    mImpl->path = path;
    const std::size_t rowBytes = std::size_t(tyr::dibRowBytes(options.width, options.bitsPerPixel));
    mImpl->frameBytes = rowBytes * std::size_t(options.height);
    // A non-zero queueFrames is used as given, without the byte budget or the 64 cap.
    mImpl->queueCapacity = options.queueFrames
                               ? options.queueFrames
                               : std::clamp<std::size_t>(kQueueByteBudget / mImpl->frameBytes, 2, kMaxQueueFrames);
    // A zero interval falls back to 66667 µs, and the value is capped at INT32_MAX to fit the int
    // numerator.
    mImpl->interval = AVRational{
        int(std::min<uint32_t>(options.microSecPerFrame ? options.microSecPerFrame : 66667, INT32_MAX)), 1000000};

    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, "avi", path.c_str());
    // The context is owned at once, so every later failure path frees it with a single reset().
    mImpl->context.reset(raw);
    if (rc < 0 || !raw) {
        mImpl->error = "cannot create the AVI muxer: " + avError(rc);
        mImpl->context.reset();
        return false;
    }
    mImpl->stream = avformat_new_stream(raw, nullptr);
    if (!mImpl->stream) {
        mImpl->error = "cannot create the video stream";
        mImpl->context.reset();
        return false;
    }
    AVCodecParameters* par = mImpl->stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->codec_tag = 0; // BI_RGB
    par->width = options.width;
    par->height = options.height;
    par->format = options.bitsPerPixel == 8 ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_BGR24;
    par->bits_per_coded_sample = options.bitsPerPixel;
    // With a 33333 µs interval the time base is 33333/1000000 and the frame rate its inverse,
    // 1000000/33333.
    mImpl->stream->time_base = mImpl->interval;
    mImpl->stream->avg_frame_rate = av_inv_q(mImpl->stream->time_base);
    mImpl->stream->r_frame_rate = mImpl->stream->avg_frame_rate;

    rc = avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        mImpl->error = "cannot open " + path + ": " + avError(rc);
        mImpl->context.reset();
        return false;
    }
    AVDictionary* muxerOptions = nullptr;
    // Our rows are bottom-up as in any DIB; keep them and say so with a positive height.
    av_dict_set(&muxerOptions, "flipped_raw_rgb", "1", 0);
    // The header is flushed straight away, so a write error surfaces through pb->error and fails
    // open().
    rc = avformat_write_header(raw, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (rc >= 0) {
        avio_flush(raw->pb);
        if (raw->pb->error < 0) rc = raw->pb->error;
    }
    // On a failed header the file is removed, so a failed open leaves no file behind.
    if (rc < 0) {
        mImpl->error = "cannot write the AVI header: " + avError(rc);
        mImpl->context.reset();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    // The end of the header is the first good offset, so a file that fails on its first frame is
    // cut back to the header.
    mImpl->lastGoodOffset = avio_tell(raw->pb);
    mImpl->packet.reset(av_packet_alloc());
    // The thread holds the raw Impl pointer; mImpl is replaced only by open(), which refuses while
    // the thread is joinable.
    mImpl->thread = std::thread([impl = mImpl.get()] { impl->run(); });
    return true;
}

// A file is open exactly while the writer thread is joinable; finish() joins it, and this then
// returns false.
bool AviWriter::isOpen() const { return mImpl->thread.joinable(); }

std::size_t AviWriter::frameBytes() const { return mImpl->frameBytes; }

bool AviWriter::write(const uint8_t* data, std::size_t bytes, int64_t frameIndex) {
    std::unique_lock lock(mImpl->mutex);
    // Before open() or after finish() the frame is refused without counting a drop.
    if (!mImpl->thread.joinable() || mImpl->closing) return false;
    // Every other refusal counts as dropped: null data, a size other than frameBytes, an index
    // that does not advance, an earlier failure, or a full queue.
    if (!data || bytes != mImpl->frameBytes || frameIndex <= mImpl->lastQueuedIndex || mImpl->writeFailed ||
        mImpl->queue.size() >= mImpl->queueCapacity) {
        ++mImpl->dropped;
        return false;
    }
    Impl::Item item;
    // A reused buffer usually already has a frame's capacity, so assign() below need not allocate.
    if (!mImpl->spare.empty()) {
        item.data = std::move(mImpl->spare.back());
        mImpl->spare.pop_back();
    }
    // The frame copy runs without the lock, so run() is not held up while a large frame is copied.
    lock.unlock();
    item.data.assign(data, data + bytes);
    item.index = frameIndex;
    lock.lock();
    mImpl->lastQueuedIndex = frameIndex;
    mImpl->queue.push_back(std::move(item));
    mImpl->wake.notify_one();
    return true;
}

void AviWriter::Impl::run() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex);
            // The thread wakes for work or for closing; after closing it still drains everything
            // queued and returns only once the queue is empty.
            wake.wait(lock, [&] { return closing || !queue.empty(); });
            if (queue.empty()) return;
            item = std::move(queue.front());
            queue.pop_front();
            // Once writing has failed, the rest of the queue is counted as dropped and its buffers
            // are recycled without touching the muxer.
            if (writeFailed) {
                ++dropped;
                spare.push_back(std::move(item.data));
                continue;
            }
        }
        // The write runs outside the lock, so write() can keep queuing while the disk is slow.
        const bool ok = writePacket(item);
        std::lock_guard lock(mutex);
        if (ok)
            ++written;
        else
            ++dropped;
        spare.push_back(std::move(item.data));
    }
}

bool AviWriter::Impl::writePacket(Item& item) {
    AVPacket* pkt = packet.get();
    // The packet only borrows the item's bytes; no buffer reference is attached, and the unref
    // after writing clears the borrowed pointers.
    av_packet_unref(pkt);
    pkt->data = item.data.data();
    pkt->size = int(item.data.size());
    pkt->stream_index = stream->index;
    // Timestamps come from the frame index, rescaled into the stream's time base. A gap in the
    // indices therefore stays a gap in the file's timeline.
    pkt->pts = pkt->dts = av_rescale_q(item.index, interval, stream->time_base);
    pkt->duration = 1;
    // Every uncompressed frame stands alone, so each packet is marked as a key frame.
    pkt->flags |= AV_PKT_FLAG_KEY;
    if (options.bitsPerPixel == 8 && !paletteSent) {
        // The muxer puts the first packet's palette into the stream header.
        uint8_t* side = av_packet_new_side_data(pkt, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (side) {
            uint32_t* argb = reinterpret_cast<uint32_t*>(side);
            for (std::size_t i = 0; i < 256; ++i) {
                // Entries the format does not list are shown as grey levels, like a grey camera's.
                const tyr::RGBQUAD q = i < options.palette.size() ? options.palette[i]
                                                                  : tyr::RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
                // Entries are packed as 0xAARRGGBB with full alpha. Blue 10, green 20 and red 30
                // give 0xFF1E140A.
                argb[i] = 0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
            }
        }
        // The flag is set even if the side data could not be allocated, so no later packet carries
        // a palette.
        paletteSent = true;
    }
    int rc = av_write_frame(context.get(), pkt);
    av_packet_unref(pkt);
    // Flushing after each frame makes a write error show up at once. lastGoodOffset moves only
    // past frames that reached the file whole.
    if (rc >= 0) {
        avio_flush(context->pb);
        if (context->pb->error < 0) rc = context->pb->error;
    }
    if (rc < 0) {
        fail("writing a frame failed: " + avError(rc), rc);
        return false;
    }
    lastGoodOffset = avio_tell(context->pb);
    return true;
}

bool AviWriter::finish() {
    // With no open file nothing is done and false is returned, so a second call, including the
    // destructor's, changes nothing.
    if (!mImpl->thread.joinable()) return false;
    {
        std::lock_guard lock(mImpl->mutex);
        // closing is set under the mutex so run()'s wait sees it. After join() no other thread
        // touches Impl, so the fields below are read without the lock.
        mImpl->closing = true;
    }
    mImpl->wake.notify_all();
    mImpl->thread.join();

    bool ok = !mImpl->writeFailed;
    // The trailer is written only after a clean run, and its flush is checked the same way as each
    // frame's.
    if (ok) {
        const int rc = av_write_trailer(mImpl->context.get());
        if (rc >= 0) avio_flush(mImpl->context->pb);
        if (rc < 0 || mImpl->context->pb->error < 0) {
            const int code = rc < 0 ? rc : mImpl->context->pb->error;
            mImpl->error = "writing the AVI index failed: " + avError(code);
            mImpl->writeFailed = true;
            mImpl->diskFull = code == AVERROR(ENOSPC);
            ok = false;
        }
    }
    // The offset is saved before the context is reset, which closes the file.
    const int64_t goodEnd = mImpl->lastGoodOffset;
    mImpl->context.reset(); // closes the file
    if (!ok) {
        // Whatever follows the last complete frame is a torn write; dropping it
        // also gives back the space a full disk needs for the header repair.
        std::error_code ignored;
        std::filesystem::resize_file(mImpl->path, uint64_t(goodEnd), ignored);
        // After the cut, the RIFF and movi sizes and the header frame counts are patched to match
        // the frames that remain.
        repairTruncatedAvi(mImpl->path);
    }
    // False covers both a failed frame write and a failed trailer.
    return ok;
}

// The counters and flags are read under the mutex because run() updates them while the file is
// open.
uint64_t AviWriter::framesWritten() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->written;
}

uint64_t AviWriter::framesDropped() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->dropped;
}

bool AviWriter::diskFull() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->diskFull;
}

bool AviWriter::failed() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->writeFailed;
}

std::string AviWriter::errorText() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->error;
}

} // namespace tyrCamControls::service
