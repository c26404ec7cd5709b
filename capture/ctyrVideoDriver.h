#pragma once
#include <cstdint>
#include <string>

namespace tyrCamControls {

namespace service {
class CaptureWindow;
}
class tyrCamora;

/// Description of the connected video driver. Filled when the control opens the
/// device; hosts may read and overwrite the fields freely.
class ctyrVideoDriver {
public:
    /// Returns a string describing the driver.
    std::string DriverName;
    /// Returns a string describing the driver version.
    std::string DriverVersion;
    /// Returns the ID of the driver.
    int32_t DeviceIndex = 0;

    /// Video for Windows property. (ignore)
    bool HasOverlay = false;
    bool HasDlgVideoSource = false;      ///< Whether the driver has a source (adjustments) dialog.
    bool HasDlgVideoFormat = false;      ///< Whether the driver has a format (size and quality) dialog.
    bool HasDlgVideoDisplay = false;     ///< Whether the driver has a display dialog.
    bool CaptureInitialized = false;     ///< Whether the driver was connected and ready to capture.
    bool DriverSuppliesPalettes = false; ///< Whether the driver supplies palettes of its own.

private:
    friend class tyrCamora;

    /// Fills the record from the capture window's driver. The capability fields
    /// are taken from a zeroed structure even when the service refuses, so a
    /// failed read leaves them false rather than stale.
    void ReadDriverInfo(service::CaptureWindow* hWnd, bool& bOk);
    static std::string ReadDriverName(service::CaptureWindow* hWnd, bool& bOk);
    static std::string ReadDriverVersion(service::CaptureWindow* hWnd, bool& bOk);
};

} // namespace tyrCamControls
