/*
 * Tests reading and writing bitmap files with ctyrImage. Saving each depth must give a fixed
 * header, the colour table and the rows, and reading back must reproduce the image and fire
 * NewImageData once. Files that are malformed or unsupported must fail with a message and leave
 * the image as it was, while failures the system reports must empty the image and give the errno
 * text. BmpFile builds files byte by byte in a TempDir, and rgbTopDown turns an image into RGB
 * bytes for comparison with ImageMagick or Pillow when those are installed. The last test changes
 * header bytes and cuts files to check that each read either fails with a message or gives data of
 * a consistent size.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tyr/SafeArray.h>
#include <tyr/Variant.h>
#include <tyr/ctyrImage.h>

using tyr::SafeArray;
using tyr::Variant;
using tyrImaging::ctyrImage;
namespace fs = std::filesystem;

namespace {

// LastErrorString texts the library reports, compared exactly with EXPECT_EQ, so their wording and
// spelling must match character for character.
const char* const kNotBitmap = "The file was not a valid bitmap file.";
const char* const kOs2Bitmap = "The file was an OS/2 2.x bitmap, which is not supported.";
const char* const kNoFirstDimension = "The image does not have the first dimension. Data is not initialized propery.";

using Bytes = std::vector<uint8_t>;

// A unique folder under the system temporary path, removed with everything in it when the object
// goes out of scope.
struct TempDir {
    TempDir() {
        std::string t = (fs::temp_directory_path() / "tyr-bmp-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the buffer it is given, so it needs the writable
        // buffer of a std::string and cannot take a literal.
        path = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(path, ec);
    }
    // Joins a file name to the folder and returns a string, so `dir / "a.bmp"` can go straight to
    // SaveToBmpFile and ReadFromBmpFile.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

// Reads the whole file. A file that cannot be opened gives an empty vector, because the stream
// iterator starts at its end.
Bytes readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& p, const Bytes& b) {
    // trunc ensures that overwriting a longer file leaves no old bytes after the new ones.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Little-endian field readers. at() throws on a short buffer, so a truncated header fails the test
// instead of reading past it. For example, bytes 36 04 00 00 read as 0x436 = 1078.
uint32_t le32(const Bytes& b, std::size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
// Writes v with its lowest byte first, the byte order of every bitmap field.
void put32(Bytes& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, std::size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

// Copies the bytes of a Variant's SafeArray. When there is no array or it is empty, the result is
// {}, so an emptied image compares equal to Bytes{}.
Bytes toVector(const Variant& v) {
    const SafeArray* a = v.array();
    if (!a || a->size() == 0) return {};
    return {a->byteData(), a->byteData() + a->size()};
}

// Deterministic filler that differs with the seed. The i >> 3 term keeps the sequence from
// repeating every 256 bytes. For n = 2 and seed 1 it gives 11 and 48.
Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 37 + seed * 11 + (i >> 3)) & 0xFF);
    return b;
}

// Counts NewImageData emissions for as long as the object lives, through the Connection it holds.
// count is declared before conn, so it is already zero when the slot is connected. Tests create it
// after load so the loading is not counted.
struct Announcements {
    explicit Announcements(ctyrImage& img) : conn(img.NewImageData.connect([this] { ++count; })) {}
    int count = 0;
    tyr::Connection conn;
};

// Fills an image with patterned rows of BytesPerRow(width, bits) * height bytes. Depths of 8 or
// less also get a palette of 4 << bits bytes, one four-byte entry per index, for example 1024
// bytes at 8 bits.
void load(ctyrImage& img, int32_t bits, int32_t width, int32_t height, unsigned seed = 1) {
    const std::size_t size = std::size_t(ctyrImage::BytesPerRow(width, bits)) * height;
    Bytes data = pattern(size, seed);
    // Pixels are little-endian, so the high byte of each 16-bit pixel sits at the odd offset.
    if (bits == 16)
        for (std::size_t i = 1; i < size; i += 2) data[i] &= 0x7F; // the unused top bit of x1r5g5b5
    const Variant palette = bits <= 8 ? Variant(SafeArray::fromBytes(pattern(4u << bits, seed + 7))) : Variant();
    // An ASSERT here returns only from load. The calling test carries on with whatever the image
    // holds, though the failure is still recorded.
    ASSERT_TRUE(img.IntializeFromRawData(Variant(SafeArray::fromBytes(data)), height, width, bits, palette))
        << img.LastErrorString;
}

// The picture as red, green, blue bytes, top row first (the order image tools print).
Bytes rgbTopDown(ctyrImage& img) {
    const Bytes data = toVector(img.ImageData());
    const Bytes palette = img.BitsPerPixel() <= 8 ? toVector(img.PaletteData()) : Bytes{};
    const int32_t bits = img.BitsPerPixel();
    // The stride includes row padding, so pixels are addressed per row and the padding bytes are
    // skipped.
    const std::size_t row = std::size_t(ctyrImage::BytesPerRow(img.ImageWidth(), bits));
    // Widens a 5-bit channel by repeating its top three bits in the low bits. 31 becomes 248 | 7 =
    // 255 and 16 becomes 128 | 4 = 132.
    auto five = [](unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
    Bytes out;
    // ImagePixel and the row offset both count y from 1 at the first stored row, so running y down
    // from the height emits the last stored row first.
    for (int32_t y = img.ImageHeight(); y >= 1; --y) {
        for (int32_t x = 1; x <= img.ImageWidth(); ++x) {
            const std::size_t at = (y - 1) * row;
            if (bits <= 8) {
                int32_t index = img.ImagePixel(x, y);
                if (index < 0) index = 1; // a set bit reads -1
                // Palette entries are four bytes with blue first, so bytes 2, 1 and 0 give red,
                // green and blue.
                const std::size_t p = std::size_t(index) * 4;
                out.insert(out.end(), {palette.at(p + 2), palette.at(p + 1), palette.at(p)});
            } else if (bits == 16) {
                // A 16-bit pixel is read little-endian as x1r5g5b5: red in bits 10 to 14, green in
                // 5 to 9, blue in 0 to 4.
                const unsigned v = data.at(at + 2 * (x - 1)) | data.at(at + 2 * (x - 1) + 1) << 8;
                out.insert(out.end(), {five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31)});
            } else {
                // 24- and 32-bit pixels are bits / 8 bytes with blue first. Any fourth byte of a
                // 32-bit pixel is not part of the output.
                const std::size_t p = at + std::size_t(bits / 8) * (x - 1);
                out.insert(out.end(), {data.at(p + 2), data.at(p + 1), data.at(p)});
            }
        }
    }
    return out;
}

// A file as our writer produces it: the file header, a 40-byte header of a
// plain bitmap of that size and depth (resolutions and colour counts 0), the
// colour table and the rows.
void expectPlainBitmap(const Bytes& f, int32_t width, int32_t height, int32_t bits, const Bytes& table,
                       const Bytes& rows) {
    // 14 bytes of file header plus 40 of info header come before the table. An 8-bit image with
    // 1024 table bytes therefore has its rows at 1078.
    const std::size_t offBits = 54 + table.size();
    ASSERT_EQ(f.size(), offBits + rows.size());
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    // The stored file size must equal the real length of the file.
    EXPECT_EQ(le32(f, 2), f.size());
    EXPECT_EQ(le32(f, 6), 0u);
    EXPECT_EQ(le32(f, 10), offBits);
    EXPECT_EQ(le32(f, 14), 40u);
    EXPECT_EQ(static_cast<int32_t>(le32(f, 18)), width);
    EXPECT_EQ(static_cast<int32_t>(le32(f, 22)), height);
    EXPECT_EQ(le16(f, 26), 1);
    EXPECT_EQ(le16(f, 28), bits);
    // Compression 0 means plain rows, and the size of the rows follows at offset 34.
    EXPECT_EQ(le32(f, 30), 0u);
    EXPECT_EQ(le32(f, 34), rows.size());
    // The two resolution fields and the two colour counts must all be written as 0.
    for (std::size_t at : {38u, 42u, 46u, 50u}) EXPECT_EQ(le32(f, at), 0u) << at;
    EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + std::ptrdiff_t(offBits)), table);
    EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(offBits), f.end()), rows);
}

// A bitmap file assembled field by field, for files our own writer never produces.
// An infoSize of 12 gives the OS/2 1.x form: 16-bit sizes and 3-byte colours.
struct BmpFile {
    // The defaults give a 5 x 3, 8-bit file with a 40-byte header, no compression and a full
    // 256-entry table.
    int32_t width = 5, height = 3;
    uint16_t bits = 8;
    uint32_t infoSize = 40;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    // Written as given. The default 0 is what uncompressed files may carry.
    uint32_t sizeImage = 0;
    int tableEntries = -1;         // entries written; -1: 2^bits up to 8 bits, else none
    std::vector<uint32_t> masks{}; // after the 40 header bytes (inside a longer header)
    uint32_t gap = 0;              // bytes between the colour table and the rows
    Bytes table{};                 // defaults to a pattern
    Bytes rows{};                  // defaults to a pattern of the right size

    Bytes build() const {
        // -1 picks 2^bits entries for depths up to 8 and none above. Any other value writes
        // exactly that many entries.
        const int entries = tableEntries >= 0 ? tableEntries : (bits <= 8 ? 1 << bits : 0);
        const bool core = infoSize == 12;
        // Core files get 3 bytes per colour and the others 4. For example, 256 entries make 768 or
        // 1024 bytes.
        const Bytes t = table.empty() ? pattern(std::size_t(entries) * (core ? 3 : 4), 3) : table;
        // abs(height) lets a negative, top-down height still get a full set of rows.
        const Bytes r =
            rows.empty() ? pattern(std::size_t(std::abs(height)) * std::size_t(ctyrImage::BytesPerRow(width, bits)), 5)
                         : rows;
        // File header plus info header, all zero, so every field not set below reads 0.
        Bytes b(14 + infoSize, 0);
        b[0] = 'B';
        b[1] = 'M';
        put32(b, 14, infoSize);
        // The 12-byte core form has only 16-bit width and height, planes and depth. It has no
        // compression, size or colour-count fields.
        if (core) {
            put16(b, 18, static_cast<uint16_t>(width));
            put16(b, 20, static_cast<uint16_t>(height));
            put16(b, 22, 1);
            put16(b, 24, bits);
            b.insert(b.end(), t.begin(), t.end());
            // The row offset is written only after the table is appended, so it points just past
            // it. The file size is written last, after the rows.
            put32(b, 10, static_cast<uint32_t>(b.size()));
            b.insert(b.end(), r.begin(), r.end());
            put32(b, 2, static_cast<uint32_t>(b.size()));
            return b;
        }
        // Width and height are written as 32-bit two's complement, so a height of -3 becomes
        // 0xFFFFFFFD.
        put32(b, 18, static_cast<uint32_t>(width));
        put32(b, 22, static_cast<uint32_t>(height));
        put16(b, 26, 1);
        put16(b, 28, bits);
        put32(b, 30, compression);
        put32(b, 34, sizeImage);
        put32(b, 46, clrUsed);
        // Masks start at 54, the end of a 40-byte header. Inside a longer header they overwrite
        // its zero bytes. Past the header they grow the buffer, so three masks with infoSize 40
        // move the table from 54 to 66.
        for (std::size_t i = 0; i < masks.size(); ++i) {
            if (54 + 4 * i + 4 > b.size()) b.resize(54 + 4 * i + 4, 0);
            put32(b, 54 + 4 * i, masks[i]);
        }
        b.insert(b.end(), t.begin(), t.end());
        // The gap is filled with 0xEE and the row offset is written after it, so the rows start
        // beyond the gap.
        b.insert(b.end(), gap, 0xEE);
        put32(b, 10, static_cast<uint32_t>(b.size()));
        b.insert(b.end(), r.begin(), r.end());
        put32(b, 2, static_cast<uint32_t>(b.size()));
        return b;
    }
};

// Runs a shell command and returns its standard output; ok is false when it fails.
Bytes run(const std::string& cmd, bool& ok) {
    // ok is false when popen fails or when the command does not exit with status 0. Standard
    // output is collected either way.
    Bytes out;
    FILE* p = ::popen(cmd.c_str(), "r");
    ok = p != nullptr;
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    // pclose returns the wait status, which is 0 only for a normal exit with code 0.
    ok = ::pclose(p) == 0;
    return out;
}

// ImageMagick counts as present when `convert -version` exits with 0.
bool haveImageMagick() { return std::system("convert -version >/dev/null 2>&1") == 0; }

// A Python that has Pillow, or empty.
std::string pillowPython() {
    // Tries python3 from PATH first, then /usr/bin/python3, and returns the first whose `import
    // PIL` succeeds.
    for (const char* py : {"python3", "/usr/bin/python3"})
        if (std::system((std::string(py) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0) return py;
    return {};
}

// A -c script fragment with spaces on both sides, meant to go after the interpreter name and
// before the quoted file path. It writes the picture's RGB bytes, top row first, to standard
// output.
const char* const kPillowRgb = " -c \"import sys; from PIL import Image; "
                               "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" ";

// Writes a binary PPM (top row first) of the given RGB bytes.
void writePpm(const std::string& p, int w, int h, const Bytes& rgb) {
    // The P6 header gives width, height and a maximum of 255, followed by the raw RGB bytes.
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), rgb.begin(), rgb.end());
    writeFile(p, b);
}

} // namespace

// offBits and fileSize per case follow from 4-byte row padding. For example, 8 bits at width 10
// gives 12-byte rows, 3 * 12 = 36, 54 + 1024 = 1078 and 1078 + 36 = 1114. At 1 bit, 33 pixels take
// 5 bytes, padded to 8, and 2 entries of 4 bytes give 62 and then 78.
TEST(BmpFile, SaveWritesHeaderColourTableAndRowsOfEachDepth) {
    struct Case {
        int32_t bits, width, height;
        uint32_t offBits, fileSize;
    } cases[] = {
        {8, 10, 3, 1078, 1114}, {24, 5, 2, 54, 86}, {1, 33, 2, 62, 78},
        {4, 9, 3, 118, 142},    {16, 3, 2, 54, 70}, {32, 2, 2, 54, 70},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        ctyrImage img;
        load(img, c.bits, c.width, c.height);
        const std::string path = dir / ("out" + std::to_string(c.bits) + ".bmp");
        // Created after load, so only the save could raise the count, and saving must not announce
        // anything.
        Announcements seen(img);
        ASSERT_TRUE(img.SaveToBmpFile(path)) << img.LastErrorString;
        EXPECT_EQ(seen.count, 0);

        const Bytes f = readFile(path);
        ASSERT_EQ(f.size(), c.fileSize);
        EXPECT_EQ(le32(f, 10), c.offBits);
        // A colour table is expected only at depth 8 or less. Above that the rows follow the
        // header directly.
        expectPlainBitmap(f, c.width, c.height, c.bits, c.bits <= 8 ? toVector(img.PaletteData()) : Bytes{},
                          toVector(img.ImageData()));
    }
}

// For each depth, a 7 x 5 image is saved and then read into an image that already holds other
// data. The read must replace all of it, announce once, and give a file that saves back byte for
// byte the same.
TEST(BmpFile, ReadBackReproducesEveryDepthAndAnnouncesIt) {
    TempDir dir;
    for (int32_t bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        ctyrImage original;
        load(original, bits, 7, 5, static_cast<unsigned>(bits));
        const std::string path = dir / "a.bmp";
        ASSERT_TRUE(original.SaveToBmpFile(path));

        ctyrImage copy;
        load(copy, 24, 2, 2); // replaced entirely
        Announcements seen(copy);
        ASSERT_TRUE(copy.ReadFromBmpFile(path)) << copy.LastErrorString;
        // Exactly one announcement for a successful read, even though the image held data before.
        EXPECT_EQ(seen.count, 1);
        EXPECT_TRUE(copy.HasImageData());
        EXPECT_EQ(copy.BitsPerPixel(), bits);
        EXPECT_EQ(copy.ImageWidth(), 7);
        EXPECT_EQ(copy.ImageHeight(), 5);
        EXPECT_EQ(toVector(copy.ImageData()), toVector(original.ImageData()));
        EXPECT_EQ(toVector(copy.PaletteData()), toVector(original.PaletteData()));

        const std::string again = dir / "b.bmp";
        ASSERT_TRUE(copy.SaveToBmpFile(again));
        // Reading and saving again must reproduce the first file exactly, header fields included.
        EXPECT_EQ(readFile(again), readFile(path));
    }
}

// A save from an image without data fails with kNoFirstDimension, replacing any earlier message,
// and creates no file.
TEST(BmpFile, SaveFailuresLeaveTheImageAndReportWhy) {
    TempDir dir;
    ctyrImage empty;
    empty.LastErrorString = "before";
    EXPECT_FALSE(empty.SaveToBmpFile(dir / "none.bmp"));
    EXPECT_EQ(empty.LastErrorString, kNoFirstDimension);
    EXPECT_FALSE(fs::exists(dir / "none.bmp"));

    ctyrImage img;
    load(img, 8, 10, 3);
    const Bytes before = toVector(img.ImageData());
    struct Case {
        std::string path;
        int err;
    } cases[] = {{dir / "missing/folder/x.bmp", ENOENT}, {dir.path.string(), EISDIR}, {"", ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(img.SaveToBmpFile(c.path));
        EXPECT_EQ(img.LastErrorString, std::strerror(c.err));
        // A save that fails must not touch the image data.
        EXPECT_TRUE(img.HasImageData());
        EXPECT_EQ(toVector(img.ImageData()), before);
    }

    // Saving over a longer file leaves exactly the new bitmap.
    const std::string path = dir / "long.bmp";
    writeFile(path, Bytes(5000, 0x55));
    ASSERT_TRUE(img.SaveToBmpFile(path));
    // 1114 is the size of this 8-bit 10 x 3 image, so nothing of the 5000 bytes is left past the
    // new end.
    EXPECT_EQ(readFile(path).size(), 1114u);
}

// Each case is a file that ReadFromBmpFile must refuse with the given message. The refusal must
// leave the preloaded 10 x 3, 8-bit image, its data and the file unchanged, with no announcement.
TEST(BmpFile, FilesWeCannotTakeAreRefusedAndLeaveTheImage) {
    // The default file is 14 + 40 + 1024 + 24 = 1102 bytes, with three 8-byte rows of five pixels.
    const Bytes good = BmpFile{}.build();
    auto with = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // cut(n) keeps the first n bytes of good, and cutOff(b, n) drops the last n bytes of b.
    auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
    auto cutOff = [](const Bytes& b, std::size_t n) {
        return Bytes(b.begin(), b.end() - static_cast<std::ptrdiff_t>(n));
    };
    const Bytes core = BmpFile{.infoSize = 12}.build(); // 8 bits, 256 colours of 3 bytes
    const std::vector<uint32_t> masks565 = {0xF800, 0x07E0, 0x001F};
    struct Case {
        const char* name;
        Bytes file;
        const char* message = kNotBitmap;
    } cases[] = {
        {"empty file", {}},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!'}},
        {"png signature", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0}},
        {"lower-case bm", with([](Bytes& b) {
             b[0] = 'b';
             b[1] = 'm';
         })},
        {"file header cut", cut(13)},
        {"info header cut", cut(30)},
        {"colour table cut", cut(54 + 1000)},
        {"rows cut by one byte", cut(good.size() - 1)},
        {"depth 3", with([](Bytes& b) { put16(b, 28, 3); })},
        {"depth -1", with([](Bytes& b) { put16(b, 28, 0xFFFF); })},
        {"depth 0", with([](Bytes& b) { put16(b, 28, 0); })},
        {"run-length on 24 bits", BmpFile{.bits = 24, .compression = 1}.build()},
        {"4-bit run-length on 8 bits", with([](Bytes& b) { put32(b, 30, 2); })},
        {"run-length cut short", BmpFile{.compression = 1, .rows = {3, 7, 0, 0, 2, 9}}.build()},
        {"run-length absolute cut", BmpFile{.compression = 1, .rows = {0, 5, 1, 2}}.build()},
        {"run-length claims 30000 x 30000",
         BmpFile{.width = 30000, .height = 30000, .compression = 1, .rows = {0, 1}}.build()},
        {"jpeg rows", with([](Bytes& b) { put32(b, 30, 4); })},
        {"width 0", with([](Bytes& b) { put32(b, 18, 0); })},
        {"width negative", with([](Bytes& b) { put32(b, 18, static_cast<uint32_t>(-5)); })},
        {"height 0", with([](Bytes& b) { put32(b, 22, 0); })},
        {"core header of height 0", with([](Bytes& b) { put32(b, 14, 12); })},
        {"header size absurd", with([](Bytes& b) { put32(b, 14, 0x10000); })},
        {"header size 0", with([](Bytes& b) { put32(b, 14, 0); })},
        {"header size 8", with([](Bytes& b) { put32(b, 14, 8); })},
        {"header size 13", with([](Bytes& b) { put32(b, 14, 13); })},
        {"header size 66", with([](Bytes& b) { put32(b, 14, 66); })},
        {"header size 100", with([](Bytes& b) { put32(b, 14, 100); })},
        {"header size 128", with([](Bytes& b) { put32(b, 14, 128); })},
        {"header size cut", cut(16)},
        {"OS/2 2.x header of 16 bytes", with([](Bytes& b) { put32(b, 14, 16); }), kOs2Bitmap},
        {"OS/2 2.x header of 36 bytes", with([](Bytes& b) { put32(b, 14, 36); }), kOs2Bitmap},
        {"OS/2 2.x header of 64 bytes", BmpFile{.infoSize = 64}.build(), kOs2Bitmap},
        {"OS/2 1.x of 16 bits", BmpFile{.bits = 16, .infoSize = 12}.build()},
        {"OS/2 1.x of 32 bits", BmpFile{.bits = 32, .infoSize = 12}.build()},
        {"OS/2 1.x header cut", Bytes(core.begin(), core.begin() + 20)},
        {"OS/2 1.x colours cut", Bytes(core.begin(), core.begin() + 26 + 700)},
        {"OS/2 1.x rows inside the header",
         [&] {
             Bytes b = core;
             // Points the rows at offset 20, inside the 26 bytes of file and core headers.
             put32(b, 10, 20);
             return b;
         }()},
        {"OS/2 1.x rows cut by one byte", cutOff(core, 1)},
        {"rows inside the header", with([](Bytes& b) { put32(b, 10, 20); })},
        {"rows past the end", with([](Bytes& b) { put32(b, 10, static_cast<uint32_t>(b.size())); })},
        {"rows offset huge", with([](Bytes& b) { put32(b, 10, 0xFFFFFFF0u); })},
        {"claims 20000 x 20000", with([](Bytes& b) {
             // Claims 20000 rows of 20000 bytes each, far more than the file holds. Here this is
             // refused as not a bitmap, not reported as a system failure.
             put32(b, 18, 20000);
             put32(b, 22, 20000);
         })},
        {"bit fields of 4-4-4", BmpFile{.bits = 16, .compression = 3, .masks = {0x0F00, 0x00F0, 0x000F}}.build()},
        {"bit fields of 5-6-5 with blue on top",
         BmpFile{.bits = 16, .compression = 3, .masks = {0x001F, 0x07E0, 0xF800}}.build()},
        {"bit fields of 5-6-5 on 32 bits", BmpFile{.bits = 32, .compression = 3, .masks = masks565}.build()},
        {"bit fields of 5-6-5 cut in the masks",
         [&] {
             const Bytes b = BmpFile{.bits = 16, .compression = 3, .masks = masks565}.build();
             // 62 bytes hold the 54 header bytes and only the first two of the three masks.
             return Bytes(b.begin(), b.begin() + 62);
         }()},
        {"bit fields of 5-6-5, rows cut by one byte",
         cutOff(BmpFile{.bits = 16, .compression = 3, .masks = masks565}.build(), 1)},
        {"bit fields on 24 bits", BmpFile{.bits = 24, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}}.build()},
        {"bit fields cut",
         [] {
             const Bytes b = BmpFile{.bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}}.build();
             // 60 bytes end halfway through the second mask.
             return Bytes(b.begin(), b.begin() + 60);
         }()},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "bad.bmp";
        // The same path is rewritten for each case, and the case's file is compared with it again
        // after the read.
        writeFile(path, c.file);
        ctyrImage img;
        // A fresh image loaded before each read, so the checks below show whether the failed read
        // left it as it was.
        load(img, 8, 10, 3);
        const Bytes before = toVector(img.ImageData());
        Announcements seen(img);
        EXPECT_FALSE(img.ReadFromBmpFile(path));
        EXPECT_EQ(img.LastErrorString, c.message);
        EXPECT_EQ(seen.count, 0);
        EXPECT_EQ(img.ImageWidth(), 10);
        EXPECT_EQ(img.BitsPerPixel(), 8);
        EXPECT_EQ(toVector(img.ImageData()), before);
        EXPECT_EQ(readFile(path), c.file); // reading never changes the file
    }
}

// These failures empty the image. Among them are a missing file, a missing folder, a folder, and
// files the library reports as ENOMEM: a negative height, sizes of 0x7FFFFFFF, 4 GiB rows, and a
// negative height with 5-6-5 bit fields.
TEST(BmpFile, ReadFailuresOfTheSystemEmptyTheImageWithItsMessage) {
    TempDir dir;
    const std::string topDown = dir / "topdown.bmp", huge = dir / "huge.bmp", tooLong = dir / "toolong.bmp";
    const std::string topDown565 = dir / "topdown565.bmp";
    writeFile(topDown, BmpFile{.height = -3}.build());
    writeFile(topDown565,
              BmpFile{.height = -3, .bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}}.build());
    Bytes h = BmpFile{}.build();
    // Both dimensions are set to 0x7FFFFFFF, the largest positive 32-bit value.
    put32(h, 18, 0x7FFFFFFF);
    put32(h, 22, 0x7FFFFFFF);
    writeFile(huge, h);
    h = BmpFile{.bits = 32}.build();
    put32(h, 18, 0x40000000); // rows of 4 GiB
    put32(h, 22, 1);
    writeFile(tooLong, h);
    struct Case {
        std::string path;
        int err;
    } cases[] = {
        {dir / "missing.bmp", ENOENT},
        {dir / "no/such/dir.bmp", ENOENT},
        {dir.path.string(), EISDIR},
        {topDown, ENOMEM},
        {huge, ENOMEM},
        {tooLong, ENOMEM},
        {topDown565, ENOMEM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ctyrImage img;
        load(img, 8, 10, 3);
        Announcements seen(img);
        EXPECT_FALSE(img.ReadFromBmpFile(c.path));
        EXPECT_EQ(img.LastErrorString, std::strerror(c.err));
        // Unlike a refused file, these failures do announce once, because the image changes to
        // empty.
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(img.ImageHeight(), 0);
        EXPECT_EQ(img.BitsPerPixel(), 0);
        EXPECT_FALSE(img.HasImageData());
    }
    EXPECT_FALSE(fs::exists(dir / "missing.bmp")); // reading creates nothing
}

TEST(BmpFile, ValidFilesOtherWritersProduceAreReadAtTheirRows) {
    // Width 5 at 8 bits: rows of 8 bytes.
    const Bytes rows = pattern(24, 9);
    // 16 entries of 4 bytes. The image is expected to keep them as the first 64 of 1024 palette
    // bytes.
    Bytes table16 = pattern(64, 4);
    struct Case {
        const char* name;
        BmpFile file;
        Bytes wantTable; // the stored 256-entry table, zero-filled
    } cases[] = {
        {"short colour table", BmpFile{.clrUsed = 16, .tableEntries = 16, .table = table16, .rows = rows}, table16},
        {"gap before the rows", BmpFile{.gap = 30, .rows = rows}, pattern(1024, 3)},
        {"version 5 header", BmpFile{.infoSize = 124, .rows = rows}, pattern(1024, 3)},
        {"colour count above the depth", BmpFile{.clrUsed = 300, .rows = rows}, pattern(1024, 3)},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "in.bmp";
        writeFile(path, c.file.build());
        ctyrImage img;
        ASSERT_TRUE(img.ReadFromBmpFile(path)) << img.LastErrorString;
        EXPECT_EQ(img.BitsPerPixel(), 8);
        EXPECT_EQ(toVector(img.ImageData()), rows);
        Bytes want = c.wantTable;
        // Pads the expected table to 256 four-byte entries, with zeros after the file's own
        // colours.
        want.resize(1024, 0);
        EXPECT_EQ(toVector(img.PaletteData()), want);
        // (1, 1) is the first byte of the first stored row. (5, 3) is the fifth byte of the third
        // row, at offset 2 * 8 + 4.
        EXPECT_EQ(img.ImagePixel(1, 1), rows[0]);
        EXPECT_EQ(img.ImagePixel(5, 3), rows[16 + 4]);

        // What we write back is a plain bitmap with a 40-byte header.
        const std::string out = dir / "out.bmp";
        ASSERT_TRUE(img.SaveToBmpFile(out));
        const Bytes f = readFile(out);
        EXPECT_EQ(le32(f, 14), 40u);
        // 54 + 1024: the full 256-entry table is written back whatever the file held.
        EXPECT_EQ(le32(f, 10), 1078u);
        // The colour count written back may not exceed 256, even after a file that claimed 300.
        EXPECT_LE(le32(f, 46), 256u);
        ctyrImage back;
        ASSERT_TRUE(back.ReadFromBmpFile(out));
        EXPECT_EQ(toVector(back.ImageData()), rows);
    }
}

// In the first case, 3,7 writes three 7s, and 0,3 is an absolute run of 9,8,6 plus one pad byte,
// where 6 falls past the width of 5 and is dropped. Then 0,0 ends the row, 0,2,2,1 moves 2 right
// and 1 down to the third row, 2,5 writes two 5s there from the third column, and 0,1 ends the
// bitmap. Pixels never written read 0.
TEST(BmpFile, RunLengthRowsAreExpanded) {
    struct Case {
        const char* name;
        BmpFile file;
        Bytes want;
    } cases[] = {
        {"8 bits: run, odd absolute run past the width, end of row, jump, end",
         BmpFile{.compression = 1, .rows = {3, 7, 0, 3, 9, 8, 6, 0, 0, 0, 0, 2, 2, 1, 2, 5, 0, 1}},
         {7, 7, 7, 9, 8, 0, 0, 0, /**/ 0, 0, 0, 0, 0, 0, 0, 0, /**/ 0, 0, 5, 5, 0, 0, 0, 0}},
        {"8 bits: every row ended, no end mark",
         BmpFile{.height = 2, .compression = 1, .rows = {5, 1, 0, 0, 2, 4, 0, 0}},
         {1, 1, 1, 1, 1, 0, 0, 0, /**/ 4, 4, 0, 0, 0, 0, 0, 0}},
        {"4 bits: alternating run, absolute nibbles",
         BmpFile{.height = 2, .bits = 4, .compression = 2, .rows = {5, 0x12, 0, 0, 0, 3, 0xAB, 0xC0, 2, 0xDE, 0, 1}},
         {0x12, 0x12, 0x10, 0, /**/ 0xAB, 0xCD, 0xE0, 0}},
    };
    // In the 4-bit case, 5,0x12 writes five pixels alternating 1 and 2, giving 0x12 0x12 0x10. The
    // absolute run 0,3 gives the nibbles A, B, C from 0xAB 0xC0, and 2,0xDE adds D and E, so the
    // second row is 0xAB 0xCD 0xE0 with one padding byte.
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "rle.bmp", c.file.build());
        ctyrImage img;
        ASSERT_TRUE(img.ReadFromBmpFile(dir / "rle.bmp")) << img.LastErrorString;
        EXPECT_EQ(toVector(img.ImageData()), c.want);
        ASSERT_TRUE(img.SaveToBmpFile(dir / "plain.bmp"));
        const Bytes f = readFile(dir / "plain.bmp");
        // Written back uncompressed, with the size of the expanded rows in the header.
        EXPECT_EQ(le32(f, 30), 0u);
        EXPECT_EQ(le32(f, 34), c.want.size());
        EXPECT_EQ(le32(f, 2), f.size());
    }
}

TEST(BmpFile, UnsetImageSizeIsKeptAsRead) {
    // An uncompressed file may leave biSizeImage 0; the header is kept as read
    // and the file size written back is then just the offset of the rows.
    TempDir dir;
    writeFile(dir / "z.bmp", BmpFile{.bits = 24, .sizeImage = 0}.build());
    ctyrImage img;
    ASSERT_TRUE(img.ReadFromBmpFile(dir / "z.bmp"));
    ASSERT_TRUE(img.SaveToBmpFile(dir / "again.bmp"));
    const Bytes f = readFile(dir / "again.bmp");
    // At 24 bits, five pixels take 15 bytes, padded to 16. Three rows give 48 bytes after the 54
    // of header.
    EXPECT_EQ(f.size(), 54u + 48u);
    EXPECT_EQ(le32(f, 2), 54u);
    EXPECT_EQ(le32(f, 34), 0u);
}

// Bit-field files whose masks match the plain layout, 8-8-8 at 32 bits or 5-5-5 at 16, must be
// read with their rows unchanged.
TEST(BmpFile, BitFieldsThatMatchThePlainLayoutAreRead) {
    TempDir dir;
    const Bytes rows32 = pattern(5 * 4 * 3, 2);
    // Five 16-bit pixels take 10 bytes, padded to 12 per row, with the top bit of each pixel
    // cleared as load does.
    const Bytes rows16 = [] {
        Bytes r = pattern(12 * 3, 6);
        for (std::size_t i = 1; i < r.size(); i += 2) r[i] &= 0x7F;
        return r;
    }();
    struct Case {
        const char* name;
        BmpFile file;
        // Refers to rows32 or rows16, locals that outlive the cases array.
        const Bytes& rows;
    } cases[] = {
        {"32 bits, masks after the header",
         BmpFile{.bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}, .rows = rows32}, rows32},
        {"32 bits with alpha, masks inside a long header",
         BmpFile{.bits = 32,
                 .infoSize = 108,
                 .compression = 3,
                 .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                 .rows = rows32},
         rows32},
        {"16 bits 5-5-5", BmpFile{.bits = 16, .compression = 3, .masks = {0x7C00, 0x03E0, 0x1F}, .rows = rows16},
         rows16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "f.bmp", c.file.build());
        ctyrImage img;
        ASSERT_TRUE(img.ReadFromBmpFile(dir / "f.bmp")) << img.LastErrorString;
        EXPECT_EQ(toVector(img.ImageData()), c.rows);
        ASSERT_TRUE(img.SaveToBmpFile(dir / "g.bmp"));
        const Bytes f = readFile(dir / "g.bmp");
        EXPECT_EQ(le32(f, 30), 0u); // written back as plain rows
        EXPECT_EQ(le32(f, 10), 54u);
    }
}

TEST(BmpFile, FiveSixFiveBitFieldsBecomeTwentyFourBitPixels) {
    // 3 x 3 pixels: black, white, each full channel, the lowest and middle
    // steps and one mixed value; the file's row padding is not carried over.
    const uint16_t values[] = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x0821, 0x8410, 0x7BEF, 0x1234};
    const uint8_t rgb[][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0},     {0, 255, 0},  {0, 0, 255},
                              {8, 4, 8}, {132, 130, 132}, {123, 125, 123}, {16, 69, 165}};
    Bytes rows, want;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const uint16_t v = values[3 * y + x];
            rows.insert(rows.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
            // The expected rows are stored blue, green, red, the reverse of the rgb table.
            want.insert(want.end(), {rgb[3 * y + x][2], rgb[3 * y + x][1], rgb[3 * y + x][0]});
        }
        // A 16-bit row of three pixels is 6 bytes, padded to 8 with 0xEE here. The 24-bit row is 9
        // bytes, padded to 12 with zeros, and the 0xEE bytes must not appear in it.
        rows.insert(rows.end(), {0xEE, 0xEE});
        want.insert(want.end(), {0, 0, 0});
    }
    const std::vector<uint32_t> masks = {0xF800, 0x07E0, 0x001F};
    // The fourth mask, 0, fills the alpha slot of headers long enough to hold one.
    const std::vector<uint32_t> masksWithAlpha = {0xF800, 0x07E0, 0x001F, 0};
    struct Case {
        const char* name;
        BmpFile file;
    } cases[] = {
        {"masks after the header", BmpFile{.width = 3, .bits = 16, .compression = 3, .masks = masks, .rows = rows}},
        {"masks, then a colour table", BmpFile{.width = 3,
                                               .bits = 16,
                                               .compression = 3,
                                               .clrUsed = 16,
                                               .tableEntries = 16,
                                               .masks = masks,
                                               .rows = rows}},
        {"masks inside a version 3 header",
         BmpFile{.width = 3, .bits = 16, .infoSize = 56, .compression = 3, .masks = masksWithAlpha, .rows = rows}},
        {"masks inside a version 5 header, then a gap", BmpFile{.width = 3,
                                                                .bits = 16,
                                                                .infoSize = 124,
                                                                .compression = 3,
                                                                .masks = masksWithAlpha,
                                                                .gap = 6,
                                                                .rows = rows}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "565.bmp", c.file.build());
        ctyrImage img;
        Announcements seen(img);
        ASSERT_TRUE(img.ReadFromBmpFile(dir / "565.bmp")) << img.LastErrorString;
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(img.BitsPerPixel(), 24);
        EXPECT_EQ(img.ImageWidth(), 3);
        EXPECT_EQ(img.ImageHeight(), 3);
        EXPECT_EQ(toVector(img.ImageData()), want);
        // For this 24-bit image the test expects ImagePixel to give the sum of the three channel
        // bytes, which is 123 + 125 + 123 for this pixel.
        EXPECT_EQ(img.ImagePixel(2, 3), 123 + 125 + 123); // 0x7BEF, third row of the file

        // Written back as a plain 24-bit bitmap whose header describes the rows kept.
        ASSERT_TRUE(img.SaveToBmpFile(dir / "24.bmp"));
        // The header written back must describe 24-bit rows with no colour table.
        expectPlainBitmap(readFile(dir / "24.bmp"), 3, 3, 24, {}, want);
    }
}

TEST(BmpFile, FiveSixFiveRowsOfEveryPaddingAreWidenedInPlace) {
    // Rows of 16-bit and of 24-bit pixels are padded differently for each
    // width modulo 4; the widened rows must land whole, padding zeroed.
    TempDir dir;
    for (int32_t width = 1; width <= 9; ++width) {
        SCOPED_TRACE(width);
        const int32_t height = 4;
        // At width 3, for example, the 16-bit row is 6 bytes padded to 8 and the 24-bit row is 9
        // bytes padded to 12.
        const std::size_t inRow = std::size_t(ctyrImage::BytesPerRow(width, 16));
        const std::size_t outRow = std::size_t(ctyrImage::BytesPerRow(width, 24));
        const Bytes rows = pattern(inRow * height, unsigned(width));
        Bytes want(outRow * height, 0);
        for (std::size_t y = 0; y < std::size_t(height); ++y)
            for (std::size_t x = 0; x < std::size_t(width); ++x) {
                const unsigned v = rows[y * inRow + 2 * x] | rows[y * inRow + 2 * x + 1] << 8;
                // 5-6-5 layout: red in the top 5 bits, green in the next 6 and blue in the low 5.
                const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
                uint8_t* out = want.data() + y * outRow + 3 * x;
                // Widening repeats the top bits: blue 31 gives 248 + 7 = 255 and green 63 gives
                // 252 + 3 = 255.
                out[0] = static_cast<uint8_t>(b * 8 + b / 4);
                out[1] = static_cast<uint8_t>(g * 4 + g / 16);
                out[2] = static_cast<uint8_t>(r * 8 + r / 4);
            }
        writeFile(dir / "w.bmp", BmpFile{.width = width,
                                         .height = height,
                                         .bits = 16,
                                         .compression = 3,
                                         .masks = {0xF800, 0x07E0, 0x001F},
                                         .rows = rows}
                                     .build());
        ctyrImage img;
        ASSERT_TRUE(img.ReadFromBmpFile(dir / "w.bmp")) << img.LastErrorString;
        EXPECT_EQ(toVector(img.ImageData()), want);
    }
}

TEST(BmpFile, Os2OneFilesGetTheUsualHeaderAndFourByteColours) {
    // Colours of 3 bytes (blue, green, red) in the file, of 4 in the image.
    auto quads = [](const Bytes& triples, std::size_t entries) {
        Bytes q(entries * 4, 0);
        // Stops at whichever runs out first, the triples or the entries, so the 252-colour case
        // leaves its last four entries zero.
        for (std::size_t i = 0; i * 3 + 2 < triples.size() && i < entries; ++i)
            std::copy_n(triples.begin() + std::ptrdiff_t(3 * i), 3, q.begin() + std::ptrdiff_t(4 * i));
        return q;
    };
    auto rowsOf = [](int32_t width, int32_t height, int32_t bits) {
        return pattern(std::size_t(ctyrImage::BytesPerRow(width, bits)) * std::size_t(height), 9);
    };
    struct Case {
        const char* name;
        int32_t width, height, bits;
        int tableEntries; // written to the file; -1 for all 2^bits
    } cases[] = {
        {"1 bit", 33, 2, 1, -1},   {"4 bits", 5, 4, 4, -1},
        {"8 bits", 6, 5, 8, -1},   {"8 bits, rows after 252 colours", 6, 5, 8, 252},
        {"24 bits", 5, 3, 24, -1}, {"24 bits, widest row", 65535, 1, 24, -1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t entries = c.bits <= 8 ? std::size_t(1) << c.bits : 0;
        const Bytes triples = pattern((c.tableEntries >= 0 ? std::size_t(c.tableEntries) : entries) * 3, 4);
        const Bytes rows = rowsOf(c.width, c.height, c.bits);
        const BmpFile file{.width = c.width,
                           .height = c.height,
                           .bits = static_cast<uint16_t>(c.bits),
                           .infoSize = 12,
                           .tableEntries = c.tableEntries,
                           .table = triples,
                           .rows = rows};
        writeFile(dir / "os2.bmp", file.build());
        ctyrImage img;
        // A preloaded 2 x 2 image, so the read must replace the image and announce the change.
        load(img, 8, 2, 2);
        Announcements seen(img);
        ASSERT_TRUE(img.ReadFromBmpFile(dir / "os2.bmp")) << img.LastErrorString;
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(img.BitsPerPixel(), c.bits);
        EXPECT_EQ(img.ImageWidth(), c.width);
        EXPECT_EQ(img.ImageHeight(), c.height);
        EXPECT_EQ(toVector(img.ImageData()), rows);
        // Only images of 8 bits or less have a palette, expanded to four bytes per colour.
        const Bytes table = entries ? quads(triples, entries) : Bytes{};
        EXPECT_EQ(toVector(img.PaletteData()), table);

        // Written back with the usual header: sizes, depth and the size of the rows.
        ASSERT_TRUE(img.SaveToBmpFile(dir / "ours.bmp"));
        expectPlainBitmap(readFile(dir / "ours.bmp"), c.width, c.height, c.bits, table, rows);
    }
}

// Source pictures for the peers: six colours (lossless in a palette) and black and white.
struct PeerPictures {
    // A 7 x 5 colour picture and a 9 x 3 black-and-white one.
    static constexpr int W = 7, H = 5, BW = 9, BH = 3;
    Bytes colour, mono;
    PeerPictures() {
        const uint8_t cols[6][3] = {{255, 0, 0},  {0, 255, 0},    {0, 0, 255},
                                    {10, 20, 30}, {200, 100, 50}, {255, 255, 255}};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) colour.insert(colour.end(), cols[(x * 3 + y) % 6], cols[(x * 3 + y) % 6] + 3);
        for (int y = 0; y < BH; ++y)
            for (int x = 0; x < BW; ++x) mono.insert(mono.end(), 3, (x + y) % 3 == 0 ? 255 : 0);
    }
};

TEST(BmpFile, ReadsWhatImageMagickWrites) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick convert is not installed";
    TempDir dir;
    PeerPictures pics;
    writePpm(dir / "colour.ppm", pics.W, pics.H, pics.colour);
    writePpm(dir / "mono.ppm", pics.BW, pics.BH, pics.mono);
    struct Case {
        const char* args;
        bool mono;
        int32_t bits;
    } cases[] = {
        {"colour.ppm BMP3:", false, 24},
        {"colour.ppm ", false, 24},                                  // version 5 header
        {"colour.ppm -type Palette -compress none BMP3:", false, 4}, // sixteen-entry table
        {"colour.ppm -alpha on ", false, 32},                        // bit fields with alpha
        {"mono.ppm -type Bilevel BMP3:", true, 1},
        {"mono.ppm -monochrome ", true, 1}, // version 4 header
        // OS/2 1.x headers, colours of 3 bytes
        {"colour.ppm BMP2:", false, 24},
        {"colour.ppm -type Palette BMP2:", false, 4},
        {"mono.ppm -type Bilevel BMP2:", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = dir / "im.bmp";
        bool ok = false;
        // Runs in the temporary folder so the relative input name resolves. Error output goes into
        // the captured text, which is not compared.
        run("cd '" + dir.path.string() + "' && convert " + c.args + out + " 2>&1", ok);
        ASSERT_TRUE(ok);
        ctyrImage img;
        ASSERT_TRUE(img.ReadFromBmpFile(out)) << img.LastErrorString;
        EXPECT_EQ(img.BitsPerPixel(), c.bits);
        // Whatever depth ImageMagick picks, the decoded RGB must equal the source picture exactly.
        EXPECT_EQ(rgbTopDown(img), c.mono ? pics.mono : pics.colour);
    }
}

TEST(BmpFile, ReadsImageMagickEightBitFilesWithFullPalettes) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick convert is not installed";
    TempDir dir;
    // Twenty-odd colours make ImageMagick choose 8 bits and a 256-entry table.
    Bytes rgb;
    // The channels come from fixed formulas per pixel, so the same picture is converted in every
    // case.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            rgb.insert(rgb.end(),
                       {uint8_t((x * 37 + y * 11) % 256), uint8_t((x * 5 + y * 70) % 256), uint8_t(x * 90 % 256)});
    writePpm(dir / "c.ppm", 7, 5, rgb);
    struct Case {
        const char* format;
        uint32_t infoSize;
    } cases[] = {{"BMP3:", 40}, {"", 124}, {"BMP2:", 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string out = dir / "im8.bmp";
        bool ok = false;
        run("convert '" + (dir / "c.ppm") + "' -type Palette -compress none " + c.format + out + " 2>&1", ok);
        ASSERT_TRUE(ok);
        const Bytes f = readFile(out);
        ASSERT_EQ(le32(f, 14), c.infoSize);
        if (c.infoSize == 12) {
            ASSERT_EQ(le16(f, 24), 8);
            // In the core form the rows follow 14 + 12 header bytes and 256 colours of 3 bytes,
            // 794 in all.
            EXPECT_EQ(le32(f, 10), 14u + 12u + 256u * 3u);
        } else {
            ASSERT_EQ(le16(f, 28), 8);
            // A 40-byte or longer header must declare 256 colours used.
            EXPECT_EQ(le32(f, 46), 256u);
        }
        ctyrImage img;
        ASSERT_TRUE(img.ReadFromBmpFile(out)) << img.LastErrorString;
        EXPECT_EQ(rgbTopDown(img), rgb);
    }
    // Its default for 8-bit palettes is run-length rows.
    const std::string rle = dir / "rle.bmp";
    bool ok = false;
    run("convert '" + (dir / "c.ppm") + "' -type Palette BMP3:" + rle, ok);
    ASSERT_TRUE(ok);
    // Compression 1 is 8-bit run-length rows, so this checks the run-length reader against a peer.
    EXPECT_EQ(le32(readFile(rle), 30), 1u);
    ctyrImage img;
    ASSERT_TRUE(img.ReadFromBmpFile(rle)) << img.LastErrorString;
    EXPECT_EQ(rgbTopDown(img), rgb);
}

TEST(BmpFile, ReadsWhatPillowWrites) {
    const std::string py = pillowPython();
    if (py.empty()) GTEST_SKIP() << "Python with Pillow is not installed";
    TempDir dir;
    PeerPictures pics;
    writePpm(dir / "colour.ppm", pics.W, pics.H, pics.colour);
    writePpm(dir / "mono.ppm", pics.BW, pics.BH, pics.mono);
    struct Case {
        const char* convert;
        bool mono;
        int32_t bits;
    } cases[] = {
        {"im", false, 24},
        {"im.convert('RGBA')", false, 32},
        {"im.convert('P', palette=Image.ADAPTIVE, colors=6)", false, 8},
        {"im.convert('L')", true, 8},
        {"im.convert('1', dither=0)", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.convert);
        const std::string src = dir / (c.mono ? "mono.ppm" : "colour.ppm");
        const std::string out = dir / "pil.bmp";
        bool ok = false;
        // The script opens the source, applies the case's conversion and saves to argv[2]. Pillow
        // picks BMP from the .bmp name.
        run(py + " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); " + c.convert +
                ".save(sys.argv[2])\" '" + src + "' '" + out + "' 2>&1",
            ok);
        ASSERT_TRUE(ok);
        ctyrImage img;
        ASSERT_TRUE(img.ReadFromBmpFile(out)) << img.LastErrorString;
        EXPECT_EQ(img.BitsPerPixel(), c.bits);
        EXPECT_EQ(rgbTopDown(img), c.mono ? pics.mono : pics.colour);
    }
}

TEST(BmpFile, FiveSixFivePixelsAreWidenedAsImageMagickAndWithinPillowsRounding) {
    // Every 16-bit value once: 256 x 256 pixels. ImageMagick widens a channel
    // by repeating its top bits, as we do; Pillow scales and truncates
    // (v * 255 / 31), which can be one lower.
    const bool magick = haveImageMagick();
    const std::string py = pillowPython();
    if (!magick && py.empty()) GTEST_SKIP() << "neither ImageMagick nor Pillow is installed";
    Bytes rows;
    // Each 16-bit value once: 256 rows of 512 bytes, already a multiple of 4, so there is no
    // padding.
    for (unsigned v = 0; v < 0x10000; ++v)
        rows.insert(rows.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    const std::vector<uint32_t> masks = {0xF800, 0x07E0, 0x001F};
    TempDir dir;
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"masks after the header",
         BmpFile{.width = 256, .height = 256, .bits = 16, .compression = 3, .masks = masks, .rows = rows}.build()},
        {"masks, then a colour table", BmpFile{.width = 256,
                                               .height = 256,
                                               .bits = 16,
                                               .compression = 3,
                                               .clrUsed = 256,
                                               .tableEntries = 256,
                                               .masks = masks,
                                               .rows = rows}
                                           .build()},
        {"written by ImageMagick", {}},
    };
    if (magick) {
        // Its own picture: every 5-6-5 colour, widened, top row first.
        Bytes rgb;
        // Each channel is the 5-6-5 value shifted up with zero low bits, so its top bits are
        // exactly that value.
        for (unsigned v = 0; v < 0x10000; ++v)
            rgb.insert(rgb.end(), {static_cast<uint8_t>((v >> 11) << 3), static_cast<uint8_t>(((v >> 5) & 63) << 2),
                                   static_cast<uint8_t>((v & 31) << 3)});
        writePpm(dir / "all.ppm", 256, 256, rgb);
        bool ok = false;
        run("convert '" + (dir / "all.ppm") + "' -define bmp:subtype=RGB565 '" + (dir / "im565.bmp") + "' 2>&1", ok);
        ASSERT_TRUE(ok);
        // The third case is filled only when ImageMagick is present. Otherwise it stays empty and
        // the loop skips it.
        cases[2].file = readFile(dir / "im565.bmp");
        ASSERT_EQ(le16(cases[2].file, 28), 16);
        ASSERT_EQ(le32(cases[2].file, 30), 3u);
    }
    for (const Case& c : cases) {
        if (c.file.empty()) continue;
        SCOPED_TRACE(c.name);
        const std::string path = dir / "565.bmp";
        writeFile(path, c.file);
        ctyrImage img;
        ASSERT_TRUE(img.ReadFromBmpFile(path)) << img.LastErrorString;
        ASSERT_EQ(img.BitsPerPixel(), 24);
        const Bytes ours = rgbTopDown(img);
        bool ok = false;
        if (magick) {
            EXPECT_EQ(run("convert '" + path + "' -depth 8 rgb:-", ok), ours) << "ImageMagick";
            EXPECT_TRUE(ok);
        }
        if (!py.empty()) {
            const Bytes pillow = run(py + kPillowRgb + "'" + path + "'", ok);
            EXPECT_TRUE(ok);
            ASSERT_EQ(pillow.size(), ours.size());
            for (std::size_t i = 0; i < ours.size(); ++i) {
                // Pillow may be one below ours and never above. For a 5-bit value of 16, ours is
                // 132 while 16 * 255 / 31 truncates to 131.
                ASSERT_LE(pillow[i], ours[i]) << "byte " << i;
                ASSERT_LE(ours[i] - pillow[i], 1) << "byte " << i;
            }
        }
    }
}

TEST(BmpFile, PeersReadOurFilesWithTheSamePixels) {
    const bool magick = haveImageMagick();
    const std::string py = pillowPython();
    if (!magick && py.empty()) GTEST_SKIP() << "neither ImageMagick nor Pillow is installed";
    TempDir dir;
    for (int32_t bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        ctyrImage img;
        load(img, bits, 11, 4, static_cast<unsigned>(bits) + 3);
        if (bits == 16) {
            // Only full or empty 5-bit channels: every tool widens those alike.
            Bytes d = toVector(img.ImageData());
            for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
                // 0x4211 keeps the top bit of each 5-bit channel (bit 14 red, bit 9 green, bit 4
                // blue). The next line then sets each channel to all ones or all zeros.
                const unsigned v = (d[i] | d[i + 1] << 8) & 0x4211;
                const unsigned w = (v & 0x4000 ? 0x7C00 : 0) | (v & 0x200 ? 0x3E0 : 0) | (v & 0x10 ? 0x1F : 0);
                d[i] = static_cast<uint8_t>(w);
                d[i + 1] = static_cast<uint8_t>(w >> 8);
            }
            // Reloads the adjusted bytes at the same 11 x 4 size and depth, with no palette.
            ASSERT_TRUE(img.IntializeFromRawData(Variant(SafeArray::fromBytes(d)), 4, 11, 16, Variant()));
        }
        if (bits == 32) {
            // The fourth byte of a plain 32-bit pixel is unused; writers leave it 0.
            Bytes d = toVector(img.ImageData());
            for (std::size_t i = 3; i < d.size(); i += 4) d[i] = 0;
            ASSERT_TRUE(img.IntializeFromRawData(Variant(SafeArray::fromBytes(d)), 4, 11, 32, Variant()));
        }
        const std::string path = dir / ("ours" + std::to_string(bits) + ".bmp");
        ASSERT_TRUE(img.SaveToBmpFile(path));
        // The expected pixels come from our own image, so each peer must decode our file to
        // exactly the same RGB.
        const Bytes want = rgbTopDown(img);
        bool ok = false;
        if (magick) {
            EXPECT_EQ(run("convert '" + path + "' -depth 8 rgb:-", ok), want) << "ImageMagick";
            EXPECT_TRUE(ok);
        }
        if (!py.empty()) {
            EXPECT_EQ(run(py + kPillowRgb + "'" + path + "'", ok), want) << "Pillow";
            EXPECT_TRUE(ok);
        }
    }
}

TEST(BmpFile, DamagedHeadersAndCutsNeverReadPastTheFile) {
    // Every header byte set to extreme values, and every possible cut: each read
    // either fails cleanly or yields a consistent image.
    const Bytes bases[] = {
        BmpFile{}.build(),
        BmpFile{.bits = 24}.build(),
        BmpFile{.bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}}.build(),
        BmpFile{.height = 2, .bits = 4, .compression = 2, .rows = {5, 0x12, 0, 0, 0, 3, 0xAB, 0xC0, 2, 0xDE, 0, 1}}
            .build(),
        BmpFile{.bits = 4, .infoSize = 12}.build(),
        BmpFile{.bits = 16, .compression = 3, .clrUsed = 2, .tableEntries = 2, .masks = {0xF800, 0x07E0, 0x001F}}
            .build(),
    };
    TempDir dir;
    const std::string path = dir / "d.bmp";
    // A successful read must give data whose size is BytesPerRow(width, bits) * height, and a
    // failed one must leave a message. ASSERT in the lambda returns only from check.
    auto check = [&](const Bytes& file) {
        writeFile(path, file);
        ctyrImage img;
        if (img.ReadFromBmpFile(path)) {
            ASSERT_TRUE(img.HasImageData()) << img.LastErrorString;
            const std::size_t size = toVector(img.ImageData()).size();
            ASSERT_EQ(size, std::size_t(ctyrImage::BytesPerRow(img.ImageWidth(), img.BitsPerPixel())) *
                                std::size_t(img.ImageHeight()));
        } else {
            ASSERT_FALSE(img.LastErrorString.empty());
        }
    };
    for (const Bytes& base : bases) {
        // The first 70 bytes take in the file header, the info header and any masks, and each is
        // set to 0x00, 0x7F, 0x80 and 0xFF in turn.
        for (std::size_t at = 0; at < std::min<std::size_t>(base.size(), 70); ++at)
            for (uint8_t v : {0x00, 0x7F, 0x80, 0xFF}) {
                Bytes b = base;
                b[at] = v;
                SCOPED_TRACE(testing::Message() << "byte " << at << " = " << int(v));
                check(b);
            }
        // Every cut through the headers, then a spread of cuts through the rows.
        for (std::size_t n = 0; n < base.size(); n += n < 80 ? 1 : 37) {
            SCOPED_TRACE(testing::Message() << "cut at " << n);
            check(Bytes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(n)));
        }
    }
}
