#pragma once
// A scripted source for the capture window's tests: frames whose bytes
// are a known function of the frame number and position, paced at the format's
// frame interval, with an optional loss of the device after some frames.
#include <QApplication>
#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/ProbeProcess.h"
#include "capture/core/Clock.h"
#include "capture/core/Source.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tyrCamControls::service {}

namespace captureTest {

using namespace tyrCamControls;
using namespace tyrCamControls::service;

inline void ensureApp() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down in the exit handlers crashes once input
    // devices exist, and the process ends right after anyway.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

inline std::vector<tyr::RGBQUAD> greyTable() {
    std::vector<tyr::RGBQUAD> table(256);
    for (int i = 0; i < 256; ++i) table[std::size_t(i)] = tyr::RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    return table;
}

inline SourceFormat makeFormat(int width, int height, int bits, uint32_t microSecPerFrame = 20000) {
    SourceFormat f;
    f.width = width;
    f.height = height;
    f.bitsPerPixel = bits;
    f.microSecPerFrame = microSecPerFrame;
    if (bits == 8) f.palette = greyTable();
    return f;
}

// Byte i of frame n. Rows differ from each other, so a flipped picture shows.
inline uint8_t patternByte(std::size_t i, uint32_t frame) {
    return uint8_t((i * 7 + (i / 97) * 3 + frame * 13) & 0xFF);
}

class ScriptedSource : public Source {
public:
    explicit ScriptedSource(SourceFormat format) : mFormat(std::move(format)) {}

    std::string nameText = "Scripted test camera";
    std::string versionText = "Version 1.2.3";
    bool formatDialog = true;
    bool sourceDialog = false;
    SourceKind kindOfSource = SourceKind::Camera;
    int loseAfterFrames = -1; // the device vanishes after this many frames
    int endAfterFrames = -1;  // the file ends after this many frames
    int interruptFirst = 0;   // the first reads find the stream broken
    bool failStart = false;
    // Fills a frame; the default is patternByte.
    std::function<void(uint8_t*, std::size_t, uint32_t)> painter;

    SourceKind kind() const override { return kindOfSource; }
    std::string uri() const override { return "scripted"; }
    std::string name() const override { return nameText; }
    std::string version() const override { return versionText; }
    bool open() override { return mOpen = true; }
    void close() override { mOpen = false; }
    bool isOpen() const override { return mOpen; }
    std::string errorText() const override { return {}; }
    SourceFormat format() const override { return mFormat; }
    std::vector<SourceFormat> supportedFormats() const override {
        return formatDialog ? std::vector<SourceFormat>{mFormat} : std::vector<SourceFormat>{};
    }
    bool setFormat(const SourceFormat& f) override {
        if (mStreaming) return false;
        mFormat = f;
        return true;
    }
    std::vector<SourceControl> controls() const override {
        if (!sourceDialog) return {};
        return {{"gain", "Gain", SourceControl::Type::Integer, 0, 10, 1, 5, mGain, {}, false}};
    }
    bool setControl(const std::string& id, int64_t value) override {
        if (id != "gain" || value < 0 || value > 10) return false;
        mGain = value;
        return true;
    }
    bool startStreaming() override {
        if (failStart || !mOpen) return false;
        mStreaming = true;
        mEpoch = std::chrono::steady_clock::now();
        mNext = 0;
        return true;
    }
    void stopStreaming() override { mStreaming = false; }
    void setMode(SourceMode mode) override { mMode = mode; }
    SourceMode mode() const override { return mMode; }
    // The mode of the last capture or preview that read the source.

    SourceFrame read(std::chrono::milliseconds timeout) override {
        SourceFrame r;
        if (!mStreaming) return r;
        if (loseAfterFrames >= 0 && mFrames >= uint32_t(loseAfterFrames)) {
            r.status = SourceFrame::Status::DeviceLost;
            return r;
        }
        if (mInterrupted < interruptFirst) {
            ++mInterrupted;
            r.status = SourceFrame::Status::Interrupted;
            return r;
        }
        if (endAfterFrames >= 0 && mFrames >= uint32_t(endAfterFrames)) {
            r.status = SourceFrame::Status::EndOfStream;
            return r;
        }
        const auto due = mEpoch + std::chrono::microseconds(mFormat.microSecPerFrame) * mNext;
        const auto now = std::chrono::steady_clock::now();
        if (due > now + timeout) {
            std::this_thread::sleep_for(timeout);
            r.status = SourceFrame::Status::Timeout;
            return r;
        }
        std::this_thread::sleep_until(due);
        // A slow reader of a camera gets the newest frame, as real cameras
        // behave; a file hands out every frame.
        const auto elapsed = std::chrono::steady_clock::now() - mEpoch;
        if (kindOfSource == SourceKind::File || kindOfSource == SourceKind::Folder)
            ++mNext;
        else
            mNext = std::max<int64_t>(mNext + 1, elapsed / std::chrono::microseconds(mFormat.microSecPerFrame) + 1);
        auto buffer = std::make_shared<std::vector<uint8_t>>(mFormat.imageBytes());
        const std::size_t bytes = buffer->size();
        uint8_t* dst = buffer->data();
        const uint32_t n = mFrames++;
        if (painter)
            painter(dst, bytes, n);
        else
            for (std::size_t i = 0; i < bytes; ++i) dst[i] = patternByte(i, n);
        {
            std::lock_guard lock(mMutex);
            if (mDelivered.size() < 4) mDelivered.emplace_back(dst, dst + bytes);
        }
        r.status = SourceFrame::Status::Ok;
        r.bytes = std::move(buffer);
        // A file's frames carry their presentation times.
        r.timestamp = kindOfSource == SourceKind::File
                          ? std::chrono::microseconds(int64_t(mFormat.microSecPerFrame) * n)
                          : std::chrono::duration_cast<std::chrono::microseconds>(elapsed);
        return r;
    }

    uint32_t framesRead() const { return mFrames; }
    std::vector<uint8_t> deliveredFrame(std::size_t n) const {
        std::lock_guard lock(mMutex);
        return n < mDelivered.size() ? mDelivered[n] : std::vector<uint8_t>{};
    }

private:
    SourceFormat mFormat;
    bool mOpen = false;
    std::atomic<bool> mStreaming{false};
    std::atomic<SourceMode> mMode{SourceMode::Live};
    int64_t mGain = 5;
    int mInterrupted = 0;
    std::chrono::steady_clock::time_point mEpoch{};
    int64_t mNext = 0;
    std::atomic<uint32_t> mFrames{0};
    mutable std::mutex mMutex;
    std::vector<std::vector<uint8_t>> mDelivered;
};

// ffprobe's view of the first video stream and the file, as key=value lines.
// Run by fork and exec (probeProcess), which ThreadSanitizer follows.
inline QString ffprobe(const QString& path, const QStringList& extra = {}) {
    std::vector<std::string> args{"-v", "error", "-select_streams", "v:0"};
    for (const QString& a : extra) args.push_back(a.toStdString());
    args.push_back(path.toStdString());
    const std::optional<std::string> out = probeProcess::ffprobe(args);
    if (!out) return QStringLiteral("ffprobe failed");
    return QString::fromStdString(*out);
}

inline QString probeStream(const QString& path) {
    return ffprobe(path, {QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
                          QStringLiteral("stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_packets"),
                          QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1")});
}

inline QString probeValue(const QString& probeOutput, const QString& key) {
    for (const QString& line : probeOutput.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('='))) return line.mid(key.size() + 1).trimmed();
    }
    return {};
}

// The AVI file as libavformat reads it back.
struct AviContents {
    bool opened = false;
    int width = 0;
    int height = 0;
    int pixelFormat = -1;
    int bitsPerCodedSample = 0;
    bool bottomUp = false; // the header carried a positive height
    AVRational timeBase{0, 1};
    int64_t duration = 0; // in time-base units
    struct Packet {
        int64_t pts = 0;
        std::vector<uint8_t> data;
    };
    std::vector<Packet> packets; // frames with data; empty slots are skipped
};

inline AviContents readAvi(const std::string& path) {
    AviContents out;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return out;
    if (avformat_find_stream_info(context, nullptr) < 0 || context->nb_streams < 1) {
        avformat_close_input(&context);
        return out;
    }
    const AVStream* stream = context->streams[0];
    const AVCodecParameters* par = stream->codecpar;
    out.opened = true;
    out.width = par->width;
    out.height = par->height;
    out.pixelFormat = par->format;
    out.bitsPerCodedSample = par->bits_per_coded_sample;
    out.bottomUp =
        par->extradata_size >= 9 && std::memcmp(par->extradata + par->extradata_size - 9, "BottomUp", 9) == 0;
    out.timeBase = stream->time_base;
    out.duration = stream->duration;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == 0 && packet->size > 0)
            out.packets.push_back({packet->pts, std::vector<uint8_t>(packet->data, packet->data + packet->size)});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return out;
}

// The strf chunk's BITMAPINFOHEADER and colour table as stored in the file.
inline std::vector<uint8_t> storedFormat(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::vector<uint8_t> head(8192);
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    for (std::size_t i = 0; i + 8 <= head.size(); ++i) {
        if (std::memcmp(head.data() + i, "strf", 4) == 0) {
            uint32_t size = 0;
            std::memcpy(&size, head.data() + i + 4, 4);
            if (i + 8 + size <= head.size())
                return std::vector<uint8_t>(head.begin() + long(i + 8), head.begin() + long(i + 8 + size));
        }
    }
    return {};
}

// A clock that jumps to whatever time a capture waits for: every frame slot
// comes at once and none is missed, however busy the machine.
class JumpingClock final : public tyrCamControls::Clock {
public:
    time_point now() const override {
        std::lock_guard lock(mMutex);
        return mNow;
    }
    bool waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, time_point when,
                   const std::function<bool()>& done) override {
        if (done()) return true;
        std::lock_guard lock(mMutex);
        mNow = std::max(mNow, when);
        return false;
    }

private:
    mutable std::mutex mMutex;
    time_point mNow{};
};

} // namespace captureTest
