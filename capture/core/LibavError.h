#pragma once
// The text of a libav* error code, for messages.
#include <string>

namespace tyrCamControls::core {

std::string libavErrorText(int code);

} // namespace tyrCamControls::core
