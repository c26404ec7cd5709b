// Video files as sources, checked against ffmpeg's own decode of the same
// files: lossless ones byte for byte, lossy ones within a small tolerance.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "MediaTestSupport.h"
#include "capture/sources/FileSource.h"

using namespace tyrCamControls;
using namespace std::chrono_literals;
using mediaTest::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// One way of encoding the test video: the name shown for the test case, the file name whose
// extension picks the container, the ffmpeg encoder arguments, and the native pixel format
// FileSource is expected to report after opening it.
struct Encoding {
    const char* name;
    const char* file;
    std::vector<std::string> args;
    NativePixelFormat native;
};

// gtest calls this to print a parameter, so a failing case is named by its encoding rather than by
// a dump of the struct's bytes.
void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

// Reads every frame as fast as taken; stops at the end or after `most`.
std::vector<SourceFrame> ReadAll(Source& source, int most = 200) {
    // The first frame that is not Ok is kept as the last element, so a file of n frames read to
    // its end gives n + 1 entries with the end status last; the tests check sizes against
    // expected.size() + 1 for that reason.
    std::vector<SourceFrame> frames;
    for (int i = 0; i < most; ++i) {
        SourceFrame f = source.read(2s);
        if (f.status != SourceFrame::Status::Ok) {
            frames.push_back(std::move(f));
            break;
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

// Copies the frame's pixels, or gives an empty vector when the frame carries no buffer (an end or
// error frame), so a comparison fails instead of dereferencing null.
std::vector<uint8_t> Bytes(const SourceFrame& f) { return f.bytes ? *f.bytes : std::vector<uint8_t>{}; }

// Width 162 pads every 24-bit row by two bytes and every 8-bit row by two;
// rows of 96 pixels have no padding and are converted straight into place.
const Encoding kLossless[] = {
    {"raw_bgr24_avi", "v.avi", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, NativePixelFormat::Bgr24},
    {"raw_yuv420p_mkv", "v.mkv", {"-c:v", "rawvideo", "-pix_fmt", "yuv420p"}, NativePixelFormat::Yuv420},
    {"ffv1_bgr0_avi", "v.avi", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}, NativePixelFormat::Other},
    {"ffv1_bgr0_mkv", "v.mkv", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}, NativePixelFormat::Other},
    {"ffv1_yuv420p_mkv", "v.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, NativePixelFormat::Other},
};

// The H.264 cases cover a key frame at most every 5 frames, B-frames with groups of 6, and the
// encoder's default grouping in a MOV container, so the seeks below meet different distances to
// the nearest key frame.
const Encoding kLossy[] = {
    {"mjpeg_avi", "v.avi", {"-c:v", "mjpeg", "-q:v", "3"}, NativePixelFormat::Mjpeg},
    {"h264_mp4", "v.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "5"}, NativePixelFormat::H264},
    {"h264_mkv_bframes",
     "v.mkv",
     {"-c:v", "libx264", "-preset", "medium", "-bf", "2", "-g", "6"},
     NativePixelFormat::H264},
    {"h264_mov", "v.mov", {"-c:v", "libx264", "-preset", "ultrafast"}, NativePixelFormat::H264},
};

class LosslessFile : public testing::TestWithParam<Encoding> {};

// At each size a 7-frame video at 25 frames a second is made, and at each depth every frame is
// compared with ffmpeg's decode of the same file; 25 a second is 40000 µs a frame, so frame 6 must
// carry 240000 µs.
TEST_P(LosslessFile, EveryFrameIsFfmpegsOwnDecodeByteForByte) {
    struct Size {
        int width, height;
    };
    // 162 pixels of 24 bits are 486 bytes, padded to 488, and 162 of 8 bits pad to 164; 96 pixels
    // give 288 and 96 bytes, both multiples of four, so both copy paths are exercised.
    for (const Size size : {Size{162, 98}, Size{96, 64}}) {
        const std::string dimensions = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(dimensions);
        // A fresh folder and file for each size, so the second size never reads the first one's
        // video.
        TempDir dir;
        const std::string file = dir / GetParam().file;
        ASSERT_TRUE(mediaTest::makeVideo(file, dimensions, 25, 7, GetParam().args));
        for (int bits : {24, 8}) {
            SCOPED_TRACE(bits);
            const auto expected = mediaTest::ffmpegFrames(file, size.width, size.height, bits);
            ASSERT_EQ(expected.size(), 7u);
            // A new source for each depth, opened from scratch, so the depth set below is the only
            // format change it has seen.
            FileSource source(file);
            ASSERT_TRUE(source.open()) << source.errorText();
            SourceFormat f = source.format();
            // Only the depth is changed; every other field keeps what open reported, so setFormat
            // is expected to accept it.
            f.bitsPerPixel = bits;
            ASSERT_TRUE(source.setFormat(f));
            // The native format is expected to stay the file's own whatever depth the frames are
            // converted to; both FFV1 pixel formats report Other.
            EXPECT_EQ(source.format().native, GetParam().native);
            source.setMode(SourceMode::AsFastAsTaken);
            ASSERT_TRUE(source.startStreaming());
            const auto frames = ReadAll(source);
            // Seven Ok frames and one end frame.
            ASSERT_EQ(frames.size(), expected.size() + 1);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(frames[i].status, SourceFrame::Status::Ok) << frames[i].errorText;
                EXPECT_EQ(Bytes(frames[i]), expected[i]) << "frame " << i;
                EXPECT_EQ(frames[i].timestamp, std::chrono::microseconds(int64_t(i) * 40000)) << "frame " << i;
            }
            EXPECT_EQ(frames.back().status, SourceFrame::Status::EndOfStream);
        }
    }
}

// The test name suffix comes from Encoding::name, such as raw_bgr24_avi.
INSTANTIATE_TEST_SUITE_P(Files, LosslessFile, testing::ValuesIn(kLossless),
                         [](const auto& info) { return std::string(info.param.name); });

class LossyFile : public testing::TestWithParam<Encoding> {};

// Twelve 320x240 frames at 25 a second, read at the depth open chooses, which the expected 24-bit
// decode must match; there is no startStreaming call before these reads.
TEST_P(LossyFile, FramesAreFfmpegsDecodeWithinASmallTolerance) {
    TempDir dir;
    const std::string file = dir / GetParam().file;
    ASSERT_TRUE(mediaTest::makeVideo(file, "320x240", 25, 12, GetParam().args));
    const auto expected = mediaTest::ffmpegFrames(file, 320, 240, 24);
    ASSERT_EQ(expected.size(), 12u);
    FileSource source(file);
    ASSERT_TRUE(source.open()) << source.errorText();
    EXPECT_EQ(source.format().native, GetParam().native);
    // 1000000 µs / 25 frames = 40000 µs a frame.
    EXPECT_EQ(source.format().microSecPerFrame, 40000u);
    source.setMode(SourceMode::AsFastAsTaken);
    const auto frames = ReadAll(source);
    ASSERT_EQ(frames.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A negative mean difference fails the lower bound as well, so only results from 0 to 1
        // pass.
        const double d = mediaTest::meanDifference(Bytes(frames[i]), expected[i]);
        EXPECT_GE(d, 0.0) << "frame " << i;
        EXPECT_LE(d, 1.0) << "frame " << i;
        EXPECT_EQ(frames[i].timestamp, std::chrono::microseconds(int64_t(i) * 40000)) << "frame " << i;
    }
    EXPECT_EQ(frames.back().status, SourceFrame::Status::EndOfStream);

    // Seeking lands on the frame asked for, key frame or not.
    for (int64_t target : {9, 3, 0, 7}) {
        // The first seek comes after the stream has already reported its end, and the targets go
        // back and forth; target 9 must carry 9 × 40000 = 360000 µs.
        ASSERT_TRUE(source.setControl("position", target)) << target;
        const SourceFrame f = source.read(2s);
        ASSERT_EQ(f.status, SourceFrame::Status::Ok) << f.errorText;
        EXPECT_LE(mediaTest::meanDifference(Bytes(f), expected[std::size_t(target)]), 1.0) << "frame " << target;
        EXPECT_EQ(f.timestamp, std::chrono::microseconds(target * 40000));
    }
}

// Named the same way as the lossless suite.
INSTANTIATE_TEST_SUITE_P(Files, LossyFile, testing::ValuesIn(kLossy),
                         [](const auto& info) { return std::string(info.param.name); });

// Ten raw BGR frames of 64x48 at 10 a second, so 100000 µs apart; mFrames holds ffmpeg's 24-bit
// decode of each for exact comparison.
class FileSourceTest : public testing::Test {
protected:
    void SetUp() override {
        // An assertion failing in SetUp ends the test before its body runs.
        ASSERT_TRUE(mediaTest::makeVideo(mFile, "64x48", 10, 10, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
        mFrames = mediaTest::ffmpegFrames(mFile, 64, 48, 24);
        ASSERT_EQ(mFrames.size(), 10u);
    }
    TempDir mDir;
    // Built from mDir, which is declared above and so exists first; swapping the two declarations
    // would join to an unmade folder.
    std::string mFile = mDir / "ten.avi";
    std::vector<std::vector<uint8_t>> mFrames;
};

// Checks what is offered before and after opening, then which requested formats setFormat takes.
TEST_F(FileSourceTest, OffersItsSizeAtBothDepthsAndItsOwnRate) {
    FileSource source(mFile);
    // Nothing is offered until open succeeds.
    EXPECT_FALSE(source.isOpen());
    EXPECT_TRUE(source.supportedFormats().empty());
    ASSERT_TRUE(source.open()) << source.errorText();
    EXPECT_EQ(source.kind(), SourceKind::File);
    EXPECT_EQ(source.uri(), mFile);
    // The name must fit in 79 characters and the version in 39.
    EXPECT_LE(source.name().size(), 79u);
    EXPECT_LE(source.version().size(), 39u);
    const auto formats = source.supportedFormats();
    // Exactly two formats, 24 bits first and 8 bits second, both at the file's size and rate.
    ASSERT_EQ(formats.size(), 2u);
    for (const SourceFormat& f : formats) {
        EXPECT_EQ(f.width, 64);
        EXPECT_EQ(f.height, 48);
        EXPECT_EQ(f.microSecPerFrame, 100000u);
        // Only the 8-bit format carries a palette, of 256 entries.
        EXPECT_EQ(f.palette.size(), f.bitsPerPixel == 8 ? 256u : 0u);
    }
    EXPECT_EQ(formats[0].bitsPerPixel, 24);
    EXPECT_EQ(formats[1].bitsPerPixel, 8);
    // Entry 200 has green 200, as a grey ramp would.
    EXPECT_EQ(formats[1].palette[200].rgbGreen, 200);
    // A newly opened file plays in Paced mode.
    EXPECT_EQ(source.mode(), SourceMode::Paced);

    struct Case {
        int w, h, bits;
        uint32_t interval;
        bool offered;
    };
    // An interval of 0 is taken at either depth and the file's own 100000 is taken, while 50000 is
    // refused, as are 16 bits and any other width or height.
    const Case cases[] = {{64, 48, 8, 0, true},   {64, 48, 24, 100000, true}, {64, 48, 16, 0, false},
                          {32, 48, 24, 0, false}, {64, 47, 24, 0, false},     {64, 48, 24, 50000, false}};
    for (const Case& c : cases) {
        SourceFormat f = formats[0];
        f.width = c.w;
        f.height = c.h;
        f.bitsPerPixel = c.bits;
        f.microSecPerFrame = c.interval;
        // Cases run in order on one source, so the depth before each is the last accepted one: 8
        // after the first case, then 24, which the refused cases must leave unchanged.
        const int before = source.format().bitsPerPixel;
        EXPECT_EQ(source.setFormat(f), c.offered) << c.w << "x" << c.h << "x" << c.bits << " " << c.interval;
        EXPECT_EQ(source.format().bitsPerPixel, c.offered ? c.bits : before);
    }
}

TEST_F(FileSourceTest, ControlsAreDataAndMoveThePlay) {
    FileSource source(mFile);
    ASSERT_TRUE(source.open());
    const auto controls = source.controls();
    // Calls controls() on every lookup, so it sees a control's current value after reads and
    // setControl; an id not found gives a default SourceControl.
    auto find = [&](const std::string& id) {
        for (const auto& c : source.controls())
            if (c.id == id) return c;
        return SourceControl{};
    };
    ASSERT_EQ(controls.size(), 4u);
    // Positions run 0 to 9 over ten frames; ten frames of 100 ms span 0 to 999 ms.
    EXPECT_EQ(find("position").maximum, 9);
    EXPECT_EQ(find("position_ms").maximum, 999);
    EXPECT_EQ(find("loop").type, SourceControl::Type::Boolean);
    EXPECT_EQ(find("pace").type, SourceControl::Type::Menu);
    EXPECT_EQ(find("pace").menuItems.size(), 2u);

    struct Case {
        const char* id;
        int64_t value;
        bool accepted;
        int expectedFrame; // -1: nothing to read
    };
    // Applied in order to one source. 250 ms lies halfway between frames 2 and 3 and lands on 3;
    // refused are position 10 and -1, 1000 ms, pace item 2 of two, loop value 3 on a Boolean, and
    // the unknown brightness.
    const Case cases[] = {
        {"position", 6, true, 6},      {"position", 10, false, -1},   {"position", -1, false, -1},
        {"position_ms", 300, true, 3}, {"position_ms", 250, true, 3}, {"position_ms", 1000, false, -1},
        {"pace", 1, true, -1},         {"pace", 2, false, -1},        {"loop", 3, false, -1},
        {"brightness", 1, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + "=" + std::to_string(c.value));
        EXPECT_EQ(source.setControl(c.id, c.value), c.accepted);
        // Refused values and the pace case read nothing.
        if (c.expectedFrame < 0) continue;
        // position names the frame the next read gives, and one read moves it on by one.
        EXPECT_EQ(find("position").value, c.expectedFrame);
        // Set before each read so the read does not wait for that frame's time.
        source.setMode(SourceMode::AsFastAsTaken);
        const SourceFrame f = source.read(2s);
        ASSERT_EQ(f.status, SourceFrame::Status::Ok);
        EXPECT_EQ(Bytes(f), mFrames[std::size_t(c.expectedFrame)]);
        EXPECT_EQ(find("position").value, c.expectedFrame + 1);
    }
    // After pace 1 the mode is AsFastAsTaken, and pace 0 brings back Paced, so the pace control
    // and the mode are the same setting.
    EXPECT_EQ(source.mode(), SourceMode::AsFastAsTaken);
    EXPECT_TRUE(source.setControl("pace", 0));
    EXPECT_EQ(source.mode(), SourceMode::Paced);
}

TEST_F(FileSourceTest, EndsOrLoopsAsSet) {
    FileSource source(mFile);
    ASSERT_TRUE(source.open());
    source.setMode(SourceMode::AsFastAsTaken);
    // From position 8 only frames 8 and 9 remain; after them the end is reported, and reading
    // again keeps reporting it.
    ASSERT_TRUE(source.setControl("position", 8));
    EXPECT_EQ(source.read(1s).status, SourceFrame::Status::Ok);
    EXPECT_EQ(source.read(1s).status, SourceFrame::Status::Ok);
    EXPECT_EQ(source.read(1s).status, SourceFrame::Status::EndOfStream);
    EXPECT_EQ(source.read(1s).status, SourceFrame::Status::EndOfStream);

    ASSERT_TRUE(source.setControl("loop", 1));
    // The rewind is needed because the play already stands at the end.
    ASSERT_TRUE(source.setControl("position", 8));
    std::vector<SourceFrame> frames;
    // 25 reads from frame 8 wrap the ten frames more than twice: read i gives frame (8 + i) % 10,
    // so read 2 is frame 0.
    for (int i = 0; i < 25; ++i) frames.push_back(source.read(1s));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].status, SourceFrame::Status::Ok) << i;
        EXPECT_EQ(Bytes(frames[i]), mFrames[(8 + i) % 10]) << i;
        if (i > 0) {
            // The step stays 100000 µs across each wrap, so timestamps keep rising instead of
            // falling back when the file restarts.
            EXPECT_EQ(frames[i].timestamp - frames[i - 1].timestamp, 100000us) << i;
        }
    }
}

TEST_F(FileSourceTest, PacedPlaysAtItsOwnRateAsFastDoesNotWait) {
    // Ten frames at ten a second: paced, the last comes no sooner than 0.9 s
    // after the first; as fast as taken, far sooner.
    for (SourceMode mode : {SourceMode::Paced, SourceMode::AsFastAsTaken}) {
        FileSource source(mFile);
        ASSERT_TRUE(source.open());
        source.setMode(mode);
        ASSERT_TRUE(source.startStreaming());
        const auto start = Clock::now();
        int frames = 0, timeouts = 0;
        // At most 200 reads of 50 ms each, so a source that never delivers ends the loop after
        // about 10 s instead of hanging.
        for (int i = 0; i < 200 && frames < 10; ++i) {
            const SourceFrame f = source.read(50ms);
            if (f.status == SourceFrame::Status::Ok) ++frames;
            if (f.status == SourceFrame::Status::Timeout) ++timeouts;
        }
        const auto took = Clock::now() - start;
        ASSERT_EQ(frames, 10);
        if (mode == SourceMode::Paced) {
            // 880 ms is a little under the 900 ms of nine intervals between the first and tenth
            // frames.
            EXPECT_GE(took, 880ms);
            EXPECT_GT(timeouts, 0); // a short time-out returns before the frame is due
        } else {
            // No time-out is asserted here: on a busy machine the decoder may
            // well take longer than one, and that is not waiting for a frame's time.
            EXPECT_LT(took, 880ms);
        }
    }
}

TEST_F(FileSourceTest, LiveGivesUpFramesTheReaderWasTooSlowFor) {
    FileSource source(mFile);
    ASSERT_TRUE(source.open());
    source.setMode(SourceMode::Live);
    ASSERT_TRUE(source.setControl("loop", 1)); // however late the reader, a frame comes
    ASSERT_TRUE(source.startStreaming());
    // The first frame comes at once; during the 350 ms sleep the frames due at 100, 200 and 300 ms
    // fall due.
    ASSERT_EQ(source.read(1s).status, SourceFrame::Status::Ok);
    std::this_thread::sleep_for(350ms);
    const SourceFrame f = source.read(1s);
    ASSERT_EQ(f.status, SourceFrame::Status::Ok);
    EXPECT_GE(f.timestamp, 300000us); // frames 1 and 2 were given up
    // The pixels must be the frame the timestamp names: 300000 µs is frame 3, and the % 10 covers
    // a wrap made by the loop.
    EXPECT_EQ(Bytes(f), mFrames[std::size_t(f.timestamp.count() / 100000 % 10)]);
}

TEST_F(FileSourceTest, BuffersComeBackToThePool) {
    FileSource source(mFile);
    ASSERT_TRUE(source.open());
    source.setMode(SourceMode::AsFastAsTaken);
    // The address of the first frame's buffer, kept past the frames' scope to spot its reuse.
    const uint8_t* first = nullptr;
    {
        const SourceFrame a = source.read(1s);
        ASSERT_EQ(a.status, SourceFrame::Status::Ok);
        first = a.bytes->data();
        const SourceFrame b = source.read(1s); // while `a` is held, another buffer
        EXPECT_NE(b.bytes->data(), first);
        EXPECT_EQ(Bytes(a), mFrames[0]); // and `a` is untouched
    }
    // Once a and b are gone their buffers are free again; which of the next two reads gets the
    // first one is not fixed, so either is accepted.
    const SourceFrame c = source.read(1s);
    EXPECT_TRUE(c.bytes->data() == first || source.read(1s).bytes->data() == first);
}

TEST_F(FileSourceTest, InterruptEndsAWaitingReadAtOnce) {
    FileSource source(mFile);
    ASSERT_TRUE(source.open());
    // After frame 9 is read with loop on, the next frame is frame 0 again, and Paced makes the
    // read wait for its time.
    ASSERT_TRUE(source.setControl("position", 9));
    ASSERT_TRUE(source.read(1s).status == SourceFrame::Status::Ok);
    ASSERT_TRUE(source.setControl("loop", 1));
    source.setMode(SourceMode::Paced);
    std::atomic<bool> returned{false};
    // A second thread interrupts 50 ms into the wait.
    std::thread other([&] {
        std::this_thread::sleep_for(50ms);
        source.interrupt();
    });
    // The next frame is due only after its interval; the long time-out is
    // cut short.
    const auto start = Clock::now();
    SourceFrame f;
    // Up to 50 reads; any frame delivered before the interrupt just continues the loop, and the
    // first non-Ok result ends it.
    for (int i = 0; i < 50; ++i) {
        f = source.read(5s);
        if (f.status != SourceFrame::Status::Ok) break;
    }
    const auto took = Clock::now() - start;
    returned = true;
    other.join();
    EXPECT_EQ(f.status, SourceFrame::Status::Error);
    EXPECT_EQ(f.errorText, "interrupted");
    EXPECT_LT(took, 3s);
    // An interrupt closes the source, yet it can be opened again.
    EXPECT_FALSE(source.isOpen());
    EXPECT_TRUE(source.open()); // and it opens again
}

// Broken files: a clear error when opening, or frames up to the damage and
// then an end or an error, never a crash or a hang.
TEST(FileSourceBadFiles, FailCleanly) {
    TempDir dir;
    const std::string good = dir / "good.mkv";
    // Two good 20-frame 96x64 videos: H.264 in Matroska with a key frame at most every 4 frames,
    // and MJPEG in AVI.
    ASSERT_TRUE(mediaTest::makeVideo(good, "96x64", 25, 20, {"-c:v", "libx264", "-preset", "ultrafast", "-g", "4"}));
    const std::string goodAvi = dir / "good.avi";
    ASSERT_TRUE(mediaTest::makeVideo(goodAvi, "96x64", 25, 20, {"-c:v", "mjpeg"}));
    auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    auto write = [&](const std::string& name, const std::vector<char>& bytes) {
        std::ofstream(dir / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return dir / name;
    };
    // A fixed seed, so the garbage and corruption are the same bytes on every run.
    std::mt19937 random(7);
    auto garbage = [&](std::size_t n) {
        std::vector<char> v(n);
        for (char& c : v) c = char(random());
        return v;
    };
    // Overwrites every 97th byte from `from` onward, leaving the first bytes as they were so the
    // file may still open.
    auto corrupt = [&](std::vector<char> v, std::size_t from) {
        for (std::size_t i = from; i < v.size(); i += 97) v[i] = char(random());
        return v;
    };
    // Keeps at most `keep` bytes; the min stops a shorter file from being grown by resize.
    auto truncated = [](std::vector<char> v, std::size_t keep) {
        v.resize(std::min(v.size(), keep));
        return v;
    };
    const auto mkv = bytesOf(good), avi = bytesOf(goodAvi);
    struct Case {
        std::string name;
        std::string path;
        bool mayOpen;
    };
    // Cases with mayOpen false must fail in open; the others may open or fail.
    const Case cases[] = {
        {"missing", dir / "missing.avi", false},
        {"empty", write("empty.avi", {}), false},
        {"garbage", write("garbage.mp4", garbage(5000)), false},
        {"text", write("notes.avi", std::vector<char>(4000, 'x')), false},
        {"folder", dir.path().string(), false},
        {"mkv_truncated_in_header", write("th.mkv", truncated(mkv, 100)), true},
        {"mkv_truncated_half", write("th2.mkv", truncated(mkv, mkv.size() / 2)), true},
        {"mkv_corrupt", write("c.mkv", corrupt(mkv, 600)), true},
        {"avi_truncated_half", write("t.avi", truncated(avi, avi.size() / 2)), true},
        {"avi_corrupt", write("c.avi", corrupt(avi, 300)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSource source(c.path);
        // On failure the error text must name the path, and a read from the unopened source
        // reports Error rather than waiting.
        if (!source.open()) {
            EXPECT_FALSE(source.errorText().empty());
            EXPECT_NE(source.errorText().find(c.path), std::string::npos) << source.errorText();
            EXPECT_EQ(source.read(10ms).status, SourceFrame::Status::Error);
            continue;
        }
        // Reached only when open succeeded, which the unopenable cases must not.
        EXPECT_TRUE(c.mayOpen);
        source.setMode(SourceMode::AsFastAsTaken);
        SourceFrame f;
        int frames = 0;
        // At most 100 reads, so a source that keeps delivering cannot hang the test.
        for (int i = 0; i < 100; ++i) {
            f = source.read(1s);
            if (f.status != SourceFrame::Status::Ok) break;
            ++frames;
            // Every frame delivered from damaged data still has exactly the format's image size.
            EXPECT_EQ(f.bytes->size(), source.format().imageBytes());
        }
        EXPECT_TRUE(f.status == SourceFrame::Status::EndOfStream || f.status == SourceFrame::Status::Error)
            << int(f.status);
        if (f.status == SourceFrame::Status::Error) {
            EXPECT_FALSE(f.errorText.empty());
        }
        // Damage must not yield more frames than the 20 of the good files.
        EXPECT_LE(frames, 20);
    }
    EXPECT_EQ(FileSource(dir / "missing.avi").open(), false);
    FileSource missing(dir / "missing.avi");
    missing.open();
    // For a missing file the whole message is fixed: the prefix and the path.
    EXPECT_EQ(missing.errorText(), "no such file: " + (dir / "missing.avi"));
}

} // namespace
