#pragma once
// What the commands of `tyr` share: messages, waiting on the event loop,
// opening a source, choosing a format and turning frames into images.
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tyr/Camera.h>
#include <tyr/Frame.h>

namespace tyr::tool {

/// Exit statuses: everything done, a failure, a command line that makes no sense.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

/// Writes "tyr: <line>" to stderr.
void message(const std::string& line);
/// message(line), then kFailed.
int failure(const std::string& line);

/// Runs the event loop until `done` holds or `limit` has passed; false on time-out.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

/// A camera of `source` that has opened, or null with the reason in `error`.
std::unique_ptr<tyrCamControls::Camera> openSource(const std::string& source, std::string& error);

/// Parses "WxHxBITS" (BITS 8 or 24; "WxH" keeps the device's depth).
bool parseFormat(const QString& text, int32_t& width, int32_t& height, int32_t& bits);
/// Sets the format `text` names on the open camera; false with the reason
/// (and what is offered) in `error`.
bool applyFormat(tyrCamControls::Camera& camera, const QString& text, const std::string& source, std::string& error);
/// "640x480x24".
std::string formatText(int32_t width, int32_t height, int32_t bits);
/// Frames per second as a frame interval in microseconds; 0 for a bad rate.
uint32_t intervalOfRate(double framesPerSecond);

/// The frame's pixels as grey levels, top row first, width bytes a row.
std::vector<uint8_t> greyPixels(const tyrCamControls::Frame& frame);

} // namespace tyr::tool
