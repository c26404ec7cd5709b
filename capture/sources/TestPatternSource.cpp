/*
 * Draws a synthetic camera picture on demand. It shows a speckled gradient checkerboard, a dial
 * whose needle turns with time, an optional ball crossing the frame, an optional seconds counter
 * and optional noise. Everything is computed from the frame's time and the settings, so a given
 * time and settings give the same bytes. read() paces frames on the source's Clock from the epoch
 * set at open(), waiting for the next due multiple of the interval. Settings for each slot live in
 * a process-wide store that new sources for the slot load, and the chosen format is remembered
 * through FormatMemory.
 */
#include "capture/sources/TestPatternSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <thread>

#include "capture/sources/FormatMemory.h"
#include "capture/sources/FrameConversion.h"

namespace tyrCamControls::sources {

namespace {

using std::chrono::microseconds;

// Only these sizes are offered; setFormat and renderFrame refuse any other.
constexpr std::array<std::array<int, 2>, 3> kSizes{{{160, 120}, {320, 240}, {640, 480}}};
constexpr std::array<uint32_t, 4> kIntervals{33333, 66667, 100000, 200000}; // 30, 15, 10, 5 per second
// setFormat accepts any interval in this range, not only kIntervals: from 1000 down to 0.1 frames
// per second.
constexpr uint32_t kMinInterval = 1000;
constexpr uint32_t kMaxInterval = 10'000'000;

// 5 x 7 digits, one row a byte, bit 4 the leftmost column.
constexpr uint8_t kFont[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// A bit-mixing integer hash, so nearby inputs give unrelated outputs; it feeds the speckle and the
// noise.
uint32_t mix(uint32_t x) noexcept {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Combines three values, here a pixel's x and y and a seed, into one hash.
uint32_t hash3(uint32_t a, uint32_t b, uint32_t c) noexcept {
    return mix(a * 0x9E3779B1u ^ mix(b + 0x85EBCA77u) ^ mix(c * 0xC2B2AE3Du + 1u));
}

bool offered(int width, int height) {
    return std::any_of(kSizes.begin(), kSizes.end(), [&](const auto& s) { return s[0] == width && s[1] == height; });
}

// Rows of blue-green-red pixels, 3 bytes each: `top` is the first byte of the
// picture's top row, `stride` the step to the row below it (negative when the
// rows lie bottom-up, as in a DIB).
struct Canvas {
    int width;
    int height;
    uint8_t* top;
    std::ptrdiff_t stride;

    // y * stride may be negative, which walks up through memory from the top row of a bottom-up
    // buffer.
    uint8_t* at(int x, int y) const { return top + std::ptrdiff_t(y) * stride + std::ptrdiff_t(x) * 3; }

    void set(int x, int y, uint8_t b, uint8_t g, uint8_t r) const {
        uint8_t* p = at(x, y);
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
};

// Projects the point onto the segment, clamps the projection to the segment's ends, and measures
// to that nearest point; a zero-length segment measures to its start.
double distanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    double u = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0;
    u = std::clamp(u, 0.0, 1.0);
    const double qx = ax + u * dx - px, qy = ay + u * dy - py;
    return std::sqrt(qx * qx + qy * qy);
}

// Paints every pixel within `halfWidth` of the segment.
void strokeSegment(const Canvas& c, double ax, double ay, double bx, double by, double halfWidth, uint8_t b, uint8_t g,
                   uint8_t r) {
    // Only the segment's bounding box, widened by halfWidth and clipped to the canvas, is tested.
    const int x0 = std::max(0, int(std::floor(std::min(ax, bx) - halfWidth)));
    const int x1 = std::min(c.width - 1, int(std::ceil(std::max(ax, bx) + halfWidth)));
    const int y0 = std::max(0, int(std::floor(std::min(ay, by) - halfWidth)));
    const int y1 = std::min(c.height - 1, int(std::ceil(std::max(ay, by) + halfWidth)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (distanceToSegment(x, y, ax, ay, bx, by) <= halfWidth) c.set(x, y, b, g, r);
}

void drawBackground(const Canvas& c) {
    // A checker cell is a tenth of the width and at least 4 pixels; at 320 wide it is 32.
    const int cell = std::max(4, c.width / 10);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const int checker = ((x / cell + y / cell) & 1) ? 18 : 0;
            // The speckle runs from -4 to 4 and uses a fixed seed, so it depends only on position
            // and is the same in every frame.
            const int speckle = int(hash3(uint32_t(x), uint32_t(y), 0xBAC6u) % 9u) - 4;
            // Every channel stays in 0..255; blue, for example, reaches at most 90 + 49 + 18 + 4 =
            // 161, so the uint8_t casts never wrap.
            const int b = 90 + 50 * x / c.width + checker + speckle;
            const int g = 80 + 40 * y / c.height + checker + speckle;
            const int r = 70 + 30 * (x + y) / (c.width + c.height) + checker + speckle;
            c.set(x, y, uint8_t(b), uint8_t(g), uint8_t(r));
        }
    }
}

void drawDial(const Canvas& c, const TestPatternLayout& l, double needleDegrees) {
    // Line widths scale with the width relative to 160.
    const double scale = c.width / 160.0;
    const double rim = 1.5 * scale;
    const int r = l.dialRadius;
    for (int y = std::max(0, l.dialCentreY - r); y <= std::min(c.height - 1, l.dialCentreY + r); ++y) {
        for (int x = std::max(0, l.dialCentreX - r); x <= std::min(c.width - 1, l.dialCentreX + r); ++x) {
            const double dx = x - l.dialCentreX, dy = y - l.dialCentreY;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d > r) continue;
            // The outer 1.5 pixels at 160 wide (scaled with the width) form a light rim around the
            // dark face.
            if (d >= r - rim)
                c.set(x, y, 210, 210, 210);
            else
                c.set(x, y, 50, 45, 40);
        }
    }
    constexpr double kPi = 3.14159265358979323846;
    // Twelve ticks 30 degrees apart, drawn from 0.78 to 0.92 of the radius. Angles run clockwise
    // from the top because the cos term is subtracted from y.
    for (int k = 0; k < 12; ++k) {
        const double a = k * kPi / 6.0;
        const double s = std::sin(a), co = std::cos(a);
        strokeSegment(c, l.dialCentreX + 0.78 * r * s, l.dialCentreY - 0.78 * r * co, l.dialCentreX + 0.92 * r * s,
                      l.dialCentreY - 0.92 * r * co, 0.8 * scale, 170, 170, 170);
    }
    // The angle is wrapped to one turn; 90 degrees per second at t = 5 s gives 450, drawn at 90,
    // pointing right.
    const double a = std::fmod(needleDegrees, 360.0) * kPi / 180.0;
    strokeSegment(c, l.dialCentreX, l.dialCentreY, l.dialCentreX + 0.85 * r * std::sin(a),
                  l.dialCentreY - 0.85 * r * std::cos(a), std::max(1.0, scale), 255, 255, 255);
}

void drawCounter(const Canvas& c, const TestPatternLayout& l, int value) {
    for (int y = l.counterTop; y < l.counterTop + l.counterHeight; ++y)
        for (int x = l.counterLeft; x < l.counterLeft + l.counterWidth; ++x) c.set(x, y, 0, 0, 0);
    // Each lit font cell is an f by f block, with f = digitWidth / 5.
    const int f = l.digitWidth / 5;
    // Always three digits with leading zeros; the value 7 shows as 007.
    const int digits[3] = {value / 100 % 10, value / 10 % 10, value % 10};
    for (int i = 0; i < 3; ++i) {
        const int left = l.digitLeft + i * l.digitPitch;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (kFont[digits[i]][row] & (0x10 >> col))
                    for (int y = 0; y < f; ++y)
                        for (int x = 0; x < f; ++x) c.set(left + col * f + x, l.digitTop + row * f + y, 255, 255, 255);
    }
}

void drawObject(const Canvas& c, const TestPatternLayout& l, microseconds t) {
    // n counts object periods since the epoch and phase is the time into the current one; the
    // object shows only during the first kObjectCrossing of each period.
    const int64_t n = t.count() / TestPatternSource::kObjectPeriod.count();
    const int64_t phase = t.count() - n * TestPatternSource::kObjectPeriod.count();
    // Negative times draw nothing.
    if (t.count() < 0 || phase >= TestPatternSource::kObjectCrossing.count()) return;
    const double p = double(phase) / double(TestPatternSource::kObjectCrossing.count());
    const int r = l.objectRadius;
    // The centre moves from r left of the frame to r past its right edge, so the object enters and
    // leaves whole; odd periods mirror it to cross from right to left.
    double cx = -r + p * (c.width + 2.0 * r);
    if (n % 2 == 1) cx = c.width - 1 - cx;
    // Period n sits at 62 + 5 * (7n mod 5) percent of the height: 62, 72, 82, 67 and 77 for n = 0
    // to 4, then the same again.
    const double cy = c.height * (62 + int(n * 7 % 5) * 5) / 100.0;
    for (int y = std::max(0, int(cy) - r - 1); y <= std::min(c.height - 1, int(cy) + r + 1); ++y)
        for (int x = std::max(0, int(cx) - r - 1); x <= std::min(c.width - 1, int(cx) + r + 1); ++x) {
            const double dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy <= double(r) * r) c.set(x, y, 200, 255, 255);
        }
}

// Settings for each slot, shared by every source in the process; this store has its own mutex,
// separate from each source's.
struct SceneStore {
    std::mutex mutex;
    std::map<int, TestPatternSettings> settings;
};

SceneStore& sceneStore() {
    static SceneStore s;
    return s;
}

// Each format made here carries the grey palette when it is 8-bit.
SourceFormat makeFormat(int width, int height, int bits, uint32_t interval) {
    SourceFormat f;
    f.width = width;
    f.height = height;
    f.bitsPerPixel = bits;
    f.microSecPerFrame = interval;
    if (bits == 8) f.palette = greyPalette();
    return f;
}

} // namespace

// A null clock means the steady clock. A slot of 0 or more starts from the settings last stored
// for that slot; a negative slot keeps the defaults and never stores.
TestPatternSource::TestPatternSource(int slot, std::shared_ptr<Clock> clock)
    : mClock(clock ? std::move(clock) : Clock::steady()), mSlot(slot),
      mFormat(makeFormat(320, 240, 24, kIntervals[0])) {
    if (mSlot >= 0) {
        auto& s = sceneStore();
        std::lock_guard lock(s.mutex);
        if (const auto it = s.settings.find(mSlot); it != s.settings.end()) mSettings = it->second;
    }
}

std::string TestPatternSource::name() const { return kName; }
std::string TestPatternSource::version() const { return kVersion; }

bool TestPatternSource::open() {
    std::lock_guard lock(mMutex);
    if (mOpen) return true;
    // A remembered format is used only if its size is offered and its depth is 8 or 24; its
    // interval is taken as stored, without setFormat's range check.
    if (const auto remembered = FormatMemory::recall(mSlot, kName);
        remembered && offered(remembered->width, remembered->height) &&
        (remembered->bitsPerPixel == 8 || remembered->bitsPerPixel == 24))
        mFormat =
            makeFormat(remembered->width, remembered->height, remembered->bitsPerPixel, remembered->microSecPerFrame);
    // Frame times count from this epoch, so each open starts the picture at time 0.
    mEpoch = mClock->now();
    // With last at -1, the first frame may be the one at time 0, because next must be greater than
    // last.
    mLastFrameTime = microseconds{-1};
    mInterrupted = false;
    mOpen = true;
    return true;
}

void TestPatternSource::close() {
    {
        std::lock_guard lock(mMutex);
        mStreaming = false;
        mOpen = false;
    }
    mWake.notify_all();
}

bool TestPatternSource::isOpen() const {
    std::lock_guard lock(mMutex);
    return mOpen;
}

SourceFormat TestPatternSource::format() const {
    std::lock_guard lock(mMutex);
    return mFormat;
}

std::vector<SourceFormat> TestPatternSource::supportedFormats() const {
    std::vector<SourceFormat> formats;
    for (const auto& s : kSizes)
        for (int bits : {24, 8})
            for (uint32_t interval : kIntervals) formats.push_back(makeFormat(s[0], s[1], bits, interval));
    return formats;
}

bool TestPatternSource::setFormat(const SourceFormat& format) {
    if (!offered(format.width, format.height)) return false;
    if (format.bitsPerPixel != 8 && format.bitsPerPixel != 24) return false;
    if (format.microSecPerFrame < kMinInterval || format.microSecPerFrame > kMaxInterval) return false;
    std::lock_guard lock(mMutex);
    // The format cannot change while streaming.
    if (mStreaming) return false;
    mFormat = makeFormat(format.width, format.height, format.bitsPerPixel, format.microSecPerFrame);
    FormatMemory::remember(mSlot, kName, mFormat);
    return true;
}

bool TestPatternSource::startStreaming() {
    std::lock_guard lock(mMutex);
    if (!mOpen) return false;
    mStreaming = true;
    return true;
}

void TestPatternSource::stopStreaming() {
    {
        std::lock_guard lock(mMutex);
        mStreaming = false;
    }
    mWake.notify_all();
}

void TestPatternSource::setMode(SourceMode mode) {
    std::lock_guard lock(mMutex);
    mMode = mode;
}

SourceMode TestPatternSource::mode() const {
    std::lock_guard lock(mMutex);
    return mMode;
}

void TestPatternSource::interrupt() {
    {
        std::lock_guard lock(mMutex);
        mInterrupted = true;
        // Also closes the source, so read() reports "interrupted" and a new open() is needed;
        // open() clears the flag.
        mStreaming = false;
        mOpen = false;
    }
    mWake.notify_all();
}

SourceFrame TestPatternSource::read(std::chrono::milliseconds timeout) {
    SourceFrame result;
    SourceFormat format;
    TestPatternSettings settings;
    microseconds last;
    Clock::time_point epoch;
    {
        std::lock_guard lock(mMutex);
        if (!mStreaming) {
            result.errorText = mInterrupted ? "interrupted" : "the test pattern is not streaming";
            // Returns with only errorText set.
            return result;
        }
        format = mFormat;
        settings = mSettings;
        last = mLastFrameTime;
        epoch = mEpoch;
    }
    // A negative timeout counts as 0.
    timeout = std::max(timeout, std::chrono::milliseconds{0});
    const microseconds interval{format.microSecPerFrame};
    const auto elapsed = std::chrono::duration_cast<microseconds>(mClock->now() - epoch);
    // A slow reader gets the newest frame rather than a backlog of old ones.
    microseconds next = (elapsed / interval) * interval;
    // The same frame is never given twice. With interval 33333, elapsed 100000 and last 66666,
    // next is 99999; if last were 99999, next would be 133332.
    if (next <= last) next = last + interval;
    const auto due = epoch + next;
    // Decided before the wait: if the frame is not due within the timeout, the call waits the
    // whole timeout and then returns Timeout.
    const bool inTime = due <= mClock->now() + timeout;
    {
        std::unique_lock lock(mMutex);
        // The wait runs on the source's Clock, so a test clock controls the pacing; stopStreaming,
        // close and interrupt end it early.
        mClock->waitUntil(lock, mWake, inTime ? due : mClock->now() + timeout, [this] { return !mStreaming; });
        if (!mStreaming) {
            result.errorText = mInterrupted ? "interrupted" : "the test pattern is not streaming";
            return result;
        }
    }
    if (!inTime) {
        result.status = SourceFrame::Status::Timeout;
        return result;
    }
    auto bytes = mPool.acquire(format.imageBytes());
    // Drawn from the copies taken before the wait, so settings changed meanwhile apply from the
    // next frame on.
    if (!renderFrame(format, settings, next, bytes->data(), bytes->size())) {
        result.errorText = "the test pattern cannot draw this format";
        return result;
    }
    {
        std::lock_guard lock(mMutex);
        mLastFrameTime = next;
    }
    result.status = SourceFrame::Status::Ok;
    result.bytes = std::move(bytes);
    // The timestamp is the time since the epoch, not the clock's own time.
    result.timestamp = next;
    return result;
}

std::vector<SourceControl> TestPatternSource::controls() const {
    const TestPatternSettings s = settings();
    // A default TestPatternSettings supplies each control's default value.
    const TestPatternSettings d;
    using Type = SourceControl::Type;
    return {
        {"noise", "Noise", Type::Boolean, 0, 1, 1, d.noise, s.noise, {}, false},
        {"movingObject", "Moving object", Type::Boolean, 0, 1, 1, d.movingObject, s.movingObject, {}, false},
        {"counter", "Counter", Type::Boolean, 0, 1, 1, d.counter, s.counter, {}, false},
        {"needleSpeed",
         "Needle speed (degrees per second)",
         Type::Integer,
         0,
         360,
         1,
         d.needleDegreesPerSecond,
         s.needleDegreesPerSecond,
         {},
         false},
    };
}

bool TestPatternSource::setControl(const std::string& id, int64_t value) {
    TestPatternSettings next = settings();
    // The boolean controls take only 0 or 1; an unknown id or an out-of-range value returns false
    // and changes nothing.
    const bool flag = value == 0 || value == 1;
    if (id == "noise" && flag)
        next.noise = value != 0;
    else if (id == "movingObject" && flag)
        next.movingObject = value != 0;
    else if (id == "counter" && flag)
        next.counter = value != 0;
    else if (id == "needleSpeed" && value >= 0 && value <= 360)
        next.needleDegreesPerSecond = int(value);
    else
        return false;
    setSettings(next);
    return true;
}

TestPatternSettings TestPatternSource::settings() const {
    std::lock_guard lock(mMutex);
    return mSettings;
}

void TestPatternSource::setSettings(const TestPatternSettings& settings) {
    {
        std::lock_guard lock(mMutex);
        mSettings = settings;
    }
    // Also stores the settings for the slot, so a new source for the same slot starts with them.
    if (mSlot >= 0) {
        auto& s = sceneStore();
        std::lock_guard lock(s.mutex);
        s.settings[mSlot] = settings;
    }
}

TestPatternLayout TestPatternSource::layout(int width, int height) {
    TestPatternLayout l;
    // s is the scale against a width of 160, at least 1. At 320 by 240, s is 2 and font cells are
    // 4 pixels: the dial is centred at (100, 135) with radius 90, and the counter is 76 by 36 at
    // left 236, top 8.
    const int s = std::max(1, width / 160);
    const int f = 2 * s;
    l.dialCentreX = width * 5 / 16;
    l.dialCentreY = height * 9 / 16;
    l.dialRadius = height * 3 / 8;
    // The box is 19 cells wide, 3 digits of 5 plus 2 gaps plus a margin each side, and 9 cells
    // high, 7 plus a margin above and below.
    l.counterWidth = 19 * f;
    l.counterHeight = 9 * f;
    l.counterLeft = width - l.counterWidth - 4 * s;
    l.counterTop = 4 * s;
    l.digitLeft = l.counterLeft + f;
    l.digitTop = l.counterTop + f;
    l.digitWidth = 5 * f;
    l.digitHeight = 7 * f;
    l.digitPitch = 6 * f;
    l.objectRadius = height / 10;
    return l;
}

int TestPatternSource::counterValue(std::chrono::microseconds t) {
    // Whole seconds since the epoch, wrapping at 1000; negative times show 0.
    const int64_t seconds = t.count() >= 0 ? t.count() / 1'000'000 : 0;
    return int(seconds % 1000);
}

bool TestPatternSource::renderFrame(const SourceFormat& format, const TestPatternSettings& settings,
                                    std::chrono::microseconds t, uint8_t* dst, std::size_t capacity) {
    if (dst == nullptr || !offered(format.width, format.height)) return false;
    if (format.bitsPerPixel != 8 && format.bitsPerPixel != 24) return false;
    if (capacity < format.imageBytes()) return false;

    const int w = format.width, h = format.height;
    // Each thread has its own scratch, and it keeps its capacity from frame to frame.
    thread_local std::vector<uint8_t> scratch;
    Canvas canvas{w, h, nullptr, 0};
    if (format.bitsPerPixel == 24) {
        // Drawn where the frame goes: bottom row first, rows padded with zeros
        // to a multiple of 4 bytes.
        const std::size_t rowBytes = std::size_t(format.rowBytes());
        const std::size_t used = std::size_t(w) * 3;
        if (rowBytes > used)
            for (int y = 0; y < h; ++y) std::memset(dst + std::size_t(y) * rowBytes + used, 0, rowBytes - used);
        // top points at the last row in memory and the stride is negative, so y = 0 is the
        // picture's top row.
        canvas = {w, h, dst + std::size_t(h - 1) * rowBytes, -std::ptrdiff_t(rowBytes)};
    } else {
        // Drawn in colour first; each pixel then becomes its grey level.
        scratch.resize(std::size_t(w) * std::size_t(h) * 3);
        canvas = {w, h, scratch.data(), std::ptrdiff_t(w) * 3};
    }
    const TestPatternLayout l = layout(w, h);

    drawBackground(canvas);
    // The needle angle in degrees is the speed times the seconds since the epoch.
    drawDial(canvas, l, double(settings.needleDegreesPerSecond) * double(t.count()) / 1e6);
    if (settings.movingObject) drawObject(canvas, l, t);
    if (settings.counter) drawCounter(canvas, l, counterValue(t));

    // The counter box stays free of noise so every digit is drawn with the same
    // bytes each time it shows.
    if (settings.noise) {
        // Folds the 64-bit time into a 32-bit seed, so the noise changes from frame to frame.
        const auto frame = uint32_t(uint64_t(t.count()) ^ (uint64_t(t.count()) >> 32));
        for (int y = 0; y < h; ++y) {
            const bool rowInBox = settings.counter && y >= l.counterTop && y < l.counterTop + l.counterHeight;
            for (int x = 0; x < w; ++x) {
                if (rowInBox && x >= l.counterLeft && x < l.counterLeft + l.counterWidth) continue;
                // Adds noise from -3 to 3 to each channel, clamped to 0..255.
                const int n = int(hash3(uint32_t(x), uint32_t(y), frame) % 7u) - 3;
                uint8_t* p = canvas.at(x, y);
                for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::clamp(int(p[k]) + n, 0, 255));
            }
        }
    }
    if (format.bitsPerPixel == 24) return true;
    // bgrToDib writes the 8-bit frame into dst from the colour scratch, and its result is this
    // call's result.
    return bgrToDib(scratch.data(), scratch.size(), std::size_t(w) * 3, w, h, 8, dst, capacity);
}

} // namespace tyrCamControls::sources
