/*
 * Checks the slot table that turns slot numbers into capture sources. DriverSlots is checked on
 * the real machine. SlotTable is checked over a temporary folder of fake devices, where capturing
 * devices fill slots in numeric order and the test pattern takes the next free slot. FormatMemory
 * keeps each slot's chosen format across driver objects, and settings are kept per pattern index.
 * SetUp and TearDown clear FormatMemory, which is global state, so remembered formats cannot leak
 * between tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FakeV4l2Device.h"
#include "capture/sources/FormatMemory.h"
#include "capture/sources/SlotTable.h"
#include "capture/sources/TestPatternSource.h"

using namespace tyrCamControls;
using namespace tyrCamControls::sources;

namespace {

// Builds a requested SourceFormat; the default of 33333 µs per frame is 30 fps.
SourceFormat fmt(int w, int h, int bits, uint32_t us = 33333) {
    SourceFormat f;
    f.width = w;
    f.height = h;
    f.bitsPerPixel = bits;
    f.microSecPerFrame = us;
    return f;
}

// A device folder whose videoN entries the fake answers for.
class SlotTableTest : public ::testing::Test {
protected:
    // The process id in the folder name keeps parallel runs apart.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tyr-slots-" + std::to_string(::getpid()));
    std::shared_ptr<fake::Io> io = std::make_shared<fake::Io>();

    void SetUp() override {
        FormatMemory::forgetAll();
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        FormatMemory::forgetAll();
    }
    // Creates a one-byte file named videoN so the folder listing finds it, plus a fake Device
    // under the same path. The reference is returned so a test can change its caps.
    fake::Device& add(int n, const std::string& card) {
        const auto path = (dir / ("video" + std::to_string(n))).string();
        std::ofstream(path).put('x');
        auto& d = io->devices[path];
        d.card = card;
        return d;
    }
};

} // namespace

// The camera count on this machine is unknown. The last filled slot must be the test pattern when
// it stops short of the final slot or carries the pattern's name. Filled indices run densely from
// 0, and every slot past them, as well as -1 and kSlotCount, yields nullptr.
TEST(DriverSlots, TestPatternFollowsTheMachinesCamerasAndLaterSlotsAreEmpty) {
    const auto filled = DriverSlots::list();
    ASSERT_FALSE(filled.empty());
    for (std::size_t i = 0; i < filled.size(); ++i) EXPECT_EQ(filled[i].index, int(i));
    const auto& last = filled.back();
    if (last.index < DriverSlots::kSlotCount - 1 || last.name == TestPatternSource::kName) {
        EXPECT_EQ(last.name, "tyr test pattern camera");
        auto driver = DriverSlots::create(last.index);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->name(), "tyr test pattern camera");
        EXPECT_EQ(driver->version(), last.version);
        EXPECT_TRUE(driver->open());
    }
    for (int i = int(filled.size()); i < DriverSlots::kSlotCount; ++i) EXPECT_EQ(DriverSlots::create(i), nullptr) << i;
    EXPECT_EQ(DriverSlots::create(-1), nullptr);
    EXPECT_EQ(DriverSlots::create(DriverSlots::kSlotCount), nullptr);
}

TEST_F(SlotTableTest, CapturingDevicesInNumericOrderThenTheTestPattern) {
    add(10, "Ten");
    add(2, "Two");
    // A metadata-only device takes no slot.
    add(1, "Metadata").caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    add(0, "Zero");
    const auto filled = SlotTable::list(io, dir.string());
    ASSERT_EQ(filled.size(), 4u);
    EXPECT_EQ(filled[0].name, "Zero");
    EXPECT_EQ(filled[1].name, "Two");
    EXPECT_EQ(filled[2].name, "Ten");
    EXPECT_EQ(filled[2].version, "fakecam 6.1.2");
    EXPECT_EQ(filled[3].name, "tyr test pattern camera");

    for (int i = 0; i < 4; ++i) {
        auto driver = SlotTable::create(i, io, dir.string());
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->name(), filled[std::size_t(i)].name);
    }
    auto two = SlotTable::create(1, io, dir.string());
    ASSERT_TRUE(two->open());
    // The only open fd belongs to video2, so slot numbers follow list order, not device numbers.
    EXPECT_EQ(io->mOpen.begin()->second, (dir / "video2").string());
    EXPECT_EQ(SlotTable::create(4, io, dir.string()), nullptr);
}

// With eleven capturing devices, only the first ten are listed and the pattern gets no slot.
TEST_F(SlotTableTest, TenCamerasLeaveNoSlotForTheTestPattern) {
    for (int i = 0; i < 11; ++i) add(i, "Cam " + std::to_string(i));
    const auto filled = SlotTable::list(io, dir.string());
    ASSERT_EQ(filled.size(), 10u);
    EXPECT_EQ(filled.back().name, "Cam 9");
    EXPECT_EQ(SlotTable::create(9, io, dir.string())->name(), "Cam 9");
}

TEST_F(SlotTableTest, ChosenFormatIsKeptForItsSlot) {
    add(0, "Cam");
    {
        auto cam = SlotTable::create(0, io, dir.string());
        ASSERT_TRUE(cam->open());
        ASSERT_TRUE(cam->setFormat(fmt(30, 20, 8, 66667)));
        auto pattern = SlotTable::create(1, io, dir.string());
        ASSERT_TRUE(pattern->setFormat(fmt(640, 480, 8, 100000)));
    }
    auto cam = SlotTable::create(0, io, dir.string());
    ASSERT_TRUE(cam->open());
    EXPECT_EQ(cam->format().width, 30);
    EXPECT_EQ(cam->format().bitsPerPixel, 8);
    EXPECT_EQ(cam->format().microSecPerFrame, 66667u);
    EXPECT_EQ(cam->format().palette.size(), 256u);

    auto pattern = SlotTable::create(1, io, dir.string());
    ASSERT_TRUE(pattern->open());
    EXPECT_EQ(pattern->format().width, 640);
    EXPECT_EQ(pattern->format().bitsPerPixel, 8);
    EXPECT_EQ(pattern->format().microSecPerFrame, 100000u);

    // Another device in the slot (the camera was unplugged) starts from its own default.
    io->devices.clear();
    std::filesystem::remove(dir / "video0");
    auto moved = SlotTable::create(0, io, dir.string());
    ASSERT_TRUE(moved->open());
    EXPECT_EQ(moved->name(), "tyr test pattern camera");
    EXPECT_EQ(moved->format().width, 320);
    EXPECT_EQ(moved->format().bitsPerPixel, 24);
}

// Settings given to TestPatternSource(5) are seen by later objects with index 5 but not by index 6
// or a default-constructed one. They are reset at the end so later tests see the defaults.
TEST_F(SlotTableTest, SceneSettingsAreKeptForTheTestPatternSlot) {
    TestPatternSettings quiet;
    quiet.noise = false;
    quiet.needleDegreesPerSecond = 0;
    TestPatternSource(5).setSettings(quiet);
    EXPECT_FALSE(TestPatternSource(5).settings().noise);
    EXPECT_EQ(TestPatternSource(5).settings().needleDegreesPerSecond, 0);
    EXPECT_TRUE(TestPatternSource(6).settings().noise);
    EXPECT_TRUE(TestPatternSource().settings().noise);
    TestPatternSource(5).setSettings(TestPatternSettings{});
}
