/*
 * Supports the tyr commands with reporting on stderr, waiting, opening sources, formats and frame
 * conversion. A wait runs a nested Qt event loop that polls a condition, so camera signals and
 * timers keep being delivered while a command blocks; openSource uses this to wait for the Opened
 * report. Frame conversion turns bottom-up 8-bit or 24-bit images into top-down grey rows.
 */
#include "tools/tyr/ToolSupport.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>

#include <tyr/ctyrImage.h>

namespace tyr::tool {

using tyrCamControls::Camera;

void message(const std::string& line) {
    std::fprintf(stderr, "tyr: %s\n", line.c_str());
    std::fflush(stderr);
}

int failure(const std::string& line) {
    message(line);
    return kFailed;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // A condition that already holds returns at once without running a loop.
    if (done()) return true;
    const auto end = std::chrono::steady_clock::now() + limit;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    bool met = false;
    // The condition is polled every 10 ms, so a result can lag by up to one tick. met keeps the
    // last check, so a timeout returns false.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        met = done();
        if (met || std::chrono::steady_clock::now() >= end) loop.quit();
    });
    poll.start();
    loop.exec();
    return met;
}

std::unique_ptr<Camera> openSource(const std::string& source, std::string& error) {
    auto camera = std::make_unique<Camera>(source);
    std::optional<bool> opened;
    // Connected before open(), so an Opened report delivered at any point after the call is
    // caught.
    tyr::Connection connection = camera->Opened.connect([&](bool& ok) { opened = ok; });
    if (!camera->open()) {
        error = "cannot open " + source;
        return nullptr;
    }
    // A network camera may take a while to answer; the source gives up by itself.
    if (!waitUntil([&] { return opened.has_value(); }, std::chrono::seconds(60))) {
        error = source + " did not open within 60 s";
        return nullptr;
    }
    if (!*opened) {
        const std::string why = camera->errorText();
        error = why.empty() ? "cannot open " + source : why;
        return nullptr;
    }
    return camera;
}

bool parseFormat(const QString& text, int32_t& width, int32_t& height, int32_t& bits) {
    // Width and height take 1 to 5 digits each. The bit depth, if given, must be 8 or 24; for
    // example, " 640X480 " matches with bits 0.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})x(\\d{1,5})(?:x(8|24))?$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed().toLower());
    if (!m.hasMatch()) return false;
    width = m.captured(1).toInt();
    height = m.captured(2).toInt();
    bits = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    // A size such as 0x480 matches the pattern but is turned down here.
    return width > 0 && height > 0;
}

std::string formatText(int32_t width, int32_t height, int32_t bits) {
    return std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bits);
}

bool applyFormat(Camera& camera, const QString& text, const std::string& source, std::string& error) {
    int32_t width = 0, height = 0, bits = 0;
    if (!parseFormat(text, width, height, bits)) {
        error = "not a format: " + text.toStdString() + " (WIDTHxHEIGHTxBITS, e.g. 640x480x24)";
        return false;
    }
    // Without a depth, the camera's current depth is kept.
    if (bits == 0) bits = camera.format().bitsPerPixel;
    if (camera.setFormat(width, height, bits)) return true;
    std::string offered;
    for (const auto& f : camera.formats()) {
        const std::string one = formatText(f.width, f.height, f.bitsPerPixel);
        // Each size and depth is listed once, even when several formats share it.
        if (offered.find(one) == std::string::npos) offered += (offered.empty() ? "" : ", ") + one;
    }
    error = source + " does not offer " + formatText(width, height, bits) +
            (offered.empty() ? std::string() : " (it offers " + offered + ")");
    return false;
}

uint32_t intervalOfRate(double framesPerSecond) {
    // Rates of 0 or below, NaN, or above a million per second give 0.
    if (!(framesPerSecond > 0) || framesPerSecond > 1e6) return 0;
    // Rounds to the nearest microsecond, with at least 1. For example, 30 fps gives 33333 and 7
    // fps gives 142857.
    return uint32_t(std::max(1.0, 1e6 / framesPerSecond + 0.5));
}

std::vector<uint8_t> greyPixels(const tyrCamControls::Frame& frame) {
    const auto& f = frame.format();
    const auto bytes = frame.bytes();
    std::vector<uint8_t> grey;
    // A frame with no size, or with fewer bytes than imageBytes(), gives an empty result.
    if (f.width <= 0 || f.height <= 0 || bytes.size() < f.imageBytes()) return grey;
    const std::size_t width = std::size_t(f.width), height = std::size_t(f.height);
    grey.resize(width * height);
    if (f.bitsPerPixel == 8) {
        // Each colour-table entry's luminance; a grey table maps to itself.
        uint8_t level[256];
        for (int i = 0; i < 256; ++i) {
            const std::size_t at = std::size_t(i) * 4;
            level[i] =
                at + 2 < f.palette.size()
                    ? uint8_t((299 * f.palette[at + 2] + 587 * f.palette[at + 1] + 114 * f.palette[at] + 500) / 1000)
                    : uint8_t(i);
        }
        const std::size_t stride = std::size_t(f.rowBytes());
        for (std::size_t y = 0; y < height; ++y) {
            // Rows are stored bottom-up, rowBytes() apart, so output row y reads source row height
            // - 1 - y.
            const uint8_t* src = bytes.data() + (height - 1 - y) * stride;
            uint8_t* dst = grey.data() + y * width;
            for (std::size_t x = 0; x < width; ++x) dst[x] = level[src[x]];
        }
        return grey;
    }
    tyrImaging::ctyrImage image;
    // Any depth other than 8 or 24, or a failed conversion, gives an empty result.
    if (f.bitsPerPixel != 24 ||
        !image.LoadFromBufferTo256Colors(bytes, f.height, f.width, tyrImaging::tyrImgConvertGrayLuminance)) {
        grey.clear();
        return grey;
    }
    for (int32_t y = 0; y < f.height; ++y) {
        const auto row = image.ImageRow(f.height - y); // 1 is the bottom row
        std::copy_n(row.begin(), width, grey.begin() + std::ptrdiff_t(std::size_t(y) * width));
    }
    return grey;
}

} // namespace tyr::tool
