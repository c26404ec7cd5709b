/*
 * Picks the kind of source to build for a user-given name: stream URLs first, then what the file
 * system holds, then picture patterns, and finally a reason for refusing the name.
 */
#include "capture/sources/MediaSource.h"

#include <filesystem>
#include <system_error>

#include "capture/sources/FileSource.h"
#include "capture/sources/FolderSource.h"
#include "capture/sources/StreamSource.h"

namespace tyrCamControls {

std::unique_ptr<Source> createMediaSource(const std::string& name, std::string& error) {
    namespace fs = std::filesystem;
    error.clear();
    if (name.empty()) {
        error = "no source named";
        return nullptr;
    }
    if (StreamSource::isStreamUrl(name)) return std::make_unique<StreamSource>(name);
    // The error code keeps fs::status from throwing; a name that cannot be examined matches
    // neither a folder nor a file and falls through to the pattern and URL tests.
    std::error_code ec;
    const fs::file_status status = fs::status(name, ec);
    if (fs::is_directory(status)) return std::make_unique<FolderSource>(name);
    if (fs::exists(status)) return std::make_unique<FileSource>(name);
    if (FolderSource::isPattern(name)) return std::make_unique<FolderSource>(name);
    if (name.find("://") != std::string::npos) {
        error = "not a stream this toolkit opens (rtsp, rtsps, http, https): " + name;
        return nullptr;
    }
    error = "no such file: " + name;
    return nullptr;
}

} // namespace tyrCamControls
