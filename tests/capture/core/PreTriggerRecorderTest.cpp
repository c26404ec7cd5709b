// Recording around events: clips of the seconds before the first trigger to
// the seconds after the last, one file each, checked with ffprobe.
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

#include "../ProbeProcess.h"
#include <tyr/PreTriggerRecorder.h>

using namespace tyrCamControls;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kInterval = 40000; // 25 frames a second

FrameFormat Format() {
    FrameFormat f;
    f.width = 160;
    f.height = 120;
    f.bitsPerPixel = 24;
    return f;
}

std::shared_ptr<const Frame> MakeFrame(int64_t sequence) {
    const FrameFormat format = Format();
    auto bytes = std::make_shared<std::vector<uint8_t>>(format.imageBytes());
    for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = uint8_t((i / 3 + i / 480 + sequence * 5) & 0xFF);
    return std::make_shared<Frame>(format, std::move(bytes), sequence, std::chrono::microseconds(sequence * kInterval));
}

// Pushes frames [from, to), waiting (bounded) for room in the queue, and
// triggers at the frames named; the frames that found no room.
int Feed(PreTriggerRecorder& recorder, int64_t from, int64_t to, const std::vector<int64_t>& triggers) {
    int lost = 0;
    for (int64_t n = from; n < to; ++n) {
        bool queued = false;
        for (int attempt = 0; attempt < 500 && !queued; ++attempt) {
            queued = recorder.push(MakeFrame(n));
            if (!queued) std::this_thread::sleep_for(2ms);
        }
        lost += queued ? 0 : 1;
        if (std::find(triggers.begin(), triggers.end(), n) != triggers.end()) recorder.trigger();
    }
    return lost;
}

double ProbedSeconds(const std::string& file) {
    const auto text = probeProcess::ffprobe(
        {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", file});
    return text ? std::atof(text->c_str()) : -1.0;
}

long ProbedFrames(const std::string& file) {
    const auto text = probeProcess::ffprobe({"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                             "stream=nb_read_frames", "-of", "csv=p=0", file});
    return text ? std::atol(text->c_str()) : -1;
}

struct RingCase {
    const char* label;
    VideoCodec codec;
    const char* extension;
    std::size_t memoryLimit;
    int64_t earliestStart; // the first frame of a clip lies in [earliestStart, latestStart]
    int64_t latestStart;
    int64_t reorder; // how far the codec's decoding order strays from the frames' order
};

class PreTriggerClips : public ::testing::TestWithParam<RingCase> {};

TEST_P(PreTriggerClips, OneFilePerEventFromBeforeTheTriggerToAfterTheLast) {
    const RingCase c = GetParam();
    QTemporaryDir dir;
    PreTriggerRecorder::Options options;
    options.folder = dir.path().toStdString();
    options.extension = c.extension;
    options.codec = c.codec;
    options.preTrigger = 1000ms;
    options.postTrigger = 1000ms;
    options.memoryLimit = c.memoryLimit;
    int told = 0;
    options.clipFinished = [&told](const PreTriggerRecorder::Clip&) { ++told; };
    std::vector<PreTriggerRecorder::Clip> taken; // at each trigger, the clip it began or extended
    options.triggered = [&taken](const PreTriggerRecorder::Clip& clip) { taken.push_back(clip); };
    PreTriggerRecorder recorder(options);
    ASSERT_TRUE(recorder.start(Format(), kInterval)) << recorder.errorText();

    // Two triggers close together make one event; a later one another.
    // A full queue refuses a frame (counted) rather than wait; here each is offered again.
    ASSERT_EQ(Feed(recorder, 0, 220, {60, 70, 170}), 0);
    recorder.finish();
    const std::vector<PreTriggerRecorder::Clip> clips = recorder.takeClips();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(told, 2);

    const int64_t triggers[] = {60, 170};
    const int64_t lastTriggers[] = {70, 170};
    const std::regex name(R"(event-\d{8}-\d{6}-\d{3}(-\d+)?)" +
                          std::regex_replace(c.extension, std::regex("\\."), "\\."));
    for (std::size_t k = 0; k < 2; ++k) {
        const PreTriggerRecorder::Clip& clip = clips[k];
        EXPECT_TRUE(clip.errorText.empty()) << clip.errorText;
        EXPECT_EQ(std::filesystem::path(clip.fileName).parent_path(), std::filesystem::path(options.folder));
        EXPECT_TRUE(std::regex_match(std::filesystem::path(clip.fileName).filename().string(), name)) << clip.fileName;
        EXPECT_EQ(clip.triggerSequence, triggers[k]);
        EXPECT_EQ(clip.lastTriggerSequence, lastTriggers[k]);
        EXPECT_GE(clip.firstSequence, triggers[k] + c.earliestStart - 60);
        EXPECT_LE(clip.firstSequence, triggers[k] + c.latestStart - 60);
        // The clip runs a second (25 frames) past the last trigger, to the
        // codec's nearest frame in decoding order.
        EXPECT_GE(clip.lastSequence, lastTriggers[k] + 25 - c.reorder);
        EXPECT_LE(clip.lastSequence, lastTriggers[k] + 25 + c.reorder);
        EXPECT_EQ(ProbedFrames(clip.fileName), clip.framesWritten) << clip.fileName;
        if (c.reorder == 0) {
            EXPECT_EQ(clip.framesWritten, clip.lastSequence - clip.firstSequence + 1);
        }
        EXPECT_NEAR(ProbedSeconds(clip.fileName), 0.04 * double(clip.lastSequence - clip.firstSequence + 1), 0.1)
            << clip.fileName;
    }
    EXPECT_NE(clips[0].fileName, clips[1].fileName);

    // Each trigger names its clip as it is taken: the second extends the first clip.
    ASSERT_EQ(taken.size(), 3u);
    const std::size_t clipOf[] = {0, 0, 1};
    const int64_t at[] = {60, 70, 170};
    for (std::size_t t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(taken[t].fileName, clips[clipOf[t]].fileName);
        EXPECT_EQ(taken[t].lastTriggerSequence, at[t]);
        EXPECT_EQ(taken[t].firstSequence, clips[clipOf[t]].firstSequence);
        EXPECT_TRUE(taken[t].errorText.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, PreTriggerClips,
                         ::testing::Values(
                             // Every MJPEG frame is a key frame: the clip starts exactly a second before.
                             RingCase{"MjpegMkv", VideoCodec::MJPEG, ".mkv", 64u << 20, 35, 35, 0},
                             // H.264 starts at the key frame (one a second) at least a second before.
                             RingCase{"H264Mp4", VideoCodec::H264, ".mp4", 64u << 20, 10, 35, 4},
                             // A ring that holds only a few frames starts the clip later, never late.
                             RingCase{"MjpegSmallRing", VideoCodec::MJPEG, ".mkv", 20000, 35, 60, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// A trigger in the first frames, while the encoder still holds them all (an
// H.264 encoder looks ahead), names the clip's first frame at once: the
// stream's first, which the file then begins with.
TEST(PreTriggerRecorder, ATriggerBeforeTheEncoderGaveOutAFrameBeginsAtTheFirst) {
    QTemporaryDir dir;
    PreTriggerRecorder::Options options;
    options.folder = dir.path().toStdString();
    options.codec = VideoCodec::H264;
    options.preTrigger = 1000ms;
    options.postTrigger = 200ms;
    std::vector<PreTriggerRecorder::Clip> taken;
    options.triggered = [&taken](const PreTriggerRecorder::Clip& clip) { taken.push_back(clip); };
    PreTriggerRecorder recorder(options);
    ASSERT_TRUE(recorder.start(Format(), kInterval)) << recorder.errorText();
    ASSERT_EQ(Feed(recorder, 5, 60, {7}), 0);
    recorder.finish();
    const std::vector<PreTriggerRecorder::Clip> clips = recorder.takeClips();
    ASSERT_EQ(clips.size(), 1u);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].firstSequence, 5);
    EXPECT_EQ(clips[0].firstSequence, 5);
    EXPECT_EQ(clips[0].triggerSequence, 7);
    EXPECT_EQ(ProbedFrames(clips[0].fileName), clips[0].framesWritten);
    // Five frames (200 ms) past the trigger, give or take the codec's reordering.
    EXPECT_GE(clips[0].lastSequence, 7 + 5 - 4);
}

TEST(PreTriggerRecorder, RefusesWhatItCannotRecord) {
    QTemporaryDir dir;
    struct Case {
        std::string folder;
        VideoCodec codec;
        const char* extension;
        int bits;
        const char* says;
    } cases[] = {
        {dir.path().toStdString(), VideoCodec::FFV1, ".mp4", 24, "ffv1"},
        {dir.path().toStdString(), VideoCodec(42), ".mkv", 24, "unknown"},
        {dir.filePath(QStringLiteral("missing")).toStdString(), VideoCodec::H264, ".mkv", 24, "folder"},
        {dir.path().toStdString(), VideoCodec::H264, ".mkv", 16, "format"},
    };
    for (const Case& c : cases) {
        PreTriggerRecorder::Options options;
        options.folder = c.folder;
        options.codec = c.codec;
        options.extension = c.extension;
        PreTriggerRecorder recorder(options);
        FrameFormat format = Format();
        format.bitsPerPixel = c.bits;
        EXPECT_FALSE(recorder.start(format, kInterval)) << c.says;
        EXPECT_NE(recorder.errorText().find(c.says), std::string::npos) << recorder.errorText();
        EXPECT_FALSE(recorder.push(MakeFrame(0)));
        recorder.trigger();
        recorder.finish();
        EXPECT_TRUE(recorder.takeClips().empty());
    }
}

} // namespace
