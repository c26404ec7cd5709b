#include <tyr/ctyrVideoDriver.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "capture/ServiceRecords.h"
#include "capture/service/CaptureWindow.h"

namespace tyrCamControls {

namespace {

// The service writes a terminated 8-bit text into a buffer of blanks. The text
// ends at the first terminator, so nothing of a name that fills the buffer is
// lost and nothing after the terminator (blanks or zeros) leaks into it.
std::string TextFromBuffer(const std::vector<char>& buffer) {
    auto end = std::find(buffer.begin(), buffer.end(), '\0');
    std::string text(buffer.begin(), end);
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

template <class Request>
std::string ReadDriverText(service::CaptureWindow* hWnd, std::size_t length, Request request, bool& bOk) {
    bOk = false;
    std::vector<char> buffer(length, ' ');
    if (hWnd) bOk = (hWnd->*request)(buffer);
    return TextFromBuffer(buffer);
}

} // namespace

static std::string ReadDriverName(service::CaptureWindow* hWnd, bool& bOk) {
    return ReadDriverText(hWnd, 80, &service::CaptureWindow::DriverGetName, bOk);
}

static std::string ReadDriverVersion(service::CaptureWindow* hWnd, bool& bOk) {
    return ReadDriverText(hWnd, 40, &service::CaptureWindow::DriverGetVersion, bOk);
}

void ReadDriverInfo(ctyrVideoDriver& driver, service::CaptureWindow* hWnd, bool& bOk) {
    bool versionOk = false, nameOk = false, capsOk = false;
    driver.DriverVersion = ReadDriverVersion(hWnd, versionOk);
    driver.DriverName = ReadDriverName(hWnd, nameOk);

    service::CAPDRIVERCAPS caps;
    std::memset(&caps, 0, sizeof caps);
    if (hWnd) capsOk = hWnd->DriverGetCaps(caps, sizeof caps);
    driver.DeviceIndex = static_cast<int32_t>(caps.wDeviceIndex);
    driver.HasOverlay = caps.fHasOverlay != 0;
    driver.HasDlgVideoSource = caps.fHasDlgVideoSource != 0;
    driver.HasDlgVideoFormat = caps.fHasDlgVideoFormat != 0;
    driver.HasDlgVideoDisplay = caps.fHasDlgVideoDisplay != 0;
    driver.CaptureInitialized = caps.fCaptureInitialized != 0;
    driver.DriverSuppliesPalettes = caps.fDriverSuppliesPalettes != 0;

    bOk = versionOk && nameOk && capsOk;
}

} // namespace tyrCamControls
