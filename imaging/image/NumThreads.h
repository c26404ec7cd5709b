#pragma once
// How many threads the image operations may use. Operations on large images
// (FindImage, Convolution, ConvertTo256Colors, CompareImageByPixelAndReturnMSE,
// Histogram, ThresholdImage, HistogramSegmentation, from 1280x720 pixels on)
// split their rows over the library's worker threads (oneTBB);
// smaller images stay on the calling thread. Every result is byte for byte the one a
// single thread gives.
#include <cstdint>

#include <tyr/Export.h>

namespace tyrImaging {

/// Limits the threads the image operations may use, as cv::setNumThreads
/// does for OpenCV: a count from 1 up (1 keeps every operation on the calling
/// thread), 0 for one thread as well, any negative count for the default (the
/// processors this process may run on). Takes effect from the next operation;
/// operations already running finish with the threads they started with.
/// May be called from any thread.
TYR_EXPORT void SetNumThreads(int32_t threads);

/// The most threads an image operation uses now: the count SetNumThreads
/// set, or the processors this process may run on (at least 1).
TYR_EXPORT int32_t NumThreads();

} // namespace tyrImaging
