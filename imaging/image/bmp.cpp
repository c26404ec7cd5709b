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
const char* const kOs2Bitmap = "The file was an OS/2 2.x bitmap, which is not supported.";

constexpr uint32_t kRgb = 0;       // uncompressed
constexpr uint32_t kRle8 = 1;      // run-length encoded, 8 bits
constexpr uint32_t kRle4 = 2;      // run-length encoded, 4 bits
constexpr uint32_t kBitFields = 3; // uncompressed with colour masks
// The OS/2 1.x (and Windows 2.x) header: 16-bit sizes and 3-byte colours.
constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kLargestInfoHeader = 124;
// Bytes of plain rows one byte of run-length rows may stand for, with room for
// row padding; only files that skip most of the picture (jumps, early end) ask
// for more.
constexpr int64_t kLargestExpansion = 256;

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class InfoHeader { Core, Windows, Os2, Unknown };

// The version of an info header, told by its size: the sizes Windows' versions
// have, the OS/2 1.x size, and the range in which OS/2 2.x may cut its header.
InfoHeader infoHeaderOfSize(uint32_t size) noexcept {
    switch (size) {
    case kCoreHeader: return InfoHeader::Core;
    case 40:
    case 52:
    case 56:
    case 108:
    case kLargestInfoHeader: return InfoHeader::Windows;
    default: return size >= 16 && size <= 64 ? InfoHeader::Os2 : InfoHeader::Unknown;
    }
}

uint16_t readLE16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | p[1] << 8); }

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

bool is565(uint32_t red, uint32_t green, uint32_t blue) noexcept {
    return red == 0xF800 && green == 0x07E0 && blue == 0x001F;
}

// Channels widened to 8 bits by repeating their top bits: 0 stays 0, the
// largest value becomes 255, and each value comes back under the inverse shift.
uint8_t widen5(unsigned v) noexcept { return static_cast<uint8_t>(v << 3 | v >> 2); }
uint8_t widen6(unsigned v) noexcept { return static_cast<uint8_t>(v << 2 | v >> 4); }

// Turns the rows of 5-6-5 pixels at the start of data (fileRowBytes each) into
// rows of 24-bit pixels (rowBytes each, padding zeroed) in the same buffer.
// Going from the last pixel back, every write lands at or after the pixel just
// read and after every pixel still to be read, so no extra buffer is needed.
void widen565InPlace(uint8_t* data, int64_t width, int64_t height, int64_t fileRowBytes, int64_t rowBytes) noexcept {
    for (int64_t y = height - 1; y >= 0; --y) {
        const uint8_t* in = data + y * fileRowBytes;
        uint8_t* out = data + y * rowBytes;
        std::memset(out + 3 * width, 0, static_cast<std::size_t>(rowBytes - 3 * width));
        for (int64_t x = width - 1; x >= 0; --x) {
            const unsigned v = in[2 * x] | in[2 * x + 1] << 8;
            out[3 * x] = widen5(v & 0x1F);
            out[3 * x + 1] = widen6(v >> 5 & 0x3F);
            out[3 * x + 2] = widen5(v >> 11);
        }
    }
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

    // The info header starts with its size, which tells its version. Later
    // Windows versions are longer; their first 40 bytes are always the
    // BITMAPINFOHEADER fields, and the colour masks follow them.
    uint8_t info[kLargestInfoHeader] = {};
    if (!readExactly(info, 4)) return readError ? systemFailure(readError) : notBitmap();
    const uint32_t infoSize = readLE32(info);
    const InfoHeader version = infoHeaderOfSize(infoSize);
    if (version == InfoHeader::Unknown) return notBitmap();
    if (version == InfoHeader::Os2) {
        // Its own compressions share numbers with Windows' (3 is Huffman
        // coding there), and other readers do not agree on how to read it.
        LastErrorString = kOs2Bitmap;
        return false;
    }
    const bool core = version == InfoHeader::Core;
    if (!readExactly(info + 4, infoSize - 4)) return readError ? systemFailure(readError) : notBitmap();
    int64_t position = int64_t(sizeof fh) + infoSize;

    tyr::BITMAPINFOHEADER h;
    if (core) {
        // Unsigned 16-bit sizes, so never top-down; no fields past the depth.
        h.biSize = infoSize;
        h.biWidth = readLE16(info + 4);
        h.biHeight = readLE16(info + 6);
        h.biPlanes = readLE16(info + 8);
        h.biBitCount = readLE16(info + 10);
    } else {
        std::memcpy(&h, info, sizeof h);
    }

    const int32_t fileBits = static_cast<int16_t>(h.biBitCount);
    if (core ? !(fileBits == 1 || fileBits == 4 || fileBits == 8 || fileBits == 24)
             : !(fileBits == 1 || fileBits == 4 || fileBits == 8 || fileBits == 16 || fileBits == 24 || fileBits == 32))
        return notBitmap();
    // 5-6-5 pixels have no place in the 16-bit layout (5 bits a channel), so
    // they are kept as 24-bit pixels.
    bool from565 = false;
    if (h.biCompression == kBitFields) {
        uint8_t masks[12];
        if (h.biSize >= sizeof h + sizeof masks) {
            std::memcpy(masks, info + sizeof h, sizeof masks);
        } else {
            if (!readExactly(masks, sizeof masks)) return readError ? systemFailure(readError) : notBitmap();
            position += sizeof masks;
        }
        const uint32_t red = readLE32(masks), green = readLE32(masks + 4), blue = readLE32(masks + 8);
        from565 = fileBits == 16 && is565(red, green, blue);
        if (!from565 && !masksMatchPlainLayout(fileBits, red, green, blue)) return notBitmap();
    } else if (!(h.biCompression == kRgb || (h.biCompression == kRle8 && fileBits == 8) ||
                 (h.biCompression == kRle4 && fileBits == 4))) {
        return notBitmap(); // embedded JPEG or PNG data, or an encoding the depth has not
    }
    const int32_t bits = from565 ? 24 : fileBits;
    const bool runLength = h.biCompression == kRle8 || h.biCompression == kRle4;
    if (h.biWidth <= 0 || h.biHeight == 0) return notBitmap();
    // Top-down rows (a negative height) and images too large for one array
    // cannot be held in this layout.
    constexpr int64_t kLargestArray = std::numeric_limits<int32_t>::max();
    const int64_t rowBytes = RowBytes(h.biWidth, bits);
    if (h.biHeight < 0 || h.biHeight > kLargestArray / rowBytes) return systemFailure(ENOMEM);
    const int64_t size = int64_t(h.biHeight) * rowBytes;
    const int64_t fileRowBytes = RowBytes(h.biWidth, fileBits);
    const int64_t fileRows = int64_t(h.biHeight) * fileRowBytes; // never more than size

    // Files may carry fewer colours than the depth allows (biClrUsed); the
    // missing entries are black.
    tyr::RGBQUAD table[256] = {};
    const uint32_t tableEntries = bits <= 8 ? 1u << bits : 0u;
    uint32_t entriesInFile = tableEntries;
    if (h.biClrUsed != 0 && h.biClrUsed < tableEntries) entriesInFile = h.biClrUsed;
    if (core) {
        // No colour count here: a writer that stored fewer colours says so
        // only by starting the rows earlier.
        if (fh.bfOffBits >= position && fh.bfOffBits < position + 3 * int64_t(entriesInFile))
            entriesInFile = static_cast<uint32_t>((fh.bfOffBits - position) / 3);
        uint8_t triples[256 * 3];
        if (!readExactly(triples, entriesInFile * 3)) return readError ? systemFailure(readError) : notBitmap();
        for (uint32_t i = 0; i < entriesInFile; ++i)
            table[i] = {triples[3 * i], triples[3 * i + 1], triples[3 * i + 2], 0};
        position += entriesInFile * 3;
    } else {
        if (!readExactly(table, entriesInFile * sizeof(tyr::RGBQUAD)))
            return readError ? systemFailure(readError) : notBitmap();
        position += entriesInFile * sizeof(tyr::RGBQUAD);
    }

    // Rows start where the file header says; a writer may leave a gap after
    // the colour table.
    if (fh.bfOffBits < position) return notBitmap();
    if (fileSize >= 0 && int64_t(fh.bfOffBits) + (runLength ? 0 : fileRows) > fileSize) return notBitmap();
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
    } else if (!readExactly(data.byteData(), static_cast<std::size_t>(fileRows))) {
        return readError ? systemFailure(readError) : notBitmap();
    }
    f.reset();
    if (from565) widen565InPlace(data.byteData(), h.biWidth, h.biHeight, fileRowBytes, rowBytes);
    // Rows that differ from the file's, and a header that had no such field,
    // get the size of the rows kept.
    if (from565 || core) h.biSizeImage = static_cast<uint32_t>(size);

    // Only the 40-byte header is kept (and written back), and the rows are
    // now plain whatever their encoding in the file.
    h.biSize = sizeof h;
    h.biBitCount = static_cast<uint16_t>(bits);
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
