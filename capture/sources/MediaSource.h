#pragma once
// Opens a name as the source a user means by it: a stream URL, a folder or
// pattern of pictures, or a video file.
#include <memory>
#include <string>

#include "capture/core/Source.h"

namespace tyrCamControls {

// rtsp, rtsps, http and https URLs become a StreamSource; an existing folder,
// or a name with a printf-style %d number or glob characters, a
// FolderSource; an existing file a FileSource. Anything else gives null and
// says why in `error` ("no such file: NAME"). The source is not yet open.
std::unique_ptr<Source> createMediaSource(const std::string& name, std::string& error);

} // namespace tyrCamControls
