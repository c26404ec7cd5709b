#pragma once
// What a probe of a V4L2 device tells: where it is and what it calls itself.
#include <cstdint>
#include <string>

namespace tyrCamControls::sources {

struct V4l2DeviceInfo {
    std::string path;     // /dev/videoN
    std::string byIdPath; // the /dev/v4l/by-id link to it; empty when none links to it
    std::string card;     // VIDIOC_QUERYCAP card
    std::string driver;   // VIDIOC_QUERYCAP driver
    uint32_t version = 0; // KERNEL_VERSION-style driver version

    std::string name() const;        // at most 79 characters
    std::string versionText() const; // at most 39 characters
    // The name that opens this device again: the by-id link, else the path.
    std::string uri() const { return byIdPath.empty() ? path : byIdPath; }
};

} // namespace tyrCamControls::sources
