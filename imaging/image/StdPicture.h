#pragma once
// A picture object: a bitmap of the image in the screen's format, with the
// logical palette of images up to 8 bits. It owns its pixels; copies share
// them until one is changed, and every picture made from an image is a new
// bitmap of its own.
#include <QImage>
#include <QPixmap>
#include <cstdint>
#include <vector>

#include <tyr/Export.h>

namespace tyrImaging {

class ctyrImage;

/// A picture object: a bitmap of an image with its palette, made by
/// ctyrImage::Picture, that hosts can show in any widget.
class TYR_EXPORT StdPicture {
public:
    /// Picture types as hosts know them.
    static constexpr int16_t PICTYPE_NONE = 0;
    static constexpr int16_t PICTYPE_BITMAP = 1; ///< The picture holds a bitmap.

    /// An empty picture (no bitmap).
    StdPicture() = default;

    /// PICTYPE_BITMAP, or PICTYPE_NONE for an empty picture.
    int16_t type() const noexcept { return mImage.isNull() ? PICTYPE_NONE : PICTYPE_BITMAP; }
    /// Whether the picture is empty.
    bool isNull() const noexcept { return mImage.isNull(); }
    /// Width in pixels (0 when empty).
    int width() const noexcept { return mImage.width(); }
    /// Height in pixels (0 when empty).
    int height() const noexcept { return mImage.height(); }
    /// The bitmap, top row first (Format_RGB32).
    const QImage& image() const noexcept { return mImage; }
    /// The bitmap for widgets that show pixmaps (needs a running GUI application).
    QPixmap toPixmap() const { return QPixmap::fromImage(mImage); }
    /// The logical palette: 2, 16 or 256 entries for 1-, 4- and 8-bit images, none otherwise.
    const std::vector<QRgb>& palette() const noexcept { return mPalette; }

private:
    friend class ctyrImage;
    QImage mImage;
    std::vector<QRgb> mPalette;
};

} // namespace tyrImaging
