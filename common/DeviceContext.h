#pragma once
// Device-context handles: 32-bit numbers that name a draw target (a QImage, a
// widget's backing image or any other paint device), so that members taking
// an hDC can find where to draw. A handle lives as long as the DeviceContext
// object that registered it; a handle that names nothing is simply not found.
#include <cstdint>
#include <functional>
#include <optional>

#include <tyr/Export.h>

class QPaintDevice;

namespace tyr {

/// Where a device-context handle draws.
struct TYR_EXPORT DrawTarget {
    /// The paint device drawn into.
    QPaintDevice* device = nullptr;
    /// Asked just before drawing, so a target that follows a window's size can
    /// bring itself up to date first.
    std::function<void()> prepare;
    /// Told the rectangle (x, y, width, height) after something was drawn into
    /// the device, so a window that shows it can update itself.
    std::function<void(int, int, int, int)> drawn;
};

/// Owns one device-context handle for a paint device: the handle names the
/// device while this object lives. Hosts use it to let ctyrImage::DisplayImage
/// draw into a QImage or widget of theirs.
class TYR_EXPORT DeviceContext {
public:
    /// Registers `device` (which must outlive this object) under a new handle.
    explicit DeviceContext(QPaintDevice* device, std::function<void(int, int, int, int)> drawn = {},
                           std::function<void()> prepare = {});
    ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    /// The handle, to pass wherever an hDC is asked for.
    int32_t hDC() const noexcept { return mHandle; }

    /// The target registered under hDC, if any.
    static std::optional<DrawTarget> find(int32_t hDC);

private:
    int32_t mHandle;
};

} // namespace tyr
