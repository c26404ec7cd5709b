// libFuzzer entry for the video_file target; the work is in FuzzTargets.cpp.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) { return tyrfuzz::videoFile(data, size); }
