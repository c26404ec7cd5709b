// Every way a program names a source, checked against a device folder of the
// test's own whose devices the fake answers for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FakeV4l2Device.h"
#include "capture/sources/FormatMemory.h"
#include "capture/sources/SourceFactory.h"
#include "capture/sources/TestPatternSource.h"

using namespace tyrCamControls;
using namespace tyrCamControls::sources;
namespace fs = std::filesystem;

namespace {

class SourceFactoryTest : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("tyr-factory-" + std::to_string(::getpid()));
    std::string d = dir.string();
    std::shared_ptr<fake::Io> io = std::make_shared<fake::Io>();

    void SetUp() override {
        FormatMemory::forgetAll();
        fs::create_directories(dir / "v4l" / "by-id");
        for (const char* n : {"video0", "video1", "video2"}) std::ofstream(dir / n).put('x');
        io->devices[d + "/video0"].card = "Front";
        io->devices[d + "/video1"].caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING; // not a camera
        io->devices[d + "/video2"].card = "Back";
        fs::create_symlink("../../video2", dir / "v4l" / "by-id" / "usb-Back_Cam-video-index0");
    }
    void TearDown() override {
        fs::remove_all(dir);
        FormatMemory::forgetAll();
    }
};

} // namespace

TEST_F(SourceFactoryTest, NamesOpenTheSourceTheyStandFor) {
    const std::string byId = d + "/v4l/by-id/usb-Back_Cam-video-index0";
    struct Case {
        std::string name;
        SourceKind kind;
        std::string sourceName;
        std::string uri;
    };
    const Case cases[] = {
        {"0", SourceKind::Camera, "Front", d + "/video0"},
        {"1", SourceKind::Camera, "Back", byId},
        {"2", SourceKind::TestPattern, TestPatternSource::kName, "testpattern"},
        {"testpattern", SourceKind::TestPattern, TestPatternSource::kName, "testpattern"},
        {d + "/video0", SourceKind::Camera, "Front", d + "/video0"},
        {d + "/video2", SourceKind::Camera, "Back", byId},
        {byId, SourceKind::Camera, "Back", byId},
    };
    for (const Case& c : cases) {
        std::string error = "stale";
        const std::unique_ptr<Source> source = createSource(c.name, error, io, d);
        ASSERT_NE(source, nullptr) << c.name << ": " << error;
        EXPECT_TRUE(error.empty()) << c.name;
        EXPECT_EQ(source->kind(), c.kind) << c.name;
        EXPECT_EQ(source->name(), c.sourceName) << c.name;
        EXPECT_EQ(source->uri(), c.uri) << c.name;
        EXPECT_FALSE(source->isOpen()) << c.name << ": made closed";
        EXPECT_TRUE(source->open()) << c.name << ": " << source->errorText();
    }
}

TEST_F(SourceFactoryTest, ADeviceNamedByPathSharesTheFormatChosenForItsSlot) {
    std::string error;
    auto bySlot = createSource("1", error, io, d);
    ASSERT_TRUE(bySlot && bySlot->open());
    SourceFormat small = bySlot->format();
    small.width = 30;
    small.height = 20;
    ASSERT_TRUE(bySlot->setFormat(small));
    bySlot.reset();
    auto byPath = createSource(d + "/v4l/by-id/usb-Back_Cam-video-index0", error, io, d);
    ASSERT_TRUE(byPath && byPath->open());
    EXPECT_EQ(byPath->format().width, 30);
}

TEST_F(SourceFactoryTest, OtherNamesGiveNoSourceAndSayWhy) {
    const std::pair<std::string, std::string> cases[] = {
        {"3", "no device in slot 3"},
        {"nonsense", "no such file: nonsense"},
        {"", "no source named"},
        {"12", "no such file: 12"},
        {d + "/video1", "not a video capture device: " + d + "/video1"},
        {d + "/video7", "no such device: " + d + "/video7"},
        {d + "/v4l/by-id/usb-Gone-video-index0", "no such device: " + d + "/v4l/by-id/usb-Gone-video-index0"},
    };
    for (const auto& [name, why] : cases) {
        std::string error;
        EXPECT_EQ(createSource(name, error, io, d), nullptr) << name;
        EXPECT_EQ(error, why);
    }
}
