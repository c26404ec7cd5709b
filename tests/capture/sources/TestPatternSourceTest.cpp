#include <gtest/gtest.h>
#include <set>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "capture/sources/FrameConversion.h"
#include "capture/sources/TestPatternSource.h"

using namespace tyrCamControls;
using namespace tyrCamControls::sources;
using namespace std::chrono_literals;
using std::chrono::microseconds;

namespace {

SourceFormat fmt(int w, int h, int bits, uint32_t us = 33333) {
    SourceFormat f;
    f.width = w;
    f.height = h;
    f.bitsPerPixel = bits;
    f.microSecPerFrame = us;
    return f;
}

struct Frame {
    SourceFormat format;
    std::vector<uint8_t> bytes;

    // Grey level (8 bits) or green (24 bits) of the pixel at column x, row y
    // counted from the top of the picture.
    int at(int x, int y) const {
        const std::size_t row = std::size_t(format.rowBytes()) * std::size_t(format.height - 1 - y);
        return format.bitsPerPixel == 8 ? bytes[row + std::size_t(x)] : bytes[row + std::size_t(x) * 3 + 1];
    }
};

Frame render(const SourceFormat& f, const TestPatternSettings& s, microseconds t) {
    Frame frame{f, std::vector<uint8_t>(f.imageBytes(), 0xCD)};
    EXPECT_TRUE(TestPatternSource::renderFrame(f, s, t, frame.bytes.data(), frame.bytes.size()));
    return frame;
}

TestPatternSettings still() {
    TestPatternSettings s;
    s.noise = false;
    s.movingObject = false;
    return s;
}

bool inDial(const TestPatternLayout& l, int x, int y) {
    const int dx = x - l.dialCentreX, dy = y - l.dialCentreY;
    return dx * dx + dy * dy <= (l.dialRadius + 1) * (l.dialRadius + 1);
}

bool inCounter(const TestPatternLayout& l, int x, int y) {
    return x >= l.counterLeft && x < l.counterLeft + l.counterWidth && y >= l.counterTop &&
           y < l.counterTop + l.counterHeight;
}

// Pixels outside the dial and the counter whose values differ by more than `threshold`.
int changedOutsideDialAndCounter(const Frame& a, const Frame& b, int threshold) {
    const auto l = TestPatternSource::layout(a.format.width, a.format.height);
    int n = 0;
    for (int y = 0; y < a.format.height; ++y)
        for (int x = 0; x < a.format.width; ++x)
            if (!inDial(l, x, y) && !inCounter(l, x, y) && std::abs(a.at(x, y) - b.at(x, y)) > threshold) ++n;
    return n;
}

std::vector<int> glyph(const Frame& f, int position) {
    const auto l = TestPatternSource::layout(f.format.width, f.format.height);
    std::vector<int> g;
    for (int y = 0; y < l.digitHeight; ++y)
        for (int x = 0; x < l.digitWidth; ++x)
            g.push_back(f.at(l.digitLeft + position * l.digitPitch + x, l.digitTop + y));
    return g;
}

} // namespace

class TestPatternFormats : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(TestPatternFormats, RendersWholeDeterministicFrameWithCounterAtTheTop) {
    const auto [w, h, bits] = GetParam();
    const SourceFormat f = fmt(w, h, bits);
    const TestPatternSettings s;
    const Frame a = render(f, s, 3'500'000us);
    const Frame b = render(f, s, 3'500'000us);
    EXPECT_EQ(a.bytes, b.bytes);

    // Black counter box near the top of the picture: the last rows of the DIB.
    const auto l = TestPatternSource::layout(w, h);
    EXPECT_EQ(a.at(l.counterLeft, l.counterTop), 0);
    EXPECT_EQ(a.at(l.counterLeft + l.counterWidth - 1, l.counterTop + l.counterHeight - 1), 0);
    const std::size_t px = std::size_t(l.counterLeft) * std::size_t(bits / 8);
    EXPECT_EQ(a.bytes[std::size_t(f.rowBytes()) * std::size_t(h - 1 - l.counterTop) + px], 0);
    EXPECT_NE(a.bytes[std::size_t(f.rowBytes()) * std::size_t(l.counterTop) + px], 0)
        << "the first rows of the DIB must be the bottom of the picture";

    // Background is textured, not flat, and no byte was left unwritten.
    int distinct = 0;
    std::vector<bool> seen(256);
    for (uint8_t v : a.bytes)
        if (!seen[v]) seen[v] = true, ++distinct;
    EXPECT_GT(distinct, 40);
    const Frame c = [&] {
        Frame fr{f, std::vector<uint8_t>(f.imageBytes(), 0x00)};
        EXPECT_TRUE(TestPatternSource::renderFrame(f, s, 3'500'000us, fr.bytes.data(), fr.bytes.size()));
        return fr;
    }();
    EXPECT_EQ(a.bytes, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(AllOffered, TestPatternFormats,
                         ::testing::Values(std::tuple{160, 120, 8}, std::tuple{160, 120, 24}, std::tuple{320, 240, 8},
                                           std::tuple{320, 240, 24}, std::tuple{640, 480, 8},
                                           std::tuple{640, 480, 24}));

TEST(TestPatternRender, RefusesWhatItCannotDrawWithoutWriting) {
    std::vector<uint8_t> buffer(640 * 480 * 3, 0xAB);
    const TestPatternSettings s;
    EXPECT_FALSE(TestPatternSource::renderFrame(fmt(100, 100, 24), s, 0us, buffer.data(), buffer.size()));
    EXPECT_FALSE(TestPatternSource::renderFrame(fmt(160, 120, 16), s, 0us, buffer.data(), buffer.size()));
    EXPECT_FALSE(TestPatternSource::renderFrame(fmt(160, 120, 24), s, 0us, buffer.data(), 160 * 120 * 3 - 1));
    EXPECT_FALSE(TestPatternSource::renderFrame(fmt(160, 120, 24), s, 0us, nullptr, buffer.size()));
    for (uint8_t v : buffer) ASSERT_EQ(v, 0xAB);
}

TEST(TestPatternRender, CounterCountsSecondsWithTheSameGlyphForEveryDigit) {
    EXPECT_EQ(TestPatternSource::counterValue(0us), 0);
    EXPECT_EQ(TestPatternSource::counterValue(999'999us), 0);
    EXPECT_EQ(TestPatternSource::counterValue(1'000'000us), 1);
    EXPECT_EQ(TestPatternSource::counterValue(999'999'999us), 999);
    EXPECT_EQ(TestPatternSource::counterValue(1'000'000'000us), 0);

    for (int bits : {8, 24}) {
        const TestPatternSettings noisy;                                   // noise and moving object on
        const Frame a = render(fmt(160, 120, bits), noisy, 123'400'000us); // 1 2 3
        const Frame b = render(fmt(160, 120, bits), noisy, 231'700'000us); // 2 3 1
        EXPECT_EQ(glyph(a, 0), glyph(b, 2)) << bits;
        EXPECT_EQ(glyph(a, 1), glyph(b, 0)) << bits;
        EXPECT_EQ(glyph(a, 2), glyph(b, 1)) << bits;
        EXPECT_NE(glyph(a, 0), glyph(a, 1));
        // Crisp: only black and white inside a digit cell.
        for (int v : glyph(a, 0)) ASSERT_TRUE(v == 0 || v == 255) << v;

        const Frame off = render(fmt(160, 120, bits), still(), 123'400'000us);
        TestPatternSettings noCounter = still();
        noCounter.counter = false;
        const Frame none = render(fmt(160, 120, bits), noCounter, 123'400'000us);
        EXPECT_NE(glyph(off, 0), glyph(none, 0));
    }
}

TEST(TestPatternRender, StillSceneChangesOnlyAtTheNeedleAndTheCounter) {
    const SourceFormat f = fmt(320, 240, 8);
    const auto l = TestPatternSource::layout(320, 240);
    // Same second: only the needle moves.
    const Frame a = render(f, still(), 20'100'000us);
    const Frame b = render(f, still(), 20'900'000us);
    int dialChanges = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            if (a.at(x, y) != b.at(x, y)) {
                ASSERT_TRUE(inDial(l, x, y)) << x << "," << y;
                ++dialChanges;
            }
    EXPECT_GT(dialChanges, 10);
    // The needle is bright.
    int bright = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            if (inDial(l, x, y) && a.at(x, y) == 255) ++bright;
    EXPECT_GT(bright, 40);

    // Across a second the counter changes too, and nothing else outside the dial.
    const Frame c = render(f, still(), 21'100'000us);
    EXPECT_EQ(changedOutsideDialAndCounter(a, c, 0), 0);
    EXPECT_NE(glyph(a, 2), glyph(c, 2));

    // A stopped needle in the same second gives identical frames.
    TestPatternSettings stopped = still();
    stopped.needleDegreesPerSecond = 0;
    EXPECT_EQ(render(f, stopped, 20'100'000us).bytes, render(f, stopped, 20'900'000us).bytes);
}

// Pixels whose values differ by more than `threshold`.
int changed(const Frame& a, const Frame& b, int threshold) {
    int n = 0;
    for (int y = 0; y < a.format.height; ++y)
        for (int x = 0; x < a.format.width; ++x) n += std::abs(a.at(x, y) - b.at(x, y)) > threshold;
    return n;
}

TEST(TestPatternRender, MovingObjectCrossesNowAndThen) {
    // Needle stopped and counter off, so only the object can change the picture.
    TestPatternSettings empty = still();
    empty.needleDegreesPerSecond = 0;
    empty.counter = false;
    TestPatternSettings s = empty;
    s.movingObject = true;
    const SourceFormat f = fmt(160, 120, 24);
    // Consecutive frames at 30 per second while the object crosses, over the
    // background and over the dial, in both directions.
    for (microseconds t : {300'000us, 1'200'000us, 2'300'000us, 8'900'000us}) {
        const Frame a = render(f, s, t);
        EXPECT_GT(changed(a, render(f, s, t + 33'333us), 40), 8) << t.count();
        EXPECT_GT(changed(a, render(f, empty, t), 40), 150) << t.count();
    }
    // Between crossings the picture is still.
    const Frame quiet = render(f, s, 5'000'000us);
    EXPECT_EQ(quiet.bytes, render(f, s, 5'033'333us).bytes);
    EXPECT_EQ(quiet.bytes, render(f, empty, 5'000'000us).bytes);
}

TEST(TestPatternRender, NoiseIsMildAndChangesEveryFrame) {
    TestPatternSettings s = still();
    s.noise = true;
    const SourceFormat f = fmt(160, 120, 8);
    const Frame a = render(f, s, 4'000'000us);
    const Frame b = render(f, s, 4'033'333us);
    EXPECT_GT(changedOutsideDialAndCounter(a, b, 0), 1000);
    EXPECT_EQ(changedOutsideDialAndCounter(a, b, 6), 0);
    EXPECT_EQ(changedOutsideDialAndCounter(a, render(f, still(), 4'000'000us), 3), 0);
}

namespace {

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

struct Scene {
    const char* name;
    TestPatternSettings settings;
    microseconds t;
};

// Scenes that together draw every part of the pattern: the object in both
// directions, over the dial and the counter, noise on and off.
std::vector<Scene> scenes() {
    TestPatternSettings bare = still();
    bare.counter = false;
    bare.needleDegreesPerSecond = 0;
    TestPatternSettings fast;
    fast.needleDegreesPerSecond = 355;
    return {{"default, object rightwards", {}, 1'200'000us},
            {"default, object leftwards", {}, 9'000'000us},
            {"bare background and dial", bare, 0us},
            {"still, counter 123", still(), 123'456'789us},
            {"fast needle, third crossing", fast, 17'900'000us}};
}

constexpr std::array<std::array<int, 2>, 3> kOfferedSizes{{{160, 120}, {320, 240}, {640, 480}}};

} // namespace

// The exact bytes of every offered size and depth, pinned: how the pattern is
// drawn may change, what it draws may not.
TEST(TestPatternRender, FramesKeepTheirExactBytes) {
    // One row a scene; per row 160x120, 320x240, 640x480, each at 8 then 24 bits.
    const uint64_t expected[][6] = {
        {0x0E10C8B31D7527E5ull, 0xC78FB35F679CF9C6ull, 0x33EB341845C46A45ull, 0xB8FFD57C37C86CC8ull,
         0x20921D8ADC74D22Bull, 0x40ACE5432BEA2FE0ull},
        {0xA88D899A40835479ull, 0x2561A6011306FBDAull, 0x724B1618D32FCA41ull, 0x422B81B8A37EA4F8ull,
         0x75FF4E6A2CA014D9ull, 0x467F23CD043C8D8Dull},
        {0x75DFA595498989A5ull, 0x90092EDF12849F01ull, 0x82EAF0CD9A68F51Full, 0xB79C46F2B7D5F456ull,
         0xD3FF35EA45DC6476ull, 0x31EA4AC21BE48D61ull},
        {0x0D7DE0511EF66905ull, 0x4E5BFED9B4DBE734ull, 0xCA86B633E0689747ull, 0x4E701C638A8DA0E1ull,
         0xCEE5DA2021B22200ull, 0xD658B3B9224A2D62ull},
        {0x7E0960BDCCC7E945ull, 0xDA8A9CFDC10B8A18ull, 0x6C1EE70FEF275F0Dull, 0x2C7B58DA8A405A09ull,
         0xEB1D314240E262E6ull, 0xE965C34E040B4189ull},
    };
    const auto all = scenes();
    ASSERT_EQ(std::size(expected), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        std::size_t k = 0;
        for (const auto& size : kOfferedSizes)
            for (int bits : {8, 24}) {
                const Frame f = render(fmt(size[0], size[1], bits), all[i].settings, all[i].t);
                EXPECT_EQ(fnv1a(f.bytes), expected[i][k]) << size[0] << "x" << size[1] << " at " << bits << " bits";
                ++k;
            }
    }
}

// An 8-bit frame is the grey level of the 24-bit one, pixel for pixel.
TEST(TestPatternRender, EightBitsAreTheGreyOfTwentyFourBits) {
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        for (const auto& size : kOfferedSizes) {
            const int w = size[0], h = size[1];
            const Frame grey = render(fmt(w, h, 8), scene.settings, scene.t);
            const Frame colour = render(fmt(w, h, 24), scene.settings, scene.t);
            int wrong = 0;
            for (int y = 0; y < h; ++y) {
                const uint8_t* g = grey.bytes.data() + std::size_t(grey.format.rowBytes()) * std::size_t(y);
                const uint8_t* c = colour.bytes.data() + std::size_t(colour.format.rowBytes()) * std::size_t(y);
                for (int x = 0; x < w; ++x, c += 3) wrong += g[x] != greyOf(c[0], c[1], c[2]);
            }
            EXPECT_EQ(wrong, 0) << w << "x" << h;
        }
    }
}

TEST(TestPatternSource, OffersThreeSizesAtTwoDepthsAndRefusesOthers) {
    TestPatternSource driver;
    EXPECT_EQ(driver.name(), "tyr test pattern camera");
    EXPECT_FALSE(driver.version().empty());
    std::set<std::tuple<int, int, int>> combos;
    for (const auto& f : driver.supportedFormats()) {
        combos.insert({f.width, f.height, f.bitsPerPixel});
        EXPECT_EQ(f.palette.size(), f.bitsPerPixel == 8 ? 256u : 0u);
    }
    EXPECT_EQ(combos,
              (std::set<std::tuple<int, int, int>>{
                  {160, 120, 8}, {160, 120, 24}, {320, 240, 8}, {320, 240, 24}, {640, 480, 8}, {640, 480, 24}}));

    ASSERT_TRUE(driver.setFormat(fmt(160, 120, 8, 100000)));
    SourceFormat f = driver.format();
    EXPECT_EQ(f.microSecPerFrame, 100000u);
    ASSERT_EQ(f.palette.size(), 256u);
    EXPECT_EQ(f.palette[200].rgbRed, 200);
    EXPECT_EQ(f.palette[200].rgbBlue, 200);
    const auto h = f.header();
    EXPECT_EQ(h.biSizeImage, 19200u);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biHeight, 120);

    for (const auto& bad : {fmt(161, 120, 8), fmt(160, 120, 16), fmt(160, 120, 32), fmt(160, 120, 24, 0)})
        EXPECT_FALSE(driver.setFormat(bad));
    EXPECT_EQ(driver.format().width, 160);
    EXPECT_EQ(driver.format().bitsPerPixel, 8);
}

// On a clock that moves only when told, a frame is due exactly at each
// interval from the opening, and a reader that comes late gets the newest.
TEST(TestPatternSource, PacesFramesAtTheFrameInterval) {
    const auto clock = std::make_shared<ManualClock>();
    TestPatternSource driver(-1, clock);
    using Status = SourceFrame::Status;
    ASSERT_TRUE(driver.setFormat(fmt(160, 120, 24, 50000)));
    EXPECT_EQ(driver.read(100ms).status, Status::Error); // closed
    ASSERT_TRUE(driver.open());
    EXPECT_EQ(driver.read(100ms).status, Status::Error); // not streaming
    ASSERT_TRUE(driver.startStreaming());
    EXPECT_FALSE(driver.setFormat(fmt(320, 240, 24))) << "format changed under a running stream";

    struct Step {
        std::chrono::microseconds advance; // the clock moves on by this before the read
        Status status;
        std::chrono::microseconds timestamp;
    };
    const Step steps[] = {
        {0us, Status::Ok, 0us},      {0us, Status::Timeout, 0us},        {49'999us, Status::Timeout, 0us},
        {1us, Status::Ok, 50'000us}, {120'000us, Status::Ok, 150'000us}, // late: the newest, not a backlog
        {0us, Status::Timeout, 0us}, {30'000us, Status::Ok, 200'000us},
    };
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> held;
    for (const Step& step : steps) {
        clock->advance(step.advance);
        const SourceFrame r = driver.read(0ms);
        ASSERT_EQ(r.status, step.status) << "at " << step.timestamp.count();
        if (r.status != Status::Ok) continue;
        ASSERT_TRUE(r.bytes);
        EXPECT_EQ(r.timestamp, step.timestamp);
        // The frame is the picture for its own time, and stays so while held.
        std::vector<uint8_t> expected(r.bytes->size());
        ASSERT_EQ(r.bytes->size(), 57600u);
        ASSERT_TRUE(TestPatternSource::renderFrame(driver.format(), driver.settings(), r.timestamp, expected.data(),
                                                   expected.size()));
        EXPECT_EQ(*r.bytes, expected);
        for (const auto& h : held) EXPECT_NE(h.get(), r.bytes.get()) << "a held buffer was handed out again";
        held.push_back(r.bytes);
    }
    // A read that may wait gets the next frame once the clock reaches it.
    std::thread mover([&clock] {
        std::this_thread::sleep_for(20ms);
        clock->advance(50ms);
    });
    const SourceFrame waited = driver.read(60'000ms);
    mover.join();
    ASSERT_EQ(waited.status, Status::Ok);
    EXPECT_EQ(waited.timestamp, 250'000us);

    // Buffers let go are used again: a steady stream allocates nothing.
    std::set<const void*> before;
    for (const auto& h : held) before.insert(h.get());
    held.clear();
    for (int i = 0; i < 3; ++i) {
        clock->advance(50ms);
        const SourceFrame r = driver.read(0ms);
        ASSERT_EQ(r.status, Status::Ok);
        EXPECT_TRUE(before.count(r.bytes.get())) << "frame " << i << " came in a new buffer";
    }
    driver.stopStreaming();
    EXPECT_EQ(driver.read(100ms).status, Status::Error);
    EXPECT_TRUE(driver.setFormat(fmt(320, 240, 24)));
    driver.close();
    EXPECT_FALSE(driver.isOpen());
    EXPECT_FALSE(driver.startStreaming());
}

TEST(TestPatternSource, InterruptEndsAWaitingReadAtOnce) {
    // On a clock that stands still the next frame never comes due: only the
    // interrupt can end the read, however busy the machine.
    const auto clock = std::make_shared<ManualClock>();
    TestPatternSource driver(-1, clock);
    ASSERT_TRUE(driver.setFormat(fmt(160, 120, 24, 5'000'000)));
    ASSERT_TRUE(driver.open());
    ASSERT_TRUE(driver.startStreaming());
    ASSERT_EQ(driver.read(1000ms).status, SourceFrame::Status::Ok); // frame 0 is due at once
    std::atomic<bool> returned{false};
    std::thread other([&] {
        std::this_thread::sleep_for(50ms);
        driver.interrupt();
        // Should the interrupt not end the read, the clock moves on after a
        // while and the frame comes due: a failure below instead of a hang.
        for (int i = 0; i < 2000 && !returned; ++i) std::this_thread::sleep_for(10ms);
        if (!returned) clock->advance(20s);
    });
    const SourceFrame r = driver.read(10'000ms); // the next frame is five seconds away
    returned = true;
    other.join();
    EXPECT_EQ(r.status, SourceFrame::Status::Error);
    EXPECT_EQ(r.errorText, "interrupted");
    EXPECT_FALSE(driver.isOpen());
}

TEST(TestPatternSource, SceneSettingsAreControls) {
    TestPatternSource driver;
    const std::vector<SourceControl> controls = driver.controls();
    std::vector<std::string> ids;
    for (const SourceControl& c : controls) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"noise", "movingObject", "counter", "needleSpeed"}));
    EXPECT_EQ(controls[0].type, SourceControl::Type::Boolean);
    EXPECT_EQ(controls[3].type, SourceControl::Type::Integer);
    EXPECT_EQ(controls[3].maximum, 360);
    EXPECT_EQ(controls[3].value, 6);

    struct Case {
        const char* id;
        int64_t value;
        bool taken;
    };
    for (const Case& c : {Case{"noise", 0, true}, Case{"movingObject", 0, true}, Case{"counter", 1, true},
                          Case{"needleSpeed", 90, true}, Case{"needleSpeed", 361, false}, Case{"noise", 2, false},
                          Case{"zoom", 1, false}})
        EXPECT_EQ(driver.setControl(c.id, c.value), c.taken) << c.id << " = " << c.value;
    const TestPatternSettings s = driver.settings();
    EXPECT_FALSE(s.noise);
    EXPECT_FALSE(s.movingObject);
    EXPECT_TRUE(s.counter);
    EXPECT_EQ(s.needleDegreesPerSecond, 90);
    EXPECT_EQ(driver.controls()[3].value, 90);
}
