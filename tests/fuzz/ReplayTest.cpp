// Replays the seed corpus and every saved crash input through the fuzz
// targets' entry points, so the normal test suite (g++, and under the
// sanitizers in scripts/test) keeps each fixed fault fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzTargets.h"

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    int (*entry)(const uint8_t*, std::size_t);
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Target& c, std::ostream* os) { *os << c.name; }

const Target kTargets[] = {
    {"bmp", tyrfuzz::bmpFile},
    {"raw_image", tyrfuzz::rawImage},
    {"sampling", tyrfuzz::sampling},
    {"region_file", tyrfuzz::regionFile},
    {"video_file", tyrfuzz::videoFile},
};

std::vector<fs::path> inputs(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const Target& t, const fs::path& dir, bool mustExist) {
    const auto files = inputs(dir);
    if (mustExist) {
        EXPECT_FALSE(files.empty()) << dir;
    }
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(t.entry(bytes.data(), bytes.size()), 0);
    }
}

class FuzzReplay : public testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, SeedCorpus) { replay(GetParam(), fs::path(TYR_FUZZ_DIR) / "corpus" / GetParam().name, true); }

TEST_P(FuzzReplay, SavedCrashInputs) {
    replay(GetParam(), fs::path(TYR_FUZZ_DIR) / "regressions" / GetParam().name, false);
}

// An empty and a one-byte input reach every entry point's shortest path.
TEST_P(FuzzReplay, ShortestInputs) {
    const uint8_t one = 0xFF;
    EXPECT_EQ(GetParam().entry(nullptr, 0), 0);
    EXPECT_EQ(GetParam().entry(&one, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

} // namespace
