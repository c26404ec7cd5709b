// Recording speed and size: frames a second each codec encodes on one core
// (libx264, libavcodec's MJPEG) from the test-pattern camera's pictures, and
// the size of ten seconds of it in H.264 against the raw frames.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "capture/core/Encoder.h"
#include "capture/core/Muxer.h"
#include "capture/sources/TestPatternSource.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

namespace core = tyrCamControls::core;
namespace src = tyrCamControls::sources;
using tyrCamControls::VideoCodec;

constexpr uint32_t kInterval = 33333; // 30 frames a second

// The test pattern at frame n, 24 bits; sizes the camera does not offer are
// its 640x480 picture scaled (nearest pixel), as a larger camera would see it.
std::vector<uint8_t> patternFrame(int width, int height, int64_t n) {
    tyrCamControls::SourceFormat vga;
    vga.width = 640;
    vga.height = 480;
    vga.bitsPerPixel = 24;
    std::vector<uint8_t> source(vga.imageBytes());
    src::TestPatternSource::renderFrame(vga, src::TestPatternSettings{}, std::chrono::microseconds(n * kInterval),
                                        source.data(), source.size());
    if (width == 640 && height == 480) return source;
    const std::size_t row = std::size_t(tyr::dibRowBytes(width, 24));
    std::vector<uint8_t> out(row * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = source.data() + std::size_t(y * 480 / height) * 1920 + std::size_t(x * 640 / width) * 3;
            std::copy(s, s + 3, out.data() + std::size_t(y) * row + std::size_t(x) * 3);
        }
    return out;
}

// The same picture as a camera's frame, as the encoder takes it.
std::shared_ptr<const tyrCamControls::Frame> patternPicture(int width, int height, int64_t n) {
    tyrCamControls::FrameFormat format;
    format.width = width;
    format.height = height;
    format.bitsPerPixel = 24;
    return std::make_shared<const tyrCamControls::Frame>(
        format, std::make_shared<const std::vector<uint8_t>>(patternFrame(width, height, n)), n,
        std::chrono::microseconds(n * kInterval));
}

std::unique_ptr<core::Encoder> makeEncoder(VideoCodec codec, int width, int height, bool globalHeader = false) {
    core::Encoder::Settings settings;
    settings.codec = codec;
    settings.width = width;
    settings.height = height;
    settings.bitsPerPixel = 24;
    settings.microSecPerFrame = kInterval;
    settings.threads = 1;
    settings.globalHeader = globalHeader;
    std::string error;
    return core::Encoder::create(settings, error);
}

// Frames a second one encoder thread sustains; two seconds of distinct
// pictures, encoded over and over with rising timestamps.
void encodeSpeed(benchmark::State& state, VideoCodec codec, int width, int height) {
    std::vector<std::shared_ptr<const tyrCamControls::Frame>> frames;
    for (int64_t n = 0; n < 60; ++n) frames.push_back(patternPicture(width, height, n));
    auto encoder = makeEncoder(codec, width, height);
    if (!encoder) {
        state.SkipWithError("no encoder");
        return;
    }
    std::vector<core::PacketPtr> packets;
    int64_t pts = 0;
    for (auto _ : state) {
        encoder->encode(frames[std::size_t(pts % 60)], pts, packets);
        ++pts;
        packets.clear();
    }
    encoder->flush(packets);
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Ten seconds of the test pattern at 640x480 into an MKV file: its size
// against the raw frames'.
void tenSecondsSize(benchmark::State& state, VideoCodec codec) {
    QTemporaryDir dir;
    const std::string path = (std::filesystem::path(dir.path().toStdString()) / "ten.mkv").string();
    double ratio = 0, bytes = 0;
    for (auto _ : state) {
        std::string error;
        auto muxer = core::Muxer::forFile(path, codec, error);
        auto encoder = makeEncoder(codec, 640, 480, muxer && muxer->wantsGlobalHeader());
        if (!muxer || !encoder || !muxer->open(path, *encoder)) {
            state.SkipWithError("cannot record");
            return;
        }
        std::vector<core::PacketPtr> packets;
        uint64_t rawBytes = 0;
        for (int64_t n = 0; n < 300; ++n) {
            const auto f = patternPicture(640, 480, n);
            rawBytes += f->bytes().size();
            encoder->encode(f, n, packets);
            for (core::PacketPtr& p : packets) muxer->write(*p);
            packets.clear();
        }
        encoder->flush(packets);
        for (core::PacketPtr& p : packets) muxer->write(*p);
        muxer->finish();
        bytes = double(std::filesystem::file_size(path));
        ratio = double(rawBytes) / bytes;
    }
    state.counters["file_bytes"] = bytes;
    state.counters["raw_over_file"] = ratio;
}

} // namespace

BENCHMARK_CAPTURE(encodeSpeed, h264_640x480_one_core, VideoCodec::H264, 640, 480)->MinTime(2.0);
BENCHMARK_CAPTURE(encodeSpeed, mjpeg_1280x720_one_core, VideoCodec::MJPEG, 1280, 720)->MinTime(2.0);
BENCHMARK_CAPTURE(encodeSpeed, ffv1_640x480_one_core, VideoCodec::FFV1, 640, 480)->MinTime(2.0);
BENCHMARK_CAPTURE(tenSecondsSize, h264_640x480_10s, VideoCodec::H264)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
