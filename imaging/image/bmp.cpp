#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "common/Error.h"
#include "imaging/image/ctyrImage.h"

namespace tyrImaging {

static_assert(std::endian::native == std::endian::little, "bitmap structures are copied as stored in files");

namespace {

const char* const kNotBitmap = "The file was not a valid bitmap file.";

constexpr uint32_t kRgb = 0;       // uncompressed
constexpr uint32_t kBitFields = 3; // uncompressed with colour masks
constexpr uint32_t kLargestInfoHeader = 124;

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
    } else if (h.biCompression != kRgb) {
        return notBitmap(); // run-length or embedded JPEG/PNG data is no raw rows
    }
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
    if (fileSize >= 0 && int64_t(fh.bfOffBits) + size > fileSize) return notBitmap();
    tyr::SafeArray data;
    try {
        data = tyr::SafeArray::bytes(size);
    } catch (const std::bad_alloc&) {
        return systemFailure(ENOMEM);
    } catch (const tyr::Error&) {
        return systemFailure(ENOMEM);
    }
    if (fh.bfOffBits != position) {
        errno = 0;
        if (std::fseek(f.get(), static_cast<long>(fh.bfOffBits), SEEK_SET) != 0) return systemFailure(errno);
    }
    if (!readExactly(data.byteData(), static_cast<std::size_t>(size)))
        return readError ? systemFailure(readError) : notBitmap();
    f.reset();

    // Only the 40-byte header is kept (and written back), and the masks we
    // accepted describe the plain layout.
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
