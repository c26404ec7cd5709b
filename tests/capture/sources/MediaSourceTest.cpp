// Which source a name opens.
#include <gtest/gtest.h>

#include <fstream>

#include "MediaTestSupport.h"
#include "capture/sources/MediaSource.h"

using namespace tyrCamControls;

namespace {

TEST(MediaSourceTest, NamesOpenTheSourceAUserMeans) {
    mediaTest::TempDir dir;
    std::ofstream(dir / "clip.avi") << "x";
    struct Case {
        std::string name;
        bool made;
        SourceKind kind;
        std::string error;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1:8554/cam", true, SourceKind::Stream, ""},
        {"RTSPS://camera.local/stream", true, SourceKind::Stream, ""},
        {"http://127.0.0.1:8080/video.mjpg", true, SourceKind::Stream, ""},
        {"https://example.invalid/cam", true, SourceKind::Stream, ""},
        {dir.path().string(), true, SourceKind::Folder, ""},
        {dir / "shots/img%04d.png", true, SourceKind::Folder, ""},
        {dir / "shots/*.jpg", true, SourceKind::Folder, ""},
        {dir / "clip.avi", true, SourceKind::File, ""},
        {dir / "missing.avi", false, SourceKind::File, "no such file: " + (dir / "missing.avi")},
        {"ftp://host/clip.avi", false, SourceKind::File,
         "not a stream this toolkit opens (rtsp, rtsps, http, https): ftp://host/clip.avi"},
        {"", false, SourceKind::File, "no source named"},
    };
    for (const Case& c : cases) {
        std::string error = "stale";
        const auto source = createMediaSource(c.name, error);
        ASSERT_EQ(source != nullptr, c.made) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        if (!source) continue;
        EXPECT_EQ(source->kind(), c.kind) << c.name;
        EXPECT_EQ(source->uri(), c.name);
        EXPECT_FALSE(source->isOpen());
    }
}

} // namespace
