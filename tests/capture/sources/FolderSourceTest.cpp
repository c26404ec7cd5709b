// Folders and patterns of still pictures as sources, checked against
// ffmpeg's own decode of the same pictures.
#include <gtest/gtest.h>

#include <fstream>

#include "MediaTestSupport.h"
#include "capture/sources/FolderSource.h"

using namespace tyrCamControls;
using namespace std::chrono_literals;
using mediaTest::TempDir;

namespace {

// Three pictures of ffmpeg's test picture, a second apart, in the format of
// the extension; their names sort in the order they were taken.
bool MakePictures(const std::string& folder, const std::string& ext, const std::string& size = "66x50", int count = 3) {
    // Pictures are numbered with four digits from img0001, so they sort by name in the order made,
    // and the %04d pattern in kNames matches them.
    return mediaTest::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=" + size + ":rate=1", "-frames:v", std::to_string(count),
                           folder + "/img%04d." + ext})
        .has_value();
}

// Copies the frame's pixels, or gives an empty vector when there is no buffer.
std::vector<uint8_t> Bytes(const SourceFrame& f) { return f.bytes ? *f.bytes : std::vector<uint8_t>{}; }

// A way of naming the same pictures; tolerance is the largest mean difference allowed, 0 for PNG
// and BMP and 1 for JPEG.
struct Named {
    const char* name;
    const char* ext;
    const char* pattern; // relative to the folder; empty: the folder itself
    double tolerance;
};

// Prints a case by its name in gtest output.
void PrintTo(const Named& n, std::ostream* os) { *os << n.name; }

// The folder itself, a printf-style pattern and a glob must each find the same three pictures.
const Named kNames[] = {
    {"png_folder", "png", "", 0.0},
    {"bmp_printf_pattern", "bmp", "img%04d.bmp", 0.0},
    {"png_glob", "png", "img*.png", 0.0},
    {"jpeg_folder", "jpg", "", 1.0},
};

class FolderPictures : public testing::TestWithParam<Named> {};

TEST_P(FolderPictures, AreShownInOrderAsFfmpegDecodesThem) {
    TempDir dir;
    ASSERT_TRUE(MakePictures(dir.path().string(), GetParam().ext));
    // A file that is not a picture, which must not be counted among the pictures.
    std::ofstream(dir / "notes.txt") << "not a picture";
    // An empty pattern names the folder; otherwise the pattern is joined to it.
    const std::string name = *GetParam().pattern ? dir / GetParam().pattern : dir.path().string();
    for (int bits : {24, 8}) {
        // A new source for each depth, so each starts from the first picture.
        FolderSource source(name);
        ASSERT_TRUE(source.open()) << source.errorText();
        EXPECT_EQ(source.kind(), SourceKind::Folder);
        ASSERT_EQ(source.pictures().size(), 3u);
        SourceFormat f = source.format();
        EXPECT_EQ(f.width, 66);
        EXPECT_EQ(f.height, 50);
        EXPECT_EQ(f.microSecPerFrame, 100000u); // ten a second
        f.bitsPerPixel = bits;
        ASSERT_TRUE(source.setFormat(f));
        source.setMode(SourceMode::AsFastAsTaken);
        for (std::size_t i = 0; i < 3; ++i) {
            // Expected pixels come from the path the source lists at index i, so the order checked
            // is the order the source chose.
            const auto expected = mediaTest::ffmpegFrames(source.pictures()[i].string(), 66, 50, bits);
            ASSERT_EQ(expected.size(), 1u);
            const SourceFrame frame = source.read(1s);
            ASSERT_EQ(frame.status, SourceFrame::Status::Ok) << frame.errorText;
            const double d = mediaTest::meanDifference(Bytes(frame), expected[0]);
            EXPECT_GE(d, 0.0);
            EXPECT_LE(d, GetParam().tolerance) << "picture " << i << " at " << bits << " bits";
            EXPECT_EQ(frame.timestamp, std::chrono::microseconds(int64_t(i) * 100000));
        }
        // After the third picture the end is reported, with no looping.
        EXPECT_EQ(source.read(1s).status, SourceFrame::Status::EndOfStream);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, FolderPictures, testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// b.png is 32x24 and must come out as 64x48, close to ffmpeg's bicubic scaling of it.
TEST(FolderSourceTest, ScalesEveryPictureToTheFirstOnesSize) {
    TempDir dir;
    ASSERT_TRUE(mediaTest::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48",
                                "-frames:v", "1", dir / "a.png"}));
    ASSERT_TRUE(mediaTest::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x24",
                                "-frames:v", "1", dir / "b.png"}));
    FolderSource source(dir.path().string());
    ASSERT_TRUE(source.open()) << source.errorText();
    EXPECT_EQ(source.format().width, 64);
    source.setMode(SourceMode::AsFastAsTaken);
    ASSERT_EQ(source.read(1s).status, SourceFrame::Status::Ok);
    const SourceFrame second = source.read(1s);
    ASSERT_EQ(second.status, SourceFrame::Status::Ok);
    const auto expected = mediaTest::ffmpegFrames(dir / "b.png", 64, 48, 24, "scale=64:48:flags=bicubic");
    ASSERT_EQ(expected.size(), 1u);
    const double d = mediaTest::meanDifference(Bytes(second), expected[0]);
    EXPECT_GE(d, 0.0);
    EXPECT_LE(d, 1.0);
}

// The rate control starts at 10 a second, refuses 0, and setting 20 makes the interval 1000000 /
// 20 = 50000 µs; a format interval of 250000 is then accepted.
TEST(FolderSourceTest, RateIsSettableAndPicturesLoop) {
    TempDir dir;
    ASSERT_TRUE(MakePictures(dir.path().string(), "png"));
    FolderSource source(dir / "img%04d.png");
    ASSERT_TRUE(source.open());
    bool hasRate = false;
    for (const auto& c : source.controls())
        if (c.id == "rate") {
            hasRate = true;
            EXPECT_EQ(c.value, 10);
        }
    EXPECT_TRUE(hasRate);
    EXPECT_FALSE(source.setControl("rate", 0));
    ASSERT_TRUE(source.setControl("rate", 20));
    EXPECT_EQ(source.format().microSecPerFrame, 50000u);
    SourceFormat f = source.format();
    f.microSecPerFrame = 250000;
    ASSERT_TRUE(source.setFormat(f)); // four a second
    EXPECT_EQ(source.format().microSecPerFrame, 250000u);
    ASSERT_TRUE(source.setControl("loop", 1));
    // Position 2 of three pictures with loop on: reads give pictures 2, 0, 1, 2, 0 with timestamps
    // of 2 × 250000 = 500000 µs onward, rising by 250000 across the wrap.
    ASSERT_TRUE(source.setControl("position", 2));
    source.setMode(SourceMode::AsFastAsTaken);
    std::vector<std::chrono::microseconds> times;
    for (int i = 0; i < 5; ++i) {
        const SourceFrame frame = source.read(1s);
        ASSERT_EQ(frame.status, SourceFrame::Status::Ok);
        times.push_back(frame.timestamp);
    }
    const std::vector<std::chrono::microseconds> expected = {500000us, 750000us, 1000000us, 1250000us, 1500000us};
    EXPECT_EQ(times, expected);
}

// img0001b.png sorts between the two good pictures; it is left out, listed by skipped(), and play
// still ends after the two good ones.
TEST(FolderSourceTest, UnreadablePicturesAreLeftOutAndEmptyNamesFail) {
    TempDir dir;
    ASSERT_TRUE(MakePictures(dir.path().string(), "png", "40x30", 2));
    std::ofstream(dir / "img0001b.png") << "broken picture";
    FolderSource source(dir.path().string());
    ASSERT_TRUE(source.open()) << source.errorText();
    source.setMode(SourceMode::AsFastAsTaken);
    int frames = 0;
    for (int i = 0; i < 10; ++i) {
        const SourceFrame f = source.read(1s);
        if (f.status != SourceFrame::Status::Ok) {
            EXPECT_EQ(f.status, SourceFrame::Status::EndOfStream);
            break;
        }
        ++frames;
    }
    EXPECT_EQ(frames, 2);
    ASSERT_EQ(source.skipped().size(), 1u);
    EXPECT_EQ(source.skipped()[0].filename(), "img0001b.png");

    TempDir empty;
    std::ofstream(empty / "only.png") << "broken";
    struct Case {
        std::string name, error;
    };
    // A missing subfolder, a pattern and a glob that match nothing, and a folder whose only
    // picture cannot be read; only the start of errorText is compared, so text after it is
    // allowed.
    const Case cases[] = {
        {empty / "sub", "no such folder: " + (empty / "sub")},
        {empty / "img%03d.png", "no pictures match " + (empty / "img%03d.png")},
        {empty / "*.jpg", "no pictures match " + (empty / "*.jpg")},
        {empty.path().string(), "cannot read the picture " + (empty / "only.png")},
    };
    for (const Case& c : cases) {
        FolderSource bad(c.name);
        EXPECT_FALSE(bad.open()) << c.name;
        EXPECT_EQ(bad.errorText().substr(0, c.error.size()), c.error);
    }
    // An empty folder gives its own exact message.
    TempDir none;
    FolderSource nothing(none.path().string());
    EXPECT_FALSE(nothing.open());
    EXPECT_EQ(nothing.errorText(), "no pictures (BMP, PNG, JPEG) in the folder " + none.path().string());
}

} // namespace
