/*
 * Exercises Recorder, which takes shared camera frames tagged with slot numbers, queues them and
 * writes them into a raw AVI or an encoded file on a thread of its own. Each test opens a Recorder
 * with Options, offers frames built by frameOf from frameBytes patterns, calls finish, then checks
 * the framesWritten and framesDropped counters against the file. The file is judged through
 * ffprobe output parsed by valueOf, through ffmpeg decoding, through readAvi and storedFormat, or
 * through a checksum. The full-disk tests lower RLIMIT_FSIZE with SIGXFSZ ignored, and the kill
 * test forks and re-executes this binary to run a child test.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/ProbeProcess.h"
#include "capture/core/Recorder.h"
#include "capture/service/ScriptedSource.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

using namespace captureTest;
using tyrCamControls::VideoCodec;
using tyrCamControls::core::Recorder;

namespace {

using probeProcess::run;

// key=value lines of ffprobe about the file and its first video stream, frames counted by decoding.
std::string probeAll(const std::string& path) {
    // -count_frames makes ffprobe decode every frame, so nb_read_frames is the decoded count. On
    // failure the text "ffprobe failed" has no key=value lines, so every valueOf on it is empty
    // and the assertion prints the text.
    return probeProcess::ffprobe({"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                  "stream=codec_name,width,height,pix_fmt,nb_read_frames:format=format_name,duration",
                                  "-of", "default=noprint_wrappers=1", path})
        .value_or("ffprobe failed");
}

// Scans the probe text line by line and returns what follows "key=" on the first line that begins
// with it, or an empty string when no line does. For "width=96\nheight=64" and key "height" the
// result is "64".
std::string valueOf(const std::string& probe, const std::string& key) {
    const std::string prefix = key + "=";
    std::size_t at = 0;
    while (at < probe.size()) {
        const std::size_t end = probe.find('\n', at);
        const std::string line = probe.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The prefix includes "=", so a key never matches a longer key that merely starts with the
        // same letters.
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        // A last line without a newline is still checked before the loop stops.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

// Whether ffmpeg decodes the whole file without an error.
bool ffmpegDecodes(const std::string& path) {
    // -xerror stops ffmpeg with a failure at the first decoding error, and "-f null -" decodes
    // without writing output.
    return run({"ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"}).has_value();
}

// ffprobe's view of the first video stream, packets counted: as key=value lines.
std::string probeStream(const std::string& path) {
    // -count_packets counts packets without decoding, so nb_read_packets can be compared with
    // framesWritten.
    return probeProcess::ffprobe({"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                  "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_packets,duration", "-of",
                                  "default=noprint_wrappers=1", path})
        .value_or("ffprobe failed");
}

// Frame n is filled from patternByte(i, n), so each frame differs from the others and bytes read
// back can be matched to the frame they came from.
std::vector<uint8_t> frameBytes(std::size_t bytes, uint32_t n) {
    std::vector<uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = patternByte(i, n);
    return data;
}

// A camera's frame of these bytes, in the recording's format.
std::shared_ptr<const tyrCamControls::Frame> frameOf(const Recorder::Options& o, std::vector<uint8_t> bytes,
                                                     int64_t sequence) {
    // The format is built from the recording's Options, so the frame matches what open was told to
    // expect.
    tyrCamControls::FrameFormat format;
    format.width = o.width;
    format.height = o.height;
    format.bitsPerPixel = o.bitsPerPixel;
    // Each colour table entry becomes four bytes in blue, green, red, zero order.
    for (const tyr::RGBQUAD& q : o.palette)
        format.palette.insert(format.palette.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
    // The timestamp is the sequence times microSecPerFrame, for example 5 × 100000 µs = 0.5 s.
    return std::make_shared<const tyrCamControls::Frame>(
        std::move(format), std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), sequence,
        std::chrono::microseconds(sequence * o.microSecPerFrame));
}

// memcpy reads the 32-bit field at any byte offset, whatever its alignment.
int32_t read32(const std::vector<uint8_t>& b, std::size_t at) {
    int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// rowBytes is the DIB row stride: width × bits / 8 rounded up to a multiple of 4. For example 161
// × 3 = 483 becomes 484, and 161 at 8 bits becomes 164.
struct FormatCase {
    const char* label;
    int width;
    int height;
    int bits;
    const char* pixFmt;
    std::size_t rowBytes;
};

class RawAviFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RawAviFormats, FramesAreStoredByteForByteBottomUpAtTheRequestedRate) {
    const FormatCase c = GetParam();
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("out.avi")).toStdString();

    Recorder writer;
    Recorder::Options options;
    options.width = c.width;
    options.height = c.height;
    options.bitsPerPixel = c.bits;
    // 66667 µs per frame is the rate that ffprobe reports as 1000000/66667.
    options.microSecPerFrame = 66667;
    if (c.bits == 8) {
        options.palette = greyTable();
        options.palette[7] = tyr::RGBQUAD{10, 20, 30, 0}; // a colour table that is not all grey survives too
    }
    ASSERT_TRUE(writer.open(path, options)) << writer.errorText();
    // One frame is a padded row times the height, for example 480 × 120 = 57600 bytes.
    ASSERT_EQ(writer.frameBytes(), c.rowBytes * std::size_t(c.height));

    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t n = 0; n < 5; ++n) {
        sent.push_back(frameBytes(writer.frameBytes(), n));
        // The slot equals n, so the five packets should carry pts 0 to 4.
        ASSERT_TRUE(writer.write(frameOf(options, sent.back(), n), n));
    }
    ASSERT_TRUE(writer.finish()) << writer.errorText();
    EXPECT_EQ(writer.framesWritten(), 5u);
    EXPECT_EQ(writer.framesDropped(), 0u);

    const std::string probe = probeStream(path);
    EXPECT_EQ(valueOf(probe, "codec_name"), "rawvideo") << probe;
    EXPECT_EQ(valueOf(probe, "width"), std::to_string(c.width));
    EXPECT_EQ(valueOf(probe, "height"), std::to_string(c.height));
    EXPECT_EQ(valueOf(probe, "pix_fmt"), c.pixFmt);
    EXPECT_EQ(valueOf(probe, "r_frame_rate"), "1000000/66667");
    EXPECT_EQ(valueOf(probe, "nb_read_packets"), "5");

    const AviContents avi = readAvi(path);
    ASSERT_TRUE(avi.opened);
    // Raw frames are stored as given, bottom row first, the DIB order.
    EXPECT_TRUE(avi.bottomUp);
    EXPECT_EQ(avi.bitsPerCodedSample, c.bits);
    ASSERT_EQ(avi.packets.size(), 5u);
    for (std::size_t n = 0; n < 5; ++n) {
        EXPECT_EQ(avi.packets[n].pts, int64_t(n));
        EXPECT_EQ(avi.packets[n].data, sent[n]) << "frame " << n;
    }

    // The stored format starts with a 40-byte bitmap header: width at offset 4, height at 8, bits
    // per pixel at 14 and compression at 16.
    const std::vector<uint8_t> strf = storedFormat(path);
    ASSERT_GE(strf.size(), 40u);
    EXPECT_EQ(read32(strf, 4), c.width);
    EXPECT_EQ(read32(strf, 8), c.height); // positive: bottom row first
    EXPECT_EQ(strf[14], c.bits);
    EXPECT_EQ(read32(strf, 16), 0); // BI_RGB
    if (c.bits == 8) {
        // At 8 bits the header is followed by 256 four-byte colour entries, 1024 bytes.
        ASSERT_EQ(strf.size(), 40u + 1024u);
        EXPECT_EQ(std::memcmp(strf.data() + 40, options.palette.data(), 3), 0);
        for (std::size_t i = 0; i < 256; ++i) {
            EXPECT_EQ(strf[40 + 4 * i], options.palette[i].rgbBlue);
            EXPECT_EQ(strf[40 + 4 * i + 1], options.palette[i].rgbGreen);
            EXPECT_EQ(strf[40 + 4 * i + 2], options.palette[i].rgbRed);
        }
    }
}

// The odd widths make rows that need padding, so the row stride differs from width × bytes per
// pixel.
INSTANTIATE_TEST_SUITE_P(Depths, RawAviFormats,
                         ::testing::Values(FormatCase{"Bgr160x120", 160, 120, 24, "bgr24", 480},
                                           FormatCase{"Grey160x120", 160, 120, 8, "pal8", 160},
                                           FormatCase{"BgrOddWidth", 161, 3, 24, "bgr24", 484},
                                           FormatCase{"GreyOddWidth", 161, 3, 8, "pal8", 164}),
                         [](const auto& info) { return std::string(info.param.label); });

// Slots name capture times. Writing slots 0, 1, 5 and 9 leaves gaps, and the file's duration must
// still reach the last slot.
TEST(Recorder, SkippedSlotsKeepTheTrueDuration) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("gaps.avi")).toStdString();
    Recorder writer;
    Recorder::Options options;
    options.width = 32;
    options.height = 8;
    options.microSecPerFrame = 100000; // 10 frames per second
    ASSERT_TRUE(writer.open(path, options));
    const auto frame = frameOf(options, frameBytes(writer.frameBytes(), 1), 0);
    // The same frame goes into slots 0, 1 and 5, so slots 2 to 4 hold nothing.
    for (int64_t slot : {0, 1, 5}) ASSERT_TRUE(writer.write(frame, slot));
    // A buffer longer than the frame: its first frameBytes() are the picture.
    std::vector<uint8_t> longer = frameBytes(writer.frameBytes() + 7, 2);
    // Only the first frameBytes() of the 7-byte-longer buffer are stored, as checked against the
    // resized copy below.
    ASSERT_TRUE(writer.write(frameOf(options, longer, 9), 9));
    // A slot that does not advance, a frame too short and no frame are refused and counted.
    EXPECT_FALSE(writer.write(frame, 9));
    EXPECT_FALSE(writer.write(frameOf(options, std::vector<uint8_t>(writer.frameBytes() - 1), 10), 10));
    EXPECT_FALSE(writer.write(nullptr, 11));
    ASSERT_TRUE(writer.finish());
    // Refused writes are counted as dropped: 4 frames were stored and 3 refused.
    EXPECT_EQ(writer.framesWritten(), 4u);
    EXPECT_EQ(writer.framesDropped(), 3u);

    const AviContents avi = readAvi(path);
    ASSERT_EQ(avi.packets.size(), 4u);
    longer.resize(writer.frameBytes());
    EXPECT_EQ(avi.packets[3].data, longer);
    EXPECT_EQ(avi.packets[2].pts, 5);
    EXPECT_EQ(avi.packets[3].pts, 9);
    // The duration is the last slot plus one, 9 + 1 = 10 slots of 0.1 s.
    EXPECT_EQ(avi.duration, 10); // ten slots of 0.1 s: one second, as captured
    const std::string probe = probeStream(path);
    // The "0" prefix lets stod parse an empty value as 0, so a missing key fails the comparison
    // instead of throwing; "0" + "1.000000" still reads 1.0.
    EXPECT_NEAR(std::stod("0" + valueOf(probe, "duration")), 1.0, 1e-6) << probe;
}

// The cases are a missing folder, a folder as the path, an empty path, 16 bits per pixel and width
// 0. Each must fail open and leave the writer closed.
TEST(Recorder, UnwritablePathsAndBadFormatsAreRefused) {
    QTemporaryDir dir;
    Recorder::Options options;
    options.width = 16;
    options.height = 16;
    struct Case {
        std::string path;
        int bits;
        int width;
    } cases[] = {
        {"/nonexistent-folder/capture.avi", 24, 16},
        {dir.path().toStdString(), 24, 16}, // a folder
        {"", 24, 16},
        {dir.filePath(QStringLiteral("a.avi")).toStdString(), 16, 16},
        {dir.filePath(QStringLiteral("b.avi")).toStdString(), 24, 0},
    };
    // options is shared by all cases, so each case sets both the bits and the width it tests.
    for (const Case& c : cases) {
        Recorder writer;
        options.bitsPerPixel = c.bits;
        options.width = c.width;
        EXPECT_FALSE(writer.open(c.path, options)) << c.path;
        EXPECT_FALSE(writer.errorText().empty());
        EXPECT_FALSE(writer.isOpen());
        // After a failed open, both write and finish report false.
        EXPECT_FALSE(writer.write(frameOf(options, std::vector<uint8_t>(1), 0), 0));
        EXPECT_FALSE(writer.finish());
    }
    // A bad format is refused before any file is created.
    EXPECT_FALSE(std::filesystem::exists(dir.filePath(QStringLiteral("a.avi")).toStdString()));
    EXPECT_FALSE(std::filesystem::exists(dir.filePath(QStringLiteral("b.avi")).toStdString()));
}

// With a queue of one frame and 921600-byte frames (640 × 480 × 3) offered back to back, the
// writer cannot keep up. Refused frames must be counted as dropped, and every accepted frame must
// reach the file.
TEST(Recorder, AFullQueueDropsFramesInsteadOfWaiting) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("busy.avi")).toStdString();
    Recorder writer;
    Recorder::Options options;
    options.width = 640;
    options.height = 480;
    options.queueFrames = 1;
    ASSERT_TRUE(writer.open(path, options));
    const auto frame = frameOf(options, frameBytes(writer.frameBytes(), 3), 0);
    int accepted = 0;
    const int attempts = 200;
    for (int n = 0; n < attempts; ++n) accepted += writer.write(frame, n) ? 1 : 0;
    ASSERT_TRUE(writer.finish());
    EXPECT_GT(writer.framesDropped(), 0u);
    EXPECT_EQ(writer.framesWritten() + writer.framesDropped(), uint64_t(attempts));
    EXPECT_EQ(writer.framesWritten(), uint64_t(accepted));
    const AviContents avi = readAvi(path);
    EXPECT_EQ(avi.packets.size(), std::size_t(accepted));
}

// The queue shares the frames it is given; the buffers it keeps from their
// source count against its memory limit, and each is let go once its frame is
// in the file. Frames are offered faster than any writer keeps up with.
TEST(Recorder, QueuedFramesHoldNoMoreBuffersThanTheMemoryLimitAndAreLetGo) {
    // Raw 24-bit, raw 8-bit and FFV1 cover both the raw path and an encoder.
    struct Case {
        const char* name;
        VideoCodec codec;
        int bits;
    } cases[] = {
        {"raw.avi", VideoCodec::Raw, 24}, {"raw8.avi", VideoCodec::Raw, 8}, {"lossless.mkv", VideoCodec::FFV1, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string path = dir.filePath(QLatin1String(c.name)).toStdString();
        Recorder writer;
        Recorder::Options o;
        o.width = 320;
        o.height = 240;
        o.bitsPerPixel = c.bits;
        o.codec = c.codec;
        if (c.bits == 8) o.palette = greyTable();
        // The limit is three frames' bytes, for example 320 × 3 = 960 bytes a row × 240 rows × 3 =
        // 691200 bytes at 24 bits.
        o.memoryLimit = 3 * std::size_t(tyr::dibRowBytes(o.width, o.bitsPerPixel)) * std::size_t(o.height);
        ASSERT_TRUE(writer.open(path, o)) << writer.errorText();
        // Three frames in the queue, and the one being written.
        const std::size_t mostHeld = 3 + 1;

        // weak_ptrs watch each frame's lifetime without keeping it alive.
        std::vector<std::weak_ptr<const tyrCamControls::Frame>> given;
        std::vector<std::weak_ptr<const tyrCamControls::Frame>> accepted;
        std::size_t mostAlive = 0;
        const int attempts = 120;
        for (int n = 0; n < attempts; ++n) {
            auto frame = frameOf(o, frameBytes(writer.frameBytes(), uint32_t(n)), n);
            given.push_back(frame);
            if (writer.write(frame, n)) accepted.push_back(frame);
            // Once the test drops its own reference, only the recorder can keep the frame alive,
            // so the alive count measures what the recorder holds.
            frame.reset();
            const auto alive =
                std::size_t(std::count_if(given.begin(), given.end(), [](const auto& w) { return !w.expired(); }));
            mostAlive = std::max(mostAlive, alive);
        }
        ASSERT_TRUE(writer.finish()) << writer.errorText();
        // No more than three queued frames plus the one being written may be alive at once.
        EXPECT_LE(mostAlive, mostHeld);
        EXPECT_GT(mostAlive, 0u); // the queue holds the frames themselves
        // After finish, every frame must have been let go, whether it was written or refused.
        for (const auto& w : given) EXPECT_TRUE(w.expired());
        EXPECT_EQ(writer.framesWritten(), accepted.size());
        EXPECT_EQ(writer.framesWritten() + writer.framesDropped(), uint64_t(attempts));
        const std::string probe = probeStream(path);
        EXPECT_EQ(std::stoull("0" + valueOf(probe, "nb_read_packets")), writer.framesWritten()) << probe;
    }
}

// A file size limit stands in for a full disk: writes past it fail as they would.
TEST(Recorder, AFullDiskLeavesAReadableFileOfTheFramesBeforeIt) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("full.avi")).toStdString();
    Recorder writer;
    Recorder::Options options;
    options.width = 160;
    options.height = 120;
    ASSERT_TRUE(writer.open(path, options));

    // The old limit and SIGXFSZ handler are saved so they can be restored below. The restore comes
    // before any ASSERT, which would return early and leave the limit in place.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, writing past the size limit fails with an error instead of killing the
    // process.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 300 KiB holds about five 57600-byte frames plus headers, so some of the 12 frames are
    // written but not all.
    small.rlim_cur = 300 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t n = 0; n < 12; ++n) {
        sent.push_back(frameBytes(writer.frameBytes(), n));
        writer.write(frameOf(options, sent.back(), n), n);
        // The pause gives the writer thread time, so frames fail at the disk rather than being
        // dropped at the queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool complete = writer.finish();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(complete);
    EXPECT_TRUE(writer.failed());
    EXPECT_FALSE(writer.errorText().empty());
    EXPECT_EQ(writer.framesWritten() + writer.framesDropped(), 12u);
    ASSERT_GT(writer.framesWritten(), 0u);
    ASSERT_LT(writer.framesWritten(), 12u);

    const std::string probe = probeStream(path);
    EXPECT_EQ(std::stoull("0" + valueOf(probe, "nb_read_packets")), writer.framesWritten()) << probe;
    const AviContents avi = readAvi(path);
    ASSERT_EQ(avi.packets.size(), writer.framesWritten());
    // Frames written before the failure must be intact and in order.
    for (std::size_t n = 0; n < avi.packets.size(); ++n) EXPECT_EQ(avi.packets[n].data, sent[n]) << "frame " << n;
}

} // namespace

namespace {

// Computes the 64-bit FNV-1a hash of the whole file using the standard offset basis and prime.
uint64_t fnv1aOfFileWithoutWriterName(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The muxer names its libavformat version in the file; that name is not ours to fix.
    auto at = b.find("Lavf");
    // Bytes from "Lavf" up to the next zero byte are zeroed, so the muxer's version string does
    // not change the hash.
    if (at != std::string::npos)
        for (; at < b.size() && b[at]; ++at) b[at] = 0;
    uint64_t h = 1469598103934665603ull;
    for (char c : b) h = (h ^ uint8_t(c)) * 1099511628211ull;
    return h;
}

std::vector<tyr::RGBQUAD> colourTable() {
    std::vector<tyr::RGBQUAD> table(256);
    // uint8_t(i * 7) wraps modulo 256, so the red values are spread unevenly and the table is not
    // grey.
    for (int i = 0; i < 256; ++i) table[std::size_t(i)] = tyr::RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    return table;
}

// Raw AVI files are the bytes the AVI writer made before recording had
// encoders and muxers: checksums of files written then.
TEST(Recorder, RawAviFilesKeepTheirBytes) {
    struct Case {
        int width, height, bits;
        uint32_t microSecPerFrame;
        std::vector<int64_t> slotList;
        uint64_t size;
        uint64_t checksum;
    };
    // Each case fixes the exact file size and hash. Any change to the bytes written for raw AVI,
    // including index or header layout, breaks these.
    const Case cases[] = {
        {161, 3, 24, 66667, {0, 1, 3, 4, 7}, 13138, 0x421bbc7e4c73f2e8ull},
        {161, 3, 8, 66667, {0, 1, 2, 5}, 8822, 0x3b901aabaa2e28d4ull},
        {64, 48, 24, 33333, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 98086, 0xc3eb7b8037b3d1bcull},
        {160, 120, 8, 100000, {0, 2, 4, 6}, 83678, 0x680c95db88b8d6c8ull},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("golden.avi")).toStdString();
        Recorder writer;
        Recorder::Options o;
        o.width = c.width;
        o.height = c.height;
        o.bitsPerPixel = c.bits;
        o.microSecPerFrame = c.microSecPerFrame;
        if (c.bits == 8) {
            o.palette = greyTable();
            o.palette[7] = tyr::RGBQUAD{10, 20, 30, 0};
        }
        ASSERT_TRUE(writer.open(path, o)) << writer.errorText();
        // Slot lists with gaps also fix how skipped slots are stored.
        for (int64_t s : c.slotList) {
            ASSERT_TRUE(writer.write(frameOf(o, frameBytes(writer.frameBytes(), uint32_t(s)), s), s));
        }
        ASSERT_TRUE(writer.finish()) << writer.errorText();
        EXPECT_EQ(std::filesystem::file_size(path), c.size) << c.width << "x" << c.height << "x" << c.bits;
        EXPECT_EQ(fnv1aOfFileWithoutWriterName(path), c.checksum) << c.width << "x" << c.height << "x" << c.bits;
    }
}

// codecName, formatName and pixFmt are what ffprobe must report. greyPalette chooses the grey or
// colour table for 8-bit cases.
struct CodecCase {
    const char* label;
    VideoCodec codec;
    const char* extension;
    int bits;
    bool greyPalette;
    const char* codecName;
    const char* formatName;
    const char* pixFmt;
};

class RecorderCodecs : public ::testing::TestWithParam<CodecCase> {};

// Each codec in each container it fits: ffprobe finds the codec, the
// container, the size, every frame and the true duration.
TEST_P(RecorderCodecs, FilesHoldEveryFrameAtItsTime) {
    const CodecCase c = GetParam();
    QTemporaryDir dir;
    // The extension picks the container, except for raw frames, which always make AVI.
    const std::string path = dir.filePath(QStringLiteral("out") + QLatin1String(c.extension)).toStdString();
    Recorder writer;
    Recorder::Options o;
    o.width = 96;
    o.height = 64;
    o.bitsPerPixel = c.bits;
    o.microSecPerFrame = 40000; // 25 frames a second
    o.codec = c.codec;
    if (c.bits == 8) o.palette = c.greyPalette ? greyTable() : colourTable();
    ASSERT_TRUE(writer.open(path, o)) << writer.errorText();
    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t n = 0; n < 50; ++n) {
        sent.push_back(frameBytes(writer.frameBytes(), n));
        ASSERT_TRUE(writer.write(frameOf(o, sent.back(), n), n));
        // The queue is bounded: give the writer's thread time now and then.
        if (n % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(writer.finish()) << writer.errorText();
    // Drops are allowed here, so only their sum with written frames is fixed at 50.
    EXPECT_EQ(writer.framesWritten() + writer.framesDropped(), 50u);

    const std::string probe = probeAll(path);
    EXPECT_EQ(valueOf(probe, "codec_name"), c.codecName) << probe;
    EXPECT_NE(valueOf(probe, "format_name").find(c.formatName), std::string::npos) << probe;
    EXPECT_EQ(valueOf(probe, "width"), "96");
    EXPECT_EQ(valueOf(probe, "height"), "64");
    EXPECT_EQ(valueOf(probe, "pix_fmt"), c.pixFmt) << probe;
    EXPECT_EQ(std::stoul("0" + valueOf(probe, "nb_read_frames")), writer.framesWritten()) << probe;
    // The 0.045 s tolerance is just over one 0.04 s frame.
    EXPECT_NEAR(std::stod("0" + valueOf(probe, "duration")), 0.04 * double(writer.framesWritten()), 0.045) << probe;
    EXPECT_TRUE(ffmpegDecodes(path));

    // The pixel check needs a lossless codec and no drops, so decoded frame n is sent frame n.
    if (c.codec != VideoCodec::FFV1 || writer.framesDropped() != 0) return;
    // Lossless: every pixel as sent, rows top-down, colour tables applied.
    const auto decoded = run({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                              c.bits == 8 && c.greyPalette ? "gray" : "bgr24", "-"});
    ASSERT_TRUE(decoded.has_value());
    // A grey table decodes to one gray byte per pixel; everything else to three bgr24 bytes.
    const std::size_t outPixel = c.bits == 8 && c.greyPalette ? 1 : 3;
    const std::size_t outFrame = 96 * 64 * outPixel;
    ASSERT_EQ(decoded->size(), outFrame * 50);
    const std::size_t rowBytes = std::size_t(tyr::dibRowBytes(96, c.bits));
    for (std::size_t n = 0; n < 50; n += 7) {
        for (std::size_t y = 0; y < 64; ++y) {
            // Sent rows are bottom-up, so output row y comes from source row 63 − y.
            const uint8_t* src = sent[n].data() + (63 - y) * rowBytes;
            const char* dst = decoded->data() + n * outFrame + y * 96 * outPixel;
            for (std::size_t x = 0; x < 96; ++x) {
                uint8_t want[3];
                if (c.bits == 24) {
                    std::memcpy(want, src + 3 * x, 3);
                } else {
                    // An 8-bit pixel is an index, so the expected colour is looked up in the
                    // colour table.
                    const tyr::RGBQUAD q = o.palette[src[x]];
                    want[0] = q.rgbBlue;
                    want[1] = q.rgbGreen;
                    want[2] = q.rgbRed;
                }
                // For gray output only the first byte, the table's blue, is compared.
                ASSERT_EQ(std::memcmp(dst + x * outPixel, want, outPixel), 0)
                    << "frame " << n << " at " << x << "," << y;
            }
        }
    }
}

// The same codec is tried in several containers. The raw case named .mkv must still probe as avi.
INSTANTIATE_TEST_SUITE_P(
    CodecsAndContainers, RecorderCodecs,
    ::testing::Values(CodecCase{"RawAvi", VideoCodec::Raw, ".avi", 24, false, "rawvideo", "avi", "bgr24"},
                      // Raw frames make an AVI file whatever its name, as they always did.
                      CodecCase{"RawNamedMkv", VideoCodec::Raw, ".mkv", 8, true, "rawvideo", "avi", "pal8"},
                      CodecCase{"MjpegAvi", VideoCodec::MJPEG, ".avi", 24, false, "mjpeg", "avi", "yuvj420p"},
                      CodecCase{"MjpegMkv", VideoCodec::MJPEG, ".mkv", 8, true, "mjpeg", "matroska", "yuvj420p"},
                      CodecCase{"MjpegMp4", VideoCodec::MJPEG, ".mp4", 24, false, "mjpeg", "mp4", "yuvj420p"},
                      CodecCase{"Ffv1Mkv", VideoCodec::FFV1, ".mkv", 24, false, "ffv1", "matroska", "bgr0"},
                      CodecCase{"Ffv1MkvGrey", VideoCodec::FFV1, ".mkv", 8, true, "ffv1", "matroska", "gray"},
                      CodecCase{"Ffv1AviColourTable", VideoCodec::FFV1, ".avi", 8, false, "ffv1", "avi", "bgr0"},
                      CodecCase{"H264Mkv", VideoCodec::H264, ".mkv", 24, false, "h264", "matroska", "yuv420p"},
                      CodecCase{"H264Mp4", VideoCodec::H264, ".mp4", 8, true, "h264", "mp4", "yuv420p"},
                      CodecCase{"H264Avi", VideoCodec::H264, ".avi", 24, false, "h264", "avi", "yuv420p"}),
    [](const auto& info) { return std::string(info.param.label); });

// Refused pairs are an unknown codec in two containers, FFV1 in MP4, and H.264 with an odd width
// of 95. Each error text must name the cause, and no file may exist.
TEST(Recorder, PairsAContainerCannotHoldAreRefusedWithoutAFile) {
    struct Case {
        VideoCodec codec;
        const char* name;
        int width;
        const char* says;
    } cases[] = {
        {VideoCodec(42), "unknown.mkv", 96, "unknown"},
        {VideoCodec(42), "unknown.avi", 96, "unknown"},
        {VideoCodec::FFV1, "lossless.mp4", 96, "ffv1"},
        {VideoCodec::H264, "odd.mkv", 95, "even"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.filePath(QLatin1String(c.name)).toStdString();
        Recorder writer;
        Recorder::Options o;
        o.width = c.width;
        o.height = 64;
        o.codec = c.codec;
        EXPECT_FALSE(writer.open(path, o)) << c.name;
        EXPECT_NE(writer.errorText().find(c.says), std::string::npos) << writer.errorText();
        EXPECT_FALSE(writer.isOpen());
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
}

// A file size limit stands in for a full disk, for each container.
TEST(Recorder, AFullDiskLeavesAReadableCompressedFile) {
    struct Case {
        VideoCodec codec;
        const char* name;
    } cases[] = {{VideoCodec::FFV1, "full.mkv"}, {VideoCodec::MJPEG, "full.mp4"}, {VideoCodec::FFV1, "full.avi"}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QLatin1String(c.name)).toStdString();
        Recorder writer;
        Recorder::Options o;
        o.width = 160;
        o.height = 120;
        o.microSecPerFrame = 40000;
        o.codec = c.codec;
        ASSERT_TRUE(writer.open(path, o)) << writer.errorText();

        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // A 3 MiB limit; the loop stops at the first failure or after 1000 frames.
        small.rlim_cur = 3 << 20;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // Writes continue until the writer reports the failure, so the limit is surely reached.
        for (uint32_t n = 0; n < 1000 && !writer.failed(); ++n) {
            writer.write(frameOf(o, frameBytes(writer.frameBytes(), n), n), n);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const bool complete = writer.finish();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_FALSE(complete) << c.name;
        EXPECT_FALSE(writer.errorText().empty());
        const std::string probe = probeAll(path);
        EXPECT_GT(std::stoul("0" + valueOf(probe, "nb_read_frames")), 0u) << c.name << ": " << probe;
        // The file must still decode after a write failed partway.
        EXPECT_TRUE(ffmpegDecodes(path)) << c.name;
    }
}

// The child of the test below: records until it is killed.
TEST(Recorder, ChildRecordingUntilKilled) {
    // The file path comes from the environment. Without it the test skips, so normal runs never
    // start this endless recording.
    const char* path = std::getenv("TYR_RECORDER_CHILD_FILE");
    if (!path) GTEST_SKIP() << "runs as the child of KilledWhileRecordingLeavesAReadableFile";
    Recorder writer;
    Recorder::Options o;
    o.width = 320;
    o.height = 240;
    o.microSecPerFrame = 40000;
    o.codec = VideoCodec::H264;
    ASSERT_TRUE(writer.open(path, o)) << writer.errorText();
    // 30000 frames at 10 ms each take several minutes, longer than the parent waits before the
    // kill.
    for (uint32_t n = 0; n < 30000; ++n) {
        writer.write(frameOf(o, frameBytes(writer.frameBytes(), n), n), n);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Matroska in clusters, MPEG-4 in fragments: either way the file holds what
// reached the disk before the kill.
TEST(Recorder, KilledWhileRecordingLeavesAReadableFile) {
    const struct {
        const char* name;
        const char* formatName; // as ffprobe names the container
    } cases[] = {{"killed.mkv", "matroska,webm"}, {"killed.mp4", "mov,mp4,m4a,3gp,3g2,mj2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string path = dir.filePath(QString::fromLatin1(c.name)).toStdString();
        // The child re-executes this test binary rather than recording in the forked copy itself.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("TYR_RECORDER_CHILD_FILE", path.c_str(), 1);
            // /proc/self/exe is this binary; the filter runs only the child test, which finds the
            // path in the environment.
            execl("/proc/self/exe", "recorder-child", "--gtest_filter=Recorder.ChildRecordingUntilKilled", nullptr);
            // If exec fails, _exit leaves without running the parent's cleanup in the child.
            _exit(127);
        }
        // Until a few seconds of frames are on the disk (bounded, for a busy machine).
        unsigned long frames = 0;
        // Polls up to 300 × 200 ms = 60 s until 75 frames, three seconds at 25 frames a second,
        // decode from the file.
        for (int attempt = 0; attempt < 300 && frames < 75; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            frames = std::stoul("0" + valueOf(probeAll(path), "nb_read_frames"));
        }
        kill(child, SIGKILL);
        int status = 0;
        // waitpid is retried when a signal interrupts it, so the status is always collected.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // The child must have died from SIGKILL, not exited on its own.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_GE(frames, 75u);

        const std::string probe = probeAll(path);
        EXPECT_EQ(valueOf(probe, "codec_name"), "h264") << probe;
        EXPECT_EQ(valueOf(probe, "format_name"), c.formatName) << probe;
        // At least the frames seen before the kill must still decode, since the file is only read
        // after the child has died.
        EXPECT_GE(std::stoul("0" + valueOf(probe, "nb_read_frames")), frames) << probe;
        EXPECT_TRUE(run({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}).has_value());
    }
}

} // namespace
