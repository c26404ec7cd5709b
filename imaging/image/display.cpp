// Showing the image: drawing it into a device context and making a picture
// object of it. The stored rows are wrapped as they are wherever a QImage
// format matches the layout; only 4-bit rows, which no QImage format holds,
// are unpacked.
#include <QPainter>
#include <QTransform>
#include <vector>

#include <tyr/DeviceContext.h>
#include <tyr/StdPicture.h>
#include <tyr/ctyrImage.h>

namespace tyrImaging {

namespace {

// The stored rows seen as a QImage, first stored (bottom) row as image row 0.
struct DibRows {
    QImage image;
    std::vector<uchar> unpacked; // 4-bit rows widened to one byte per pixel

    DibRows() = default;
    DibRows(const DibRows&) = delete;
    DibRows& operator=(const DibRows&) = delete;
};

void wrapRows(DibRows& out, const uint8_t* data, int32_t width, int32_t height, int32_t bitsPerPixel, int32_t rowLength,
              const tyr::RGBQUAD* table, int entries) {
    QList<QRgb> colors;
    for (int i = 0; i < entries; ++i) colors.append(qRgb(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue));

    switch (bitsPerPixel) {
    case 1: out.image = QImage(data, width, height, rowLength, QImage::Format_Mono); break;
    case 4: {
        const qsizetype stride = qsizetype(tyr::dibRowBytes(width, 8));
        out.unpacked.assign(size_t(stride) * size_t(height), 0);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* src = data + qsizetype(y) * rowLength;
            uchar* dst = out.unpacked.data() + qsizetype(y) * stride;
            for (int32_t x = 0; x < width; ++x) dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
        }
        out.image = QImage(out.unpacked.data(), width, height, stride, QImage::Format_Indexed8);
        break;
    }
    case 8: out.image = QImage(data, width, height, rowLength, QImage::Format_Indexed8); break;
    case 16: out.image = QImage(data, width, height, rowLength, QImage::Format_RGB555); break;
    case 24: out.image = QImage(data, width, height, rowLength, QImage::Format_BGR888); break;
    case 32: out.image = QImage(data, width, height, rowLength, QImage::Format_RGB32); break;
    default: break; // no bitmap for other depths
    }
    if (!out.image.isNull() && entries > 0) out.image.setColorTable(colors);
}

} // namespace

bool ctyrImage::DisplayImage(int32_t hDC) {
    if (!HasImageData()) return false;

    const auto target = tyr::DeviceContext::find(hDC);
    if (!target) return true; // an unknown device context draws nothing, as the platform would

    DibRows rows;
    const tyr::RGBQUAD* table = nullptr;
    int entries = 0;
    switch (mBitsPerPixel) {
    case 1: table = mInfo2.bmiColors, entries = 2; break;
    case 4: table = mInfo16.bmiColors, entries = 16; break;
    case 8: table = mInfo256.bmiColors, entries = 256; break;
    default: break;
    }
    wrapRows(rows, mImageData.byteData(), mImageWidth, mImageHeight, mBitsPerPixel,
             BytesPerRow(mImageWidth, mBitsPerPixel), table, entries);
    if (rows.image.isNull()) return true;

    if (target->prepare) target->prepare();
    {
        QPainter painter(target->device);
        if (!painter.isActive()) return true;
        // Stored rows run bottom-up: mirror vertically so the bottom row lands at the bottom.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setTransform(QTransform(1, 0, 0, -1, 0, mImageHeight));
        painter.drawImage(0, 0, rows.image);
    }
    if (target->drawn) target->drawn(0, 0, mImageWidth, mImageHeight);
    return true;
}

StdPicture ctyrImage::Picture(int32_t /*lhDC*/) const {
    StdPicture picture;
    // No validity check that writes a message here: an inconsistent image just
    // gives an empty picture, and nothing beyond the stored bytes is read.
    if (mImageData.dimensions() == 0 || mImageHeight <= 0 || mImageWidth <= 0) return picture;
    const int64_t size = int64_t(mImageHeight) * BytesPerRow(mImageWidth, mBitsPerPixel);
    if (size == 0 || int64_t(mImageData.size()) != size) return picture;

    const tyr::RGBQUAD* table = nullptr;
    int entries = 0;
    switch (mBitsPerPixel) {
    case 1: table = mInfo2.bmiColors, entries = 2; break;
    case 4: table = mInfo16.bmiColors, entries = 16; break;
    case 8: table = mInfo256.bmiColors, entries = 256; break;
    default: break;
    }
    DibRows rows;
    wrapRows(rows, mImageData.byteData(), mImageWidth, mImageHeight, mBitsPerPixel,
             BytesPerRow(mImageWidth, mBitsPerPixel), table, entries);
    if (rows.image.isNull()) return picture;

    picture.mImage = rows.image.mirrored(false, true).convertToFormat(QImage::Format_RGB32);
    for (int i = 0; i < entries; ++i)
        picture.mPalette.push_back(qRgb(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue));
    return picture;
}

} // namespace tyrImaging
