#pragma once
// Splitting an operation's rows over the library's worker threads (oneTBB,
// in an arena of its own so that a host's TBB work and OpenCV's keep their
// own limits). Every split kernel gives the bytes of one thread: parts
// cover disjoint rows, and what they produce is combined in part order.
// Library-internal: not part of the API.
#include <cstdint>
#include <functional>

namespace tyrImaging::kernels {

// The image size from which operations split over the threads: below it
// the cost of waking them and of the parts' own start (a few microseconds
// each) is a large share of most operations.
constexpr int64_t kSplitFrom = 1280 * 720;

// Enough parts that a thread held up by other work on the machine leaves
// most of the call to the others, few enough that each part's start and
// its edge rows stay a small share.
constexpr int32_t kPartsPerThread = 4;

// How many parts an operation over `rows` rows of a `pixels`-pixel image is
// split into: 1 (the calling thread alone) below `splitFrom` pixels, when
// one thread is allowed, or when the portable paths are forced; otherwise
// up to `partsPerThread` parts per thread, so that a thread slowed by other
// work on the machine leaves its share to the others, with at least
// `minRows` rows each; a whole number of parts per thread where there are
// more parts than threads.
int32_t partsFor(int64_t pixels, int32_t rows, int32_t minRows = 1, int64_t splitFrom = kSplitFrom,
                 int32_t partsPerThread = kPartsPerThread) noexcept;

// Runs body(part) for every part 0 .. parts - 1, on the library's threads
// and the calling one, in any order, and returns when all are done.
void runParts(int32_t parts, const std::function<void(int32_t)>& body);

// The first row of part `part` of `parts` over `rows` rows; part == parts
// gives rows.
inline int32_t partStart(int32_t part, int32_t parts, int32_t rows) noexcept {
    return static_cast<int32_t>(int64_t(rows) * part / parts);
}

// Splits every operation into as many parts as its rows allow (up to the
// usual parts per thread), whatever its size (true), or as usual (false);
// returns the previous setting. Tests use it to take the split paths on
// small odd pictures.
bool splitAlways(bool on) noexcept;

} // namespace tyrImaging::kernels
