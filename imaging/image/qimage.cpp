/*
 * Converts ctyrImage pixel data to and from Qt's QImage. ToQImage chooses a QImage format from the
 * bit depth, attaches the palette for depths up to 8, and rewrites each row into the QImage.
 * LoadFromQImage passes the QImage's bytes and row stride to LoadFromBuffer as top-down rows,
 * converting formats it does not handle directly to 24-bit BGR first.
 */
#include <cstring>
#include <vector>

#include <tyr/ctyrImage.h>

namespace tyrImaging {

namespace {

// A colour table in the stored layout (blue, green, red, reserved) as QImage's.
QList<QRgb> qtColorTable(std::span<const uint8_t> table) {
    QList<QRgb> colors;
    colors.reserve(qsizetype(table.size() / 4));
    // A trailing partial entry is dropped, so a 10-byte table yields 2 colours; qRgb makes every
    // colour opaque.
    for (std::size_t i = 0; i + 3 < table.size(); i += 4) colors.append(qRgb(table[i + 2], table[i + 1], table[i]));
    return colors;
}

} // namespace

QImage ctyrImage::ToQImage() const {
    if (!HasImageData()) return QImage();
    const int w = mImageWidth;
    const int h = mImageHeight;
    QImage::Format format;
    // Depths not listed here, including 32, fall to RGB32.
    switch (mBitsPerPixel) {
    case 1: format = QImage::Format_Mono; break;
    case 4:
    case 8: format = QImage::Format_Indexed8; break;
    case 16: format = QImage::Format_RGB555; break;
    case 24: format = QImage::Format_BGR888; break;
    default: format = QImage::Format_RGB32; break;
    }
    QImage out(w, h, format);
    if (out.isNull()) return out; // too large for QImage
    if (mBitsPerPixel <= 8) out.setColorTable(qtColorTable(PaletteBytes()));
    // Our rows run bottom-up and QImage's top-down, so every row moves.
    const std::size_t used = std::size_t((int64_t(w) * mBitsPerPixel + 7) / 8);
    for (int qy = 0; qy < h; ++qy) {
        const uint8_t* in = ImageRow(h - qy).data();
        uint8_t* line = out.scanLine(qy);
        switch (mBitsPerPixel) {
        case 4:
            // Each source byte holds two indices, high nibble first, and each becomes one Indexed8
            // byte; byte 0xAB gives 0x0A at x=0 and 0x0B at x=1.
            for (int x = 0; x < w; ++x) line[x] = (x % 2) ? in[x / 2] & 0x0F : in[x / 2] >> 4;
            break;
        case 32: {
            // QImage wants the fourth byte of RGB32 at 0xFF; ours is unused.
            auto* px = reinterpret_cast<QRgb*>(line);
            for (int x = 0; x < w; ++x, in += 4) px[x] = qRgb(in[2], in[1], in[0]);
            break;
        }
        // Only the packed pixel bytes are copied, not the padding; a 10-pixel row at 1 bit copies
        // (10 + 7) / 8 = 2 bytes.
        default: std::memcpy(line, in, used); break;
        }
    }
    return out;
}

bool ctyrImage::LoadFromQImage(const QImage& image) {
    if (image.isNull()) {
        LastErrorString = "The QImage holds no picture.";
        return false;
    }
    const auto bits = [](const QImage& i) {
        return std::span<const uint8_t>(i.constBits(), static_cast<std::size_t>(i.sizeInBytes()));
    };
    switch (image.format()) {
    case QImage::Format_Indexed8: {
        // 256 entries of 4 bytes each, in blue, green, red, reserved order.
        std::vector<uint8_t> table(1024, 0); // indices past the QImage's table are black
        const QList<QRgb> colors = image.colorTable();
        for (qsizetype i = 0; i < colors.size() && i < 256; ++i) {
            table[std::size_t(4 * i)] = static_cast<uint8_t>(qBlue(colors[i]));
            table[std::size_t(4 * i + 1)] = static_cast<uint8_t>(qGreen(colors[i]));
            table[std::size_t(4 * i + 2)] = static_cast<uint8_t>(qRed(colors[i]));
        }
        // bytesPerLine is passed as the stride because QImage rows can carry padding past the
        // pixel data.
        return LoadFromBuffer(bits(image), image.height(), image.width(), 8, table,
                              static_cast<int32_t>(image.bytesPerLine()), RowOrder::TopDown);
    }
    case QImage::Format_Grayscale8:
        return LoadFromBuffer(bits(image), image.height(), image.width(), 8, {},
                              static_cast<int32_t>(image.bytesPerLine()), RowOrder::TopDown);
    case QImage::Format_BGR888:
        return LoadFromBuffer(bits(image), image.height(), image.width(), 24, {},
                              static_cast<int32_t>(image.bytesPerLine()), RowOrder::TopDown);
    default: {
        // Every other format, including Mono and RGB32, becomes 24-bit BGR, which drops any alpha
        // and palette.
        const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
        return LoadFromBuffer(bits(bgr), bgr.height(), bgr.width(), 24, {}, static_cast<int32_t>(bgr.bytesPerLine()),
                              RowOrder::TopDown);
    }
    }
}

} // namespace tyrImaging
