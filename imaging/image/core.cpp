#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include <tyr/ctyrImage.h>
#include "imaging/image/BufferRows.h"
#include "imaging/image/kernels/Parallel.h"

namespace tyrImaging {

namespace {

bool isSupportedDepth(int32_t bits) noexcept {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// A one-dimensional byte array indexed from 1, the only shape the pixel data
// and colour tables are exchanged in.
bool isByteVectorFromOne(const tyr::SafeArray& a) noexcept {
    return a.elementType() == tyr::VarType::Byte && a.dimensions() == 1 && a.bounds()[0].lower == 1;
}

// 5-bit channel of a 16-bit pixel widened to the 8-bit scale, so that every
// depth reports brightness on the same 0..765 range.
int32_t widen5(uint32_t v) noexcept { return static_cast<int32_t>((v << 3) | (v >> 2)); }

// Whether `from` can be copied over `to` as it stands: byte vectors of the
// same bounds, `to` holding elements, and no byte shared between the two.
bool fitsOver(const tyr::SafeArray& to, const tyr::SafeArray& from) {
    if (to.elementType() != tyr::VarType::Byte || from.elementType() != tyr::VarType::Byte || to.dimensions() != 1 ||
        from.dimensions() != 1 || to.bounds()[0] != from.bounds()[0] || to.empty())
        return false;
    const uint8_t* const held = to.byteData();
    const uint8_t* const source = from.byteData();
    return !(source < held + to.size() && held < source + from.size());
}

// Copies `from` over `to` (fitsOver) in bands on the threads when the image
// is large, one band per thread: a frame loaded again and again keeps its
// storage, and each band lands in the cache of the thread that works on
// that part of the rows next.
void copyInBands(tyr::SafeArray& to, const tyr::SafeArray& from, int64_t pixels, int32_t rows) {
    const uint8_t* const source = from.byteData();
    uint8_t* const target = to.byteData();
    const int64_t bytes = static_cast<int64_t>(from.size());
    const int32_t parts = kernels::partsFor(pixels, rows, 16, kernels::kSplitFrom, 1);
    kernels::runParts(parts, [&](int32_t part) {
        // Bands start on 64-byte lines, so that no line is written by two threads.
        const int64_t a = part == 0 ? 0 : (bytes * part / parts) & ~int64_t(63);
        const int64_t b = part + 1 == parts ? bytes : (bytes * (part + 1) / parts) & ~int64_t(63);
        if (b > a) std::memcpy(target + a, source + a, static_cast<std::size_t>(b - a));
    });
}

} // namespace

ctyrImage::ctyrImage() = default;
ctyrImage::~ctyrImage() = default;

int64_t ctyrImage::RowBytes(int32_t width, int32_t bitsPerPixel) noexcept {
    return isSupportedDepth(bitsPerPixel) ? tyr::dibRowBytes(width, bitsPerPixel) : 0;
}

int32_t ctyrImage::BytesPerRow(int32_t width, int32_t bitsPerPixel) noexcept {
    // A row that does not fit in 32 bits cannot belong to any loadable image.
    const int64_t n = RowBytes(width, bitsPerPixel);
    return n > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(n);
}

int64_t ctyrImage::ImageDataSize() const noexcept {
    if (mImageHeight <= 0) return 0;
    const int64_t row = RowBytes(mImageWidth, mBitsPerPixel);
    // Saturates: any size past what an array can index compares unequal anyway.
    if (row > std::numeric_limits<int64_t>::max() / mImageHeight) return std::numeric_limits<int64_t>::max();
    return int64_t(mImageHeight) * row;
}

std::size_t ctyrImage::storedBytes() const noexcept {
    return mImageData.dimensions() == 1 && mImageData.elementType() == tyr::VarType::Byte ? mImageData.size() : 0;
}

const uint8_t* ctyrImage::pixels() const noexcept { return storedBytes() ? mImageData.byteData() : nullptr; }

uint8_t* ctyrImage::pixels() noexcept { return storedBytes() ? mImageData.byteData() : nullptr; }

tyr::BITMAPINFOHEADER* ctyrImage::header() noexcept {
    switch (mBitsPerPixel) {
    case 1: return &mInfo2.bmiHeader;
    case 4: return &mInfo16.bmiHeader;
    case 8: return &mInfo256.bmiHeader;
    default: return &mHeaderOnly;
    }
}

tyr::RGBQUAD* ctyrImage::colorTable() noexcept {
    return const_cast<tyr::RGBQUAD*>(static_cast<const ctyrImage*>(this)->colorTable());
}

const tyr::RGBQUAD* ctyrImage::colorTable() const noexcept {
    switch (mBitsPerPixel) {
    case 1: return mInfo2.bmiColors;
    case 4: return mInfo16.bmiColors;
    case 8: return mInfo256.bmiColors;
    default: return nullptr;
    }
}

int ctyrImage::colorTableEntries() const noexcept {
    switch (mBitsPerPixel) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

int64_t ctyrImage::pixelOffset(int32_t lX, int32_t lY, int32_t bytesPerPixel) const noexcept {
    if (lX < 1 || lX > mImageWidth || lY < 1 || lY > mImageHeight) return -1;
    const int64_t offset = int64_t(lY - 1) * mRowLength + int64_t(lX - 1) * bytesPerPixel;
    if (offset < 0 || offset + bytesPerPixel > static_cast<int64_t>(storedBytes())) return -1;
    return offset;
}

void ctyrImage::ClearImageData() {
    mImageData = tyr::SafeArray();
    mSpareData = tyr::SafeArray();
    mImageHeight = 0;
    mImageWidth = 0;
    mBitsPerPixel = 0;
    mRowLength = 0;
    raiseNewImageData();
}

bool ctyrImage::IntializeFromRawData(const tyr::Variant& vImageDataByteArray, int32_t lImageHeight, int32_t lImageWidth,
                                     int32_t lBitsPerPixel, const tyr::Variant& vPaletteArray) {
    const tyr::SafeArray* data = vImageDataByteArray.array();
    if (!data || data->elementType() != tyr::VarType::Byte) {
        LastErrorString = "The array passed to IntializeFromRawData for the image is not a byte array.";
        return false;
    }
    const tyr::SafeArray* palette = vPaletteArray.array();
    if (lBitsPerPixel <= 8 && (!palette || palette->elementType() != tyr::VarType::Byte)) {
        LastErrorString = "The array passed to IntializeFromRawData for the Palette is not a byte array as required.";
        return false;
    }
    if (lImageHeight <= 0 || lImageWidth <= 0) {
        LastErrorString = "The ImageHeight is less than or equal to 0.";
        return false;
    }

    // The caller's arrays may refer to a buffer it reuses (a capture frame), so
    // everything is copied; the palette is copied first in case both refer to
    // the same array.
    tyr::SafeArray paletteCopy;
    if (lBitsPerPixel <= 8) paletteCopy = *palette;
    // A frame of the shape of the last one, or of the storage a conversion
    // to 256 colours set aside, goes over that storage; anything else is
    // copied into storage of its own.
    const int64_t pixelCount = int64_t(lImageWidth) * lImageHeight;
    if (fitsOver(mImageData, *data)) {
        copyInBands(mImageData, *data, pixelCount, lImageHeight);
    } else if (fitsOver(mSpareData, *data)) {
        std::swap(mImageData, mSpareData);
        copyInBands(mImageData, *data, pixelCount, lImageHeight);
    } else {
        mImageData = *data;
        mSpareData = tyr::SafeArray();
    }
    mBitsPerPixel = lBitsPerPixel;
    mImageHeight = lImageHeight;
    mImageWidth = lImageWidth;
    mRowLength = BytesPerRow(mImageWidth, mBitsPerPixel);

    // An array without elements, indexed from anywhere but 1, or of a depth no
    // row layout exists for cannot hold this image's rows.
    const int64_t size = ImageDataSize();
    if (!isSupportedDepth(mBitsPerPixel) || !isByteVectorFromOne(mImageData) ||
        int64_t(mImageData.bounds()[0].upper) != size) {
        LastErrorString = "The upperbound for the image data is incorrect for this height and width.";
        ClearImageData();
        return false;
    }

    if (mBitsPerPixel <= 8) {
        const double wanted = 4.0 * std::pow(2.0, static_cast<double>(mBitsPerPixel));
        if (!isByteVectorFromOne(paletteCopy) || static_cast<double>(paletteCopy.bounds()[0].upper) != wanted) {
            LastErrorString = "The upperbound for the image palette is incorrect for the BitsPerPixel spec.";
            ClearImageData();
            return false;
        }
    }

    storeLoadedHeader(colorTable() ? paletteCopy.byteData() : nullptr);
    raiseNewImageData();
    return true;
}

void ctyrImage::storeLoadedHeader(const uint8_t* palette) noexcept {
    tyr::BITMAPINFOHEADER h;
    h.biSize = 40;
    h.biWidth = mImageWidth;
    h.biHeight = mImageHeight;
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(mBitsPerPixel);
    h.biCompression = 0;
    h.biSizeImage = static_cast<uint32_t>(ImageDataSize());
    *header() = h;
    if (tyr::RGBQUAD* table = colorTable())
        std::memcpy(table, palette, static_cast<std::size_t>(colorTableEntries()) * sizeof(tyr::RGBQUAD));
}

bool ctyrImage::LoadFromBuffer(std::span<const uint8_t> rows, int32_t lImageHeight, int32_t lImageWidth,
                               int32_t lBitsPerPixel, std::span<const uint8_t> palette, int32_t bytesPerRow,
                               RowOrder order) {
    if (lImageHeight <= 0 || lImageWidth <= 0) {
        LastErrorString = "The ImageHeight is less than or equal to 0.";
        return false;
    }
    const int64_t padded = RowBytes(lImageWidth, lBitsPerPixel);
    if (padded == 0) {
        LastErrorString = "LoadFromBuffer takes images of 1, 4, 8, 16, 24 or 32 bits per pixel.";
        return false;
    }
    const int64_t used = (int64_t(lImageWidth) * lBitsPerPixel + 7) / 8;
    const int64_t height = lImageHeight;
    const int64_t pitch = bufferRowPitch(rows.size(), height, used, padded, bytesPerRow);
    if (pitch < 0) {
        LastErrorString = "The buffer does not hold ImageHeight rows of this width and depth.";
        return false;
    }
    if (padded * height > std::numeric_limits<int32_t>::max()) {
        LastErrorString = "The image is too large.";
        return false;
    }
    const std::size_t tableBytes = lBitsPerPixel <= 8 ? std::size_t(4) << lBitsPerPixel : 0;
    if (tableBytes && !palette.empty() && palette.size() != tableBytes) {
        LastErrorString = "The palette must hold 4 x 2^BitsPerPixel bytes.";
        return false;
    }

    const std::size_t rowBytes = static_cast<std::size_t>(padded);
    const std::size_t size = rowBytes * static_cast<std::size_t>(height);
    // Rows already in the stored layout (bottom-up at the padded length) go
    // as blocks, padding and all; others row by row, turned or repacked, with
    // zero padding.
    const bool asStored = pitch == padded && order == RowOrder::BottomUp;
    auto copyRows = [&](uint8_t* to, int64_t y0, int64_t y1) {
        if (asStored) {
            std::memcpy(to + y0 * padded, rows.data() + y0 * padded, static_cast<std::size_t>((y1 - y0) * padded));
            return;
        }
        for (int64_t y = y0; y < y1; ++y) {
            const int64_t from = order == RowOrder::BottomUp ? y : height - 1 - y;
            uint8_t* row = to + y * padded;
            std::memcpy(row, rows.data() + from * pitch, static_cast<std::size_t>(used));
            std::memset(row + used, 0, rowBytes - static_cast<std::size_t>(used)); // padding is zero
        }
    };
    // Into the storage a frame of the same size left behind, a large frame
    // in bands on the threads (one thread alone does not reach the memory's
    // speed). Otherwise into new storage, written once as it is made: when
    // the size differs, or when the rows given are this image's own (turning
    // them over in place would overwrite rows not yet read).
    // The storage a conversion to 256 colours set aside serves as well, unless
    // the rows given lie in it.
    auto holdsRows = [&](const tyr::SafeArray& a) {
        const std::span<const uint8_t> held = a.byteSpan();
        return !held.empty() && rows.data() < held.data() + held.size() && held.data() < rows.data() + rows.size();
    };
    if (!isPixelStorageOf(mImageData, int64_t(size)) && isPixelStorageOf(mSpareData, int64_t(size)) && !holdsRows(mSpareData)) std::swap(mImageData, mSpareData);
    const bool reusable = isPixelStorageOf(mImageData, int64_t(size));
    const bool overlaps = reusable && holdsRows(mImageData);
    if (reusable && !overlaps) {
        uint8_t* const data = mImageData.byteData();
        const int32_t rowCount = static_cast<int32_t>(height);
        const int32_t parts = kernels::partsFor(int64_t(lImageWidth) * height, rowCount, 16);
        kernels::runParts(parts, [&](int32_t part) {
            copyRows(data, kernels::partStart(part, parts, rowCount), kernels::partStart(part + 1, parts, rowCount));
        });
    } else if (asStored) {
        // Assigning from a named view copies; a moved view would keep
        // pointing at the caller's memory.
        const tyr::SafeArray caller = tyr::SafeArray::view(rows.first(size));
        mImageData = caller;
    } else {
        std::vector<uint8_t> data;
        data.reserve(size);
        for (int64_t y = 0; y < height; ++y) {
            const int64_t from = order == RowOrder::BottomUp ? y : height - 1 - y;
            const uint8_t* row = rows.data() + from * pitch;
            data.insert(data.end(), row, row + used);
            data.resize(data.size() + rowBytes - static_cast<std::size_t>(used)); // padding is zero
        }
        mImageData = tyr::SafeArray::adopt(std::move(data));
    }
    mBitsPerPixel = lBitsPerPixel;
    mImageHeight = lImageHeight;
    mImageWidth = lImageWidth;
    mRowLength = static_cast<int32_t>(padded);

    std::vector<uint8_t> grey;
    if (tableBytes && palette.empty()) {
        // Evenly spaced greys from black to white, one per index.
        const int entries = 1 << lBitsPerPixel;
        grey.resize(tableBytes);
        for (int i = 0; i < entries; ++i)
            grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = static_cast<uint8_t>(i * 255 / (entries - 1));
        palette = grey;
    }
    storeLoadedHeader(palette.data());
    raiseNewImageData();
    return true;
}

std::span<const uint8_t> ctyrImage::ImageRows() const noexcept { return {pixels(), storedBytes()}; }

std::span<const uint8_t> ctyrImage::ImageRow(int32_t lY) const noexcept {
    if (lY < 1 || lY > mImageHeight || mRowLength <= 0) return {};
    const std::size_t start = std::size_t(lY - 1) * std::size_t(mRowLength);
    if (start + std::size_t(mRowLength) > storedBytes()) return {};
    return {pixels() + start, std::size_t(mRowLength)};
}

std::span<const uint8_t> ctyrImage::PaletteBytes() const noexcept {
    const tyr::RGBQUAD* table = colorTable();
    if (!table || storedBytes() == 0) return {};
    return {reinterpret_cast<const uint8_t*>(table), std::size_t(colorTableEntries()) * sizeof(tyr::RGBQUAD)};
}

std::shared_ptr<ctyrImage> ctyrImage::Clone() const {
    auto copy = std::make_shared<ctyrImage>();
    copy->LastErrorString = LastErrorString;
    copy->mHeaderOnly = mHeaderOnly;
    copy->mInfo2 = mInfo2;
    copy->mInfo16 = mInfo16;
    copy->mInfo256 = mInfo256;
    copy->mImageData = mImageData;
    copy->mBitsPerPixel = mBitsPerPixel;
    copy->mRowLength = mRowLength;
    copy->mCustomConvolutionMask = mCustomConvolutionMask;
    copy->mCustomConvolutionMultipler = mCustomConvolutionMultipler;
    copy->mConvolutionMaskType = mConvolutionMaskType;
    copy->mImageHeight = mImageHeight;
    copy->mImageWidth = mImageWidth;
    copy->mThresholdValue = mThresholdValue;
    copy->mMaxColor = mMaxColor;
    return copy;
}

bool ctyrImage::HasImageData() const {
    if (mImageData.dimensions() == 0) {
        LastErrorString = "The image does not have the first dimension. Data is not initialized propery.";
        return false;
    }
    if (!isByteVectorFromOne(mImageData) || int64_t(mImageData.bounds()[0].upper) != ImageDataSize()) {
        LastErrorString = "The image is not correct for this bits per pixel setting,width and height.";
        return false;
    }
    if (mImageHeight <= 0 || mImageWidth <= 0) {
        LastErrorString = "The image width or height is less than zero.";
        return false;
    }
    return true;
}

tyr::Variant ctyrImage::ImageData() const { return tyr::Variant(mImageData); }

tyr::Variant ctyrImage::PaletteData() const {
    if (!HasImageData()) return tyr::Variant();
    const tyr::RGBQUAD* table = colorTable();
    if (!table) return tyr::Variant(tyr::SafeArray());
    return tyr::Variant(tyr::SafeArray::fromBytes(
        reinterpret_cast<const uint8_t*>(table), static_cast<std::size_t>(colorTableEntries()) * sizeof(tyr::RGBQUAD)));
}

int32_t ctyrImage::ImagePixel(int32_t lX, int32_t lY) const {
    const uint8_t* d = pixels();
    if (!d) return 0;
    switch (mBitsPerPixel) {
    case 1: {
        if (lX < 1 || lX > mImageWidth || lY < 1 || lY > mImageHeight) return 0;
        const int64_t i = int64_t(lY - 1) * mRowLength + (lX - 1) / 8;
        if (i >= static_cast<int64_t>(storedBytes())) return 0;
        return (d[i] & (0x80u >> ((lX - 1) % 8))) ? -1 : 0;
    }
    case 4: {
        if (lX < 1 || lX > mImageWidth || lY < 1 || lY > mImageHeight) return 0;
        const int64_t i = int64_t(lY - 1) * mRowLength + (lX - 1) / 2;
        if (i >= static_cast<int64_t>(storedBytes())) return 0;
        return (lX % 2) ? d[i] >> 4 : d[i] & 0x0F;
    }
    case 8: {
        const int64_t i = pixelOffset(lX, lY, 1);
        return i < 0 ? 0 : d[i];
    }
    case 16: {
        const int64_t i = pixelOffset(lX, lY, 2);
        if (i < 0) return 0;
        const uint32_t v = d[i] | (uint32_t(d[i + 1]) << 8); // x1r5g5b5
        return widen5((v >> 10) & 0x1F) + widen5((v >> 5) & 0x1F) + widen5(v & 0x1F);
    }
    case 24: {
        const int64_t i = pixelOffset(lX, lY, 3);
        return i < 0 ? 0 : int32_t(d[i]) + d[i + 1] + d[i + 2];
    }
    case 32: {
        // The fourth byte is unused (or alpha) and says nothing about brightness.
        const int64_t i = pixelOffset(lX, lY, 4);
        return i < 0 ? 0 : int32_t(d[i]) + d[i + 1] + d[i + 2];
    }
    default: return 0;
    }
}

void ctyrImage::ImagePixel(int32_t lX, int32_t lY, int32_t value) {
    if (mBitsPerPixel != 8) return;
    uint8_t* d = pixels();
    const int64_t i = pixelOffset(lX, lY, 1);
    if (!d || i < 0) return;
    d[i] = static_cast<uint8_t>(value & 0xFF);
}

} // namespace tyrImaging
