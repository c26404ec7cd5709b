#pragma once
#include <cstdint>
#include <string>

#include <tyr/Export.h>

namespace tyrCamControls {

/// Description of the connected video driver. Filled when the control opens the
/// device; hosts may read and overwrite the fields freely.
class TYR_EXPORT ctyrVideoDriver {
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
};

} // namespace tyrCamControls
