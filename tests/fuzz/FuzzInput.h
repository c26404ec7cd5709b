#pragma once
// Reads typed values off the front of a fuzzer's byte string. Every read
// succeeds: past the end it yields zeros, so one input always drives one
// well-defined sequence of calls and a saved crash input replays exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tyrfuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : mData(data), mSize(size) {}

    bool empty() const noexcept { return mPos >= mSize; }
    std::size_t remaining() const noexcept { return mPos < mSize ? mSize - mPos : 0; }

    uint8_t byte() noexcept { return mPos < mSize ? mData[mPos++] : 0; }
    bool flag() noexcept { return byte() & 1; }

    template <class T>
    T raw() noexcept {
        T v{};
        uint8_t buf[sizeof(T)] = {};
        for (auto& b : buf) b = byte();
        std::memcpy(&v, buf, sizeof v);
        return v;
    }
    int32_t int32() noexcept { return raw<int32_t>(); }
    double float64() noexcept { return raw<double>(); }

    // A value in lo..hi (inclusive) from one or two bytes.
    int32_t inRange(int32_t lo, int32_t hi) noexcept {
        const uint32_t span = static_cast<uint32_t>(int64_t(hi) - lo + 1);
        const uint32_t v = span > 256 ? raw<uint16_t>() : byte();
        return static_cast<int32_t>(int64_t(lo) + v % span);
    }

    // A coordinate: usually near the image (where the interesting edges are),
    // sometimes any 32-bit value.
    int32_t coordinate(int32_t extent) noexcept {
        switch (byte() % 4) {
        case 0: return int32();
        case 1: return inRange(-2, 2);
        case 2: return extent + inRange(-2, 2);
        default: return inRange(-3, extent + 3 > 0 ? extent + 3 : 3);
        }
    }

    // Up to n bytes (fewer near the end of the input).
    std::vector<uint8_t> bytes(std::size_t n) {
        const std::size_t take = n < remaining() ? n : remaining();
        std::vector<uint8_t> out(mData + mPos, mData + mPos + take);
        mPos += take;
        return out;
    }

private:
    const uint8_t* mData;
    std::size_t mSize;
    std::size_t mPos = 0;
};

} // namespace tyrfuzz
