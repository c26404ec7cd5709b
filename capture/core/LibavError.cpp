/*
 * Turns a libav error code into its message with av_strerror, which fills a zero-initialised stack
 * buffer that is then copied into the returned string.
 */
#include "capture/core/LibavError.h"

#include <array>

extern "C" {
#include <libavutil/error.h>
}

namespace tyrCamControls::core {

std::string libavErrorText(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

} // namespace tyrCamControls::core
