#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <tyr/Error.h>
#include <tyr/ctyrImage.h>

namespace tyrImaging {

static_assert(std::endian::native == std::endian::little, "bitmap structures are copied as stored in files");

namespace {

const char* const kNotBitmap = "The file was not a valid bitmap file.";

constexpr uint32_t kRgb = 0;       // uncompressed
constexpr uint32_t kRle8 = 1;      // run-length encoded, 8 bits
constexpr uint32_t kRle4 = 2;      // run-length encoded, 4 bits
constexpr uint32_t kBitFields = 3; // uncompressed with colour masks
constexpr uint32_t kLargestInfoHeader = 124;
// Bytes of plain rows one byte of run-length rows may stand for, with room for
// row padding; only files that skip most of the picture (jumps, early end) ask
// for more.
constexpr int64_t kLargestExpansion = 256;

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

uint32_t readLE32(const uint8_t* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Colour masks that describe exactly the layout of an uncompressed pixel of
// that depth, so the pixels can be kept as they are.
bool masksMatchPlainLayout(int32_t bits, uint32_t red, uint32_t green, uint32_t blue) noexcept {
    if (bits == 16) return red == 0x7C00 && green == 0x03E0 && blue == 0x001F;
    if (bits == 32) return red == 0x00FF0000 && green == 0x0000FF00 && blue == 0x000000FF;
    return false;
}

std::string systemMessage(int err) { return std::strerror(err != 0 ? err : EIO); }

// Expands run-length encoded rows of 4 or 8 bits into plain rows (out is
// zeroed, rowBytes per row). Pixels placed past the width or the height are
// dropped. False when the stream ends before its end-of-bitmap mark and
// before its last row.
bool expandRunLength(const uint8_t* in, std::size_t n, int32_t bits, int64_t width, int64_t height, int64_t rowBytes,
                     uint8_t* out) {
    int64_t x = 0;
    int64_t y = 0;
    auto put = [&](unsigned v) {
        if (x < width && y < height) {
            uint8_t& b = out[y * rowBytes + (bits == 8 ? x : x / 2)];
            if (bits == 8)
                b = static_cast<uint8_t>(v);
            else if (x % 2 == 0)
                b = static_cast<uint8_t>((b & 0x0F) | (v << 4));
            else
                b = static_cast<uint8_t>((b & 0xF0) | (v & 0x0F));
        }
        ++x;
    };
    std::size_t i = 0;
    while (y < height) {
        if (n - i < 2) return false;
        const unsigned count = in[i];
        const unsigned value = in[i + 1];
        i += 2;
        if (count > 0) { // a run of one value (4 bits: two alternating values)
            for (unsigned k = 0; k < count; ++k) put(bits == 8 ? value : (k % 2 == 0 ? value >> 4 : value & 0x0F));
        } else if (value == 0) { // end of row
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            return true;
        } else if (value == 2) { // move right and up
            if (n - i < 2) return false;
            x += in[i];
            y += in[i + 1];
            i += 2;
        } else { // value pixels stored as they are, padded to an even byte count
            const std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
            if (n - i < bytes) return false;
            for (unsigned k = 0; k < value; ++k)
                put(bits == 8 ? in[i + k] : (k % 2 == 0 ? in[i + k / 2] >> 4 : in[i + k / 2] & 0x0F));
            i += std::min(bytes + (bytes & 1), n - i);
        }
    }
    return true;
}

} // namespace

bool ctyrImage::SaveToBmpFile(const std::string& sFileName) {
    if (!HasImageData()) return false;

    const tyr::BITMAPINFOHEADER& h = *header();
    const std::size_t tableBytes = static_cast<std::size_t>(colorTableEntries()) * sizeof(tyr::RGBQUAD);
    tyr::BITMAPFILEHEADER fh;
    fh.bfType = 0x4D42;
    fh.bfOffBits = static_cast<uint32_t>(sizeof(tyr::BITMAPFILEHEADER) + sizeof(tyr::BITMAPINFOHEADER) + tableBytes);
    fh.bfSize = h.biSizeImage + fh.bfOffBits;
    fh.bfReserved1 = 0;
    fh.bfReserved2 = 0;

    // "wb" truncates: what is written is the whole file, never a prefix of an
    // older, longer one.
    errno = 0;
    File f(std::fopen(sFileName.c_str(), "wb"));
    if (!f) {
        LastErrorString = systemMessage(errno);
        return false;
    }
    const tyr::RGBQUAD* table = colorTable();
    const bool written = std::fwrite(&fh, sizeof fh, 1, f.get()) == 1 && std::fwrite(&h, sizeof h, 1, f.get()) == 1 &&
                         (tableBytes == 0 || std::fwrite(table, tableBytes, 1, f.get()) == 1) &&
                         std::fwrite(pixels(), storedBytes(), 1, f.get()) == 1;
    if (!written) {
        LastErrorString = systemMessage(errno);
        return false;
    }
    // Buffered bytes only reach the disk (or fail to, on a full one) at close.
    errno = 0;
    if (std::fclose(f.release()) != 0) {
        LastErrorString = systemMessage(errno);
        return false;
    }
    return true;
}

bool ctyrImage::ReadFromBmpFile(const std::string& sFilePath) {
    // Failures of the file system or of the allocation leave an empty image;
    // a file that is not a bitmap we can take leaves the image as it was.
    auto systemFailure = [this](int err) {
        LastErrorString = systemMessage(err);
        ClearImageData();
        return false;
    };
    auto notBitmap = [this] {
        LastErrorString = kNotBitmap;
        return false;
    };

    errno = 0;
    File f(std::fopen(sFilePath.c_str(), "rb"));
    if (!f) return systemFailure(errno);
    // A regular file's length lets a header that promises more than the file
    // holds be refused before anything is allocated for it.
    int64_t fileSize = -1;
    struct stat st {};
    if (::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode)) fileSize = st.st_size;

    // Reads exactly n bytes; false on a short read (the reason is in readError).
    int readError = 0;
    auto readExactly = [&](void* to, std::size_t n) {
        if (n == 0) return true;
        errno = 0;
        if (std::fread(to, n, 1, f.get()) == 1) return true;
        if (std::ferror(f.get())) readError = errno != 0 ? errno : EIO;
        return false;
    };

    tyr::BITMAPFILEHEADER fh{};
    if (!readExactly(&fh, sizeof fh)) return readError ? systemFailure(readError) : notBitmap();
    if (fh.bfType != 0x4D42) return notBitmap();

    // The info header may be a later, longer version; its first 40 bytes are
    // always the BITMAPINFOHEADER fields, and the colour masks follow them.
    uint8_t info[kLargestInfoHeader] = {};
    if (!readExactly(info, sizeof(tyr::BITMAPINFOHEADER))) return readError ? systemFailure(readError) : notBitmap();
    tyr::BITMAPINFOHEADER h;
    std::memcpy(&h, info, sizeof h);
    if (h.biSize < sizeof(tyr::BITMAPINFOHEADER) || h.biSize > kLargestInfoHeader) return notBitmap();
    if (!readExactly(info + sizeof h, h.biSize - sizeof h)) return readError ? systemFailure(readError) : notBitmap();
    int64_t position = int64_t(sizeof fh) + h.biSize;

    const int32_t bits = static_cast<int16_t>(h.biBitCount);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return notBitmap();
    if (h.biCompression == kBitFields) {
        uint8_t masks[12];
        if (h.biSize >= sizeof h + sizeof masks) {
            std::memcpy(masks, info + sizeof h, sizeof masks);
        } else {
            if (!readExactly(masks, sizeof masks)) return readError ? systemFailure(readError) : notBitmap();
            position += sizeof masks;
        }
        if (!masksMatchPlainLayout(bits, readLE32(masks), readLE32(masks + 4), readLE32(masks + 8)))
            return notBitmap();
    } else if (!(h.biCompression == kRgb || (h.biCompression == kRle8 && bits == 8) ||
                 (h.biCompression == kRle4 && bits == 4))) {
        return notBitmap(); // embedded JPEG or PNG data, or an encoding the depth has not
    }
    const bool runLength = h.biCompression == kRle8 || h.biCompression == kRle4;
    if (h.biWidth <= 0 || h.biHeight == 0) return notBitmap();
    // Top-down rows (a negative height) and images too large for one array
    // cannot be held in this layout.
    constexpr int64_t kLargestArray = std::numeric_limits<int32_t>::max();
    const int64_t rowBytes = RowBytes(h.biWidth, bits);
    if (h.biHeight < 0 || h.biHeight > kLargestArray / rowBytes) return systemFailure(ENOMEM);
    const int64_t size = int64_t(h.biHeight) * rowBytes;

    // Files may carry fewer colours than the depth allows (biClrUsed); the
    // missing entries are black.
    tyr::RGBQUAD table[256] = {};
    const uint32_t tableEntries = bits <= 8 ? 1u << bits : 0u;
    uint32_t entriesInFile = tableEntries;
    if (h.biClrUsed != 0 && h.biClrUsed < tableEntries) entriesInFile = h.biClrUsed;
    if (!readExactly(table, entriesInFile * sizeof(tyr::RGBQUAD)))
        return readError ? systemFailure(readError) : notBitmap();
    position += entriesInFile * sizeof(tyr::RGBQUAD);

    // Rows start where the file header says; a writer may leave a gap after
    // the colour table.
    if (fh.bfOffBits < position) return notBitmap();
    if (fileSize >= 0 && int64_t(fh.bfOffBits) + (runLength ? 0 : size) > fileSize) return notBitmap();
    if (fh.bfOffBits != position) {
        errno = 0;
        if (std::fseek(f.get(), static_cast<long>(fh.bfOffBits), SEEK_SET) != 0) return systemFailure(errno);
    }
    // Encoded rows run to the end of the file (biSizeImage may be 0).
    std::vector<uint8_t> encoded;
    if (runLength) {
        if (fileSize >= 0) {
            encoded.resize(static_cast<std::size_t>(fileSize - fh.bfOffBits));
            if (!readExactly(encoded.data(), encoded.size())) return readError ? systemFailure(readError) : notBitmap();
        } else {
            uint8_t chunk[65536];
            std::size_t got;
            errno = 0;
            while (int64_t(encoded.size()) <= size / kLargestExpansion &&
                   (got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0)
                encoded.insert(encoded.end(), chunk, chunk + got);
            if (std::ferror(f.get())) return systemFailure(errno);
        }
        // Runs of 255 pixels in two bytes expand at most about 128-fold; a
        // header that asks for far more than its rows could fill is refused
        // before the memory is taken.
        if (size > int64_t(encoded.size()) * kLargestExpansion + 65536) return notBitmap();
    }
    tyr::SafeArray data;
    try {
        data = tyr::SafeArray::bytes(size);
    } catch (const std::bad_alloc&) {
        return systemFailure(ENOMEM);
    } catch (const tyr::Error&) {
        return systemFailure(ENOMEM);
    }
    if (runLength) {
        if (!expandRunLength(encoded.data(), encoded.size(), bits, h.biWidth, h.biHeight, rowBytes, data.byteData()))
            return notBitmap();
        h.biSizeImage = static_cast<uint32_t>(size); // the rows are kept (and written) plain
    } else if (!readExactly(data.byteData(), static_cast<std::size_t>(size))) {
        return readError ? systemFailure(readError) : notBitmap();
    }
    f.reset();

    // Only the 40-byte header is kept (and written back), and the rows are
    // now plain whatever their encoding in the file.
    h.biSize = sizeof h;
    h.biCompression = kRgb;
    // The colour count describes the table we keep: none above 8 bits, and
    // never more entries than the depth can index.
    if (h.biClrUsed > tableEntries) h.biClrUsed = 0;
    mImageData = std::move(data);
    mBitsPerPixel = bits;
    mImageHeight = h.biHeight;
    mImageWidth = h.biWidth;
    mRowLength = BytesPerRow(mImageWidth, mBitsPerPixel);
    *header() = h;
    if (tyr::RGBQUAD* stored = colorTable()) std::memcpy(stored, table, tableEntries * sizeof(tyr::RGBQUAD));
    raiseNewImageData();
    return true;
}

} // namespace tyrImaging
