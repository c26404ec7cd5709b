/*
 * Tests AviWriter, which stores raw frames in AVI files. Each test opens a writer with Options,
 * passes frames tagged with slot numbers to write, calls finish, then checks the counters and
 * reads the file back with the probe and parse helpers. Frames come from patternByte, so each
 * frame number gives different bytes that can be matched byte for byte after reading. The tests
 * cover the stored bitmap header and colour table, timing across skipped slots, refusal of bad
 * paths and formats, dropping when the queue is full, and what is left after the disk fills.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

#include "ScriptedSource.h"
#include "capture/service/AviWriter.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

using namespace captureTest;
using tyrCamControls::service::AviWriter;

namespace {

// Builds a frame of the given size whose bytes come from patternByte with frame number n, so each
// frame sent can be matched to the packet read back.
std::vector<uint8_t> frameBytes(std::size_t bytes, uint32_t n) {
    std::vector<uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = patternByte(i, n);
    return data;
}

// Reads a 32-bit field at a byte offset of the stored format; memcpy avoids casting an unaligned
// pointer into the vector.
int32_t read32(const std::vector<uint8_t>& b, std::size_t at) {
    int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// One pixel layout to check. rowBytes is the expected stored row length, rounded up to a multiple
// of four: 161 pixels at 24 bits are 483 bytes, stored as 484.
struct FormatCase {
    const char* label;
    int width;
    int height;
    int bits;
    const char* pixFmt;
    std::size_t rowBytes;
};

class AviWriterFormats : public ::testing::TestWithParam<FormatCase> {};

// Writes five frames at 66667 µs per frame, then checks the probe output, the parsed packets and
// the raw format chunk against what was sent.
TEST_P(AviWriterFormats, FramesAreStoredByteForByteBottomUpAtTheRequestedRate) {
    const FormatCase c = GetParam();
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("out.avi")).toStdString();

    AviWriter writer;
    AviWriter::Options options;
    options.width = c.width;
    options.height = c.height;
    options.bitsPerPixel = c.bits;
    options.microSecPerFrame = 66667;
    // Eight-bit frames need a colour table, which the writer stores after the header.
    if (c.bits == 8) {
        options.palette = greyTable();
        options.palette[7] = tyr::RGBQUAD{10, 20, 30, 0}; // a colour table that is not all grey survives too
    }
    ASSERT_TRUE(writer.open(path, options)) << writer.errorText();
    // The frame size is the padded row length times the height, e.g. 484 × 3 = 1452 for the
    // odd-width 24-bit case.
    ASSERT_EQ(writer.frameBytes(), c.rowBytes * std::size_t(c.height));

    std::vector<std::vector<uint8_t>> sent;
    // Slot numbers 0 to 4 become the packet timestamps checked below.
    for (uint32_t n = 0; n < 5; ++n) {
        sent.push_back(frameBytes(writer.frameBytes(), n));
        ASSERT_TRUE(writer.write(sent.back().data(), sent.back().size(), n));
    }
    ASSERT_TRUE(writer.finish()) << writer.errorText();
    EXPECT_EQ(writer.framesWritten(), 5u);
    EXPECT_EQ(writer.framesDropped(), 0u);

    const QString probe = probeStream(QString::fromStdString(path));
    EXPECT_EQ(probeValue(probe, QStringLiteral("codec_name")), QStringLiteral("rawvideo")) << probe.toStdString();
    EXPECT_EQ(probeValue(probe, QStringLiteral("width")).toInt(), c.width);
    EXPECT_EQ(probeValue(probe, QStringLiteral("height")).toInt(), c.height);
    EXPECT_EQ(probeValue(probe, QStringLiteral("pix_fmt")), QLatin1String(c.pixFmt));
    // The rate is the reciprocal of microSecPerFrame: one million over 66667, about 15 frames a
    // second.
    EXPECT_EQ(probeValue(probe, QStringLiteral("r_frame_rate")), QStringLiteral("1000000/66667"));
    EXPECT_EQ(probeValue(probe, QStringLiteral("nb_read_packets")).toInt(), 5);

    const AviContents avi = readAvi(path);
    ASSERT_TRUE(avi.opened);
    EXPECT_TRUE(avi.bottomUp);
    EXPECT_EQ(avi.bitsPerCodedSample, c.bits);
    ASSERT_EQ(avi.packets.size(), 5u);
    for (std::size_t n = 0; n < 5; ++n) {
        EXPECT_EQ(avi.packets[n].pts, int64_t(n));
        EXPECT_EQ(avi.packets[n].data, sent[n]) << "frame " << n;
    }

    // The stored format chunk starts with a 40-byte bitmap header: width at offset 4, height at 8,
    // bit count at 14, compression at 16.
    const std::vector<uint8_t> strf = storedFormat(path);
    ASSERT_GE(strf.size(), 40u);
    EXPECT_EQ(read32(strf, 4), c.width);
    EXPECT_EQ(read32(strf, 8), c.height); // positive: bottom row first
    EXPECT_EQ(strf[14], c.bits);
    EXPECT_EQ(read32(strf, 16), 0); // BI_RGB
    // For 8 bits the chunk grows by 256 four-byte entries, each stored as blue, green, red, then a
    // spare byte.
    if (c.bits == 8) {
        ASSERT_EQ(strf.size(), 40u + 1024u);
        EXPECT_EQ(std::memcmp(strf.data() + 40, options.palette.data(), 3), 0);
        for (std::size_t i = 0; i < 256; ++i) {
            EXPECT_EQ(strf[40 + 4 * i], options.palette[i].rgbBlue);
            EXPECT_EQ(strf[40 + 4 * i + 1], options.palette[i].rgbGreen);
            EXPECT_EQ(strf[40 + 4 * i + 2], options.palette[i].rgbRed);
        }
    }
}

// The odd widths exercise row padding; each label becomes the name of the generated test.
INSTANTIATE_TEST_SUITE_P(Depths, AviWriterFormats,
                         ::testing::Values(FormatCase{"Bgr160x120", 160, 120, 24, "bgr24", 480},
                                           FormatCase{"Grey160x120", 160, 120, 8, "pal8", 160},
                                           FormatCase{"BgrOddWidth", 161, 3, 24, "bgr24", 484},
                                           FormatCase{"GreyOddWidth", 161, 3, 8, "pal8", 164}),
                         [](const auto& info) { return std::string(info.param.label); });

// Slots 0, 1, 5 and 9 leave gaps, and the duration must still reach the end of slot 9 rather than
// count only four frames.
TEST(AviWriter, SkippedSlotsKeepTheTrueDuration) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("gaps.avi")).toStdString();
    AviWriter writer;
    AviWriter::Options options;
    options.width = 32;
    options.height = 8;
    options.microSecPerFrame = 100000; // 10 frames per second
    ASSERT_TRUE(writer.open(path, options));
    const auto frame = frameBytes(writer.frameBytes(), 1);
    for (int64_t slot : {0, 1, 5, 9}) ASSERT_TRUE(writer.write(frame.data(), frame.size(), slot));
    // A slot that does not advance, and a frame of the wrong size, are refused and counted.
    EXPECT_FALSE(writer.write(frame.data(), frame.size(), 9));
    // One byte short of frameBytes, so the frame is refused even though slot 10 advances.
    EXPECT_FALSE(writer.write(frame.data(), frame.size() - 1, 10));
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(writer.framesWritten(), 4u);
    EXPECT_EQ(writer.framesDropped(), 2u);

    const AviContents avi = readAvi(path);
    ASSERT_EQ(avi.packets.size(), 4u);
    // Timestamps keep the slot numbers, so the gaps survive in the file.
    EXPECT_EQ(avi.packets[2].pts, 5);
    EXPECT_EQ(avi.packets[3].pts, 9);
    EXPECT_EQ(avi.duration, 10); // ten slots of 0.1 s: one second, as captured
    const QString seconds = ffprobe(QString::fromStdString(path),
                                    {QStringLiteral("-show_entries"), QStringLiteral("stream=duration"),
                                     QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1:nokey=1")});
    EXPECT_NEAR(seconds.trimmed().toDouble(), 1.0, 1e-6) << seconds.toStdString();
}

// Each case fails in open, and every later call must then fail too, without creating a file.
TEST(AviWriter, UnwritablePathsAndBadFormatsAreRefused) {
    QTemporaryDir dir;
    AviWriter::Options options;
    options.width = 16;
    options.height = 16;
    // Cases: a missing folder, a path that is a folder, an empty path, a 16-bit depth and a zero
    // width. options is shared across cases, so each case sets both bits and width.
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
    for (const Case& c : cases) {
        AviWriter writer;
        options.bitsPerPixel = c.bits;
        options.width = c.width;
        EXPECT_FALSE(writer.open(c.path, options)) << c.path;
        EXPECT_FALSE(writer.errorText().empty());
        EXPECT_FALSE(writer.isOpen());
        const uint8_t byte = 0;
        EXPECT_FALSE(writer.write(&byte, 1, 0));
        EXPECT_FALSE(writer.finish());
    }
    // The format cases are refused before anything is created on disk.
    EXPECT_FALSE(std::filesystem::exists(dir.filePath(QStringLiteral("a.avi")).toStdString()));
    EXPECT_FALSE(std::filesystem::exists(dir.filePath(QStringLiteral("b.avi")).toStdString()));
}

// With room for one queued frame, 200 back-to-back writes of a 640 by 480 frame are expected to
// outrun the writer, so some are refused at once.
TEST(AviWriter, AFullQueueDropsFramesInsteadOfWaiting) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("busy.avi")).toStdString();
    AviWriter writer;
    AviWriter::Options options;
    options.width = 640;
    options.height = 480;
    options.queueFrames = 1;
    ASSERT_TRUE(writer.open(path, options));
    const auto frame = frameBytes(writer.frameBytes(), 3);
    int accepted = 0;
    const int attempts = 200;
    for (int n = 0; n < attempts; ++n) accepted += writer.write(frame.data(), frame.size(), n) ? 1 : 0;
    ASSERT_TRUE(writer.finish());
    EXPECT_GT(writer.framesDropped(), 0u);
    // Each write is either written or dropped, and each write that returned true is a frame that
    // reached the file.
    EXPECT_EQ(writer.framesWritten() + writer.framesDropped(), uint64_t(attempts));
    EXPECT_EQ(writer.framesWritten(), uint64_t(accepted));
    const AviContents avi = readAvi(path);
    EXPECT_EQ(avi.packets.size(), std::size_t(accepted));
}

// A file size limit stands in for a full disk: writes past it fail as they would.
TEST(AviWriter, AFullDiskLeavesAReadableFileOfTheFramesBeforeIt) {
    // The size limit is set only after open, so the file exists before writes start to fail.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("full.avi")).toStdString();
    AviWriter writer;
    AviWriter::Options options;
    options.width = 160;
    options.height = 120;
    ASSERT_TRUE(writer.open(path, options));

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ makes an oversize write fail with an error instead of ending the test
    // process.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 300 KiB, room for only part of the twelve frames.
    small.rlim_cur = 300 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t n = 0; n < 12; ++n) {
        sent.push_back(frameBytes(writer.frameBytes(), n));
        writer.write(sent.back().data(), sent.back().size(), n);
        // The pause gives the writer time between frames, so the file grows until the size limit
        // stops it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool complete = writer.finish();
    // The limit and the handler are restored right after finish, before any assertion can return
    // early and leave them in force.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(complete);
    EXPECT_TRUE(writer.failed());
    EXPECT_FALSE(writer.errorText().empty());
    EXPECT_EQ(writer.framesWritten() + writer.framesDropped(), 12u);
    ASSERT_GT(writer.framesWritten(), 0u);
    ASSERT_LT(writer.framesWritten(), 12u);

    const QString probe = probeStream(QString::fromStdString(path));
    // The frames that were stored must still form a readable file whose packet count matches
    // framesWritten.
    EXPECT_EQ(probeValue(probe, QStringLiteral("nb_read_packets")).toULongLong(), writer.framesWritten())
        << probe.toStdString();
    const AviContents avi = readAvi(path);
    ASSERT_EQ(avi.packets.size(), writer.framesWritten());
    // The frames written are the first ones sent, in order.
    for (std::size_t n = 0; n < avi.packets.size(); ++n) EXPECT_EQ(avi.packets[n].data, sent[n]) << "frame " << n;
}

} // namespace
