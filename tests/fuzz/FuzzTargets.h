#pragma once
// Entry points shared by the libFuzzer programs and the replay test, so a
// saved crash input goes through exactly the calls that crashed.
#include <cstddef>
#include <cstdint>

namespace tyrfuzz {

// The bytes are a bitmap file's contents, read with ReadFromBmpFile.
int bmpFile(const uint8_t* data, std::size_t size);
// The bytes choose two images loaded with IntializeFromRawData (arrays,
// bounds, sizes, depths, palettes) and a sequence of operations on them.
int rawImage(const uint8_t* data, std::size_t size);
// The bytes choose a small image and region profiles with any coordinates.
int sampling(const uint8_t* data, std::size_t size);
// The bytes are a video file's contents, played by the file source: every
// frame read, then a seek and one more frame.
int videoFile(const uint8_t* data, std::size_t size);

// The bytes are a region file's contents, read with RegionFile::read.
int regionFile(const uint8_t* data, std::size_t size);

// A broken promise of the library (a result that contradicts another) stops
// the program so that the fuzzer keeps the input.
[[noreturn]] void violated(const char* what);

} // namespace tyrfuzz
