/*
 * Runs fuzz targets over the image library, a file source for video and a region file reader,
 * aborting whenever a result contradicts what the API promises. Each target turns the fuzzer's
 * bytes into calls: the file targets write them to an in-memory file, while the raw targets decode
 * them through FuzzInput into image sizes, depths, arrays and a sequence of operations. Checks
 * compare results with a reference computed here, such as an exhaustive search, a luminance
 * formula or a round trip through write and read. Files and folders are static per target, so they
 * are reused by every run in one process.
 */
#include "FuzzTargets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "capture/sources/FileSource.h"
#include <tyr/Error.h>
#include <tyr/Nearest.h>
#include <tyr/RegionFile.h>
#include <tyr/ctyrImage.h>

namespace tyrfuzz {

using tyrImaging::ctyrImage;

// Prints the broken condition and aborts, so the fuzzer records the current input as a crash and
// can replay it.
void violated(const char* what) {
    std::fprintf(stderr, "tyr fuzz: broken promise: %s\n", what);
    std::abort();
}

namespace {

// The do/while(0) wrapper makes the macro one statement after an unbraced if; #cond passes the
// condition's source text to the report.
#define EXPECT_PROMISE(cond)                                                                                           \
    do {                                                                                                               \
        if (!(cond)) violated(#cond);                                                                                  \
    } while (0)

// Images are kept small enough that every operation finishes quickly; sizes
// past this still reach the library, but only with arrays that cannot match.
constexpr int64_t kLargestData = 1 << 20;

// An in-memory file with a path, so the file operations run at memory speed
// and nothing is left on disk between runs.
class MemoryFile {
public:
    // Prefers an anonymous memory file; only when memfd_create fails does it fall back to a
    // temporary file that is unlinked at once, leaving only the descriptor.
    MemoryFile() {
        mFd = ::memfd_create("tyr-fuzz", 0);
        if (mFd < 0) {
            char name[] = "/tmp/tyr-fuzz-XXXXXX";
            mFd = ::mkstemp(name);
            if (mFd < 0) violated("no temporary file");
            mPath = name;
            ::unlink(name);
        }
        // The path names the descriptor through /proc/self/fd, so the library can open it by name
        // even though no directory entry exists.
        mPath = "/proc/self/fd/" + std::to_string(mFd);
    }
    // The descriptor is closed only here; copying is deleted below so two objects never close the
    // same descriptor.
    ~MemoryFile() { ::close(mFd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    void write(const uint8_t* data, std::size_t size) {
        // Truncating first matters because one object is reused across runs: a shorter input must
        // not keep the tail of a longer earlier one.
        if (::ftruncate(mFd, 0) != 0) violated("cannot empty the temporary file");
        std::size_t done = 0;
        while (done < size) {
            // pwrite at an explicit offset writes from the start no matter where the file position
            // was left; short writes are resumed, and an error or zero write aborts.
            const ssize_t n = ::pwrite(mFd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) violated("cannot write the temporary file");
            done += static_cast<std::size_t>(n);
        }
    }
    const std::string& path() const { return mPath; }

private:
    int mFd = -1;
    std::string mPath;
};

// Bytes per stored row: pixels packed by depth, rounded up to a multiple of 4. For example 10
// pixels at 4 bits give 5 bytes, padded to 8; 5 pixels at 24 bits give 15, padded to 16. Unknown
// depths and non-positive widths yield 0.
int64_t rowBytes(int64_t width, int32_t bits) {
    if (width <= 0) return 0;
    int64_t n;
    switch (bits) {
    case 1: n = (width + 7) / 8; break;
    case 4: n = (width + 1) / 2; break;
    case 8: n = width; break;
    case 16: n = 2 * width; break;
    case 24: n = 3 * width; break;
    case 32: n = 4 * width; break;
    default: return 0;
    }
    return (n + 3) & ~int64_t(3);
}

// Mostly a supported depth, with 8 bits three times in eight; picks 240 to 247 give -2..40, mostly
// unsupported, and 248 or more any 32-bit value.
int32_t depth(FuzzInput& in) {
    static constexpr int32_t kDepths[] = {1, 4, 8, 8, 8, 16, 24, 32};
    const uint8_t pick = in.byte();
    if (pick < 240) return kDepths[pick % 8];
    if (pick < 248) return in.inRange(-2, 40);
    return in.int32();
}

// About 200 in 256 picks give 1..40, 30 give up to 600, 15 give zero or negative sizes, and the
// rest any 32-bit value.
int32_t extent(FuzzInput& in) {
    const uint8_t pick = in.byte();
    if (pick < 200) return in.inRange(1, 40);
    if (pick < 230) return in.inRange(1, 600);
    if (pick < 245) return in.inRange(-2, 0);
    return in.int32();
}

// A value for an array argument: usually a byte array from index 1 of the
// given length, else one of the shapes a client could pass by mistake.
// At most `fromInput` bytes are taken from the input; the rest repeat them,
// so a colour table does not eat the bytes meant for the pixels.
tyr::Variant arrayValue(FuzzInput& in, int64_t wanted, std::size_t fromInput) {
    // Pick bands: below 160 and above 230 the exact length; 160..199 off by up to 3; 200..214 any
    // length to 2048; 215..224 a lower bound of -2..2; 225..230 a value of the wrong kind.
    const uint8_t pick = in.byte();
    int64_t count = wanted;
    int32_t lower = 1;
    if (pick >= 160 && pick < 200) count = wanted + in.inRange(-3, 3);
    if (pick >= 200 && pick < 215) count = in.inRange(0, 2048);
    if (pick >= 215 && pick < 225) lower = in.inRange(-2, 2);
    // A length of -1 from load, any other negative one, or one past the size limit is replaced by
    // 0..64, so oversized images still receive some array.
    if (count < 0 || count > kLargestData) count = in.inRange(0, 64);
    switch (pick) {
    case 225: return tyr::Variant();
    case 226: return tyr::Variant(tyr::SafeArray());
    case 227: return tyr::Variant(in.int32());
    case 228: return tyr::Variant(std::string("not an array"));
    case 229: return tyr::Variant(tyr::SafeArray::vector(tyr::VarType::Long, in.inRange(0, 64)));
    case 230: {
        const int32_t a = in.inRange(1, 8), b = in.inRange(1, 8);
        return tyr::Variant(tyr::SafeArray(tyr::VarType::Byte, {tyr::Bound{1, a}, tyr::Bound{1, b}}));
    }
    default: break;
    }
    std::vector<uint8_t> bytes = in.bytes(std::min(static_cast<std::size_t>(count), fromInput));
    const std::size_t taken = bytes.size();
    bytes.resize(static_cast<std::size_t>(count), 0);
    // Fills the padding by repeating what was taken: 3 bytes a b c with a count of 7 become a b c
    // a b c a. If nothing was taken the array stays all zeros.
    for (std::size_t i = taken; taken != 0 && i < bytes.size(); ++i) bytes[i] = bytes[i % taken];
    return tyr::Variant(tyr::SafeArray::fromBytes(bytes, lower));
}

// Loads an image from fuzzed arrays; the result may be a failure, an empty
// image or a valid one of any depth.
void load(FuzzInput& in, ctyrImage& image) {
    // Depth, height, width, palette and data are drawn in this fixed order, so the same bytes
    // always build the same image.
    const int32_t bits = depth(in);
    const int32_t height = extent(in);
    const int32_t width = extent(in);
    int64_t wanted = 0;
    if (height > 0 && width > 0) {
        const int64_t row = rowBytes(width, bits);
        // Dividing before multiplying avoids overflow: 600 pixels at 32 bits give 2400-byte rows,
        // and 1048576 / 2400 = 436 is below a height of 600, so wanted becomes -1.
        wanted = row != 0 && height <= kLargestData / row ? row * height : -1;
    }
    // A table of 4 << bits bytes (8 for 1 bit, 1024 for 8 bits), else 1024; at most 16 bytes come
    // from the input.
    const tyr::Variant palette = arrayValue(in, bits >= 1 && bits <= 8 ? int64_t(4) << bits : 1024, 16);
    const tyr::Variant data = arrayValue(in, wanted, kLargestData);
    // On success the image must report exactly the given sizes and depth and hand back pixels
    // equal to the array passed in.
    const bool loaded = image.IntializeFromRawData(data, height, width, bits, palette);
    if (loaded) {
        EXPECT_PROMISE(image.HasImageData());
        EXPECT_PROMISE(image.ImageHeight() == height && image.ImageWidth() == width && image.BitsPerPixel() == bits);
        const tyr::Variant copy = image.ImageData();
        EXPECT_PROMISE(copy.array() && *copy.array() == *data.array());
    }
}

// Mask kinds: none, a scalar, a Long array of wrong shape, 3x3 doubles of any value, 3x3 variants
// mixing digit texts and integers, and in three picks of eight a 3x3 Long mask.
tyr::Variant maskValue(FuzzInput& in) {
    switch (in.byte() % 8) {
    case 0: return tyr::Variant();
    case 1: return tyr::Variant(in.int32());
    case 2: { // the wrong shape
        const int32_t a = in.inRange(0, 4), b = in.inRange(0, 4);
        return tyr::Variant(tyr::SafeArray(tyr::VarType::Long, {tyr::Bound{1, a}, tyr::Bound{1, b}}));
    }
    case 3: { // doubles, any value
        tyr::SafeArray m(tyr::VarType::Double, {tyr::Bound{1, 3}, tyr::Bound{1, 3}});
        for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i) m.set({i, j}, tyr::Variant(in.float64()));
        return tyr::Variant(std::move(m));
    }
    case 4: { // values of any type, texts included
        tyr::SafeArray m(tyr::VarType::Variant, {tyr::Bound{1, 3}, tyr::Bound{1, 3}});
        for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i)
                m.set({i, j}, in.flag() ? tyr::Variant(std::to_string(in.inRange(-9, 9))) : tyr::Variant(in.int32()));
        return tyr::Variant(std::move(m));
    }
    default: { // 32-bit integers, small or any
        tyr::SafeArray m(tyr::VarType::Long, {tyr::Bound{1, 3}, tyr::Bound{1, 3}});
        // One mask in four takes arbitrary 32-bit entries; the rest stay within -8..8.
        const bool wild = in.byte() % 4 == 0;
        for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i) m.set({i, j}, tyr::Variant(wild ? in.int32() : in.inRange(-8, 8)));
        return tyr::Variant(std::move(m));
    }
    }
}

// One in four 1.0, one in four raw bits as a double, otherwise a multiple of 1/8 from -8 to 8.
double multiplier(FuzzInput& in) {
    switch (in.byte() % 4) {
    case 0: return 1.0;
    case 1: return in.float64(); // NaN and infinities included
    default: return in.inRange(-64, 64) / 8.0;
    }
}

// A histogram that is produced must have 256 counts that add up to height times width, so each
// pixel is counted exactly once.
void checkHistogram(ctyrImage& image) {
    tyr::Variant histogram;
    if (!image.Histogram(histogram)) return;
    const tyr::SafeArray* counts = histogram.array();
    EXPECT_PROMISE(counts && counts->size() == 256);
    int64_t total = 0;
    for (std::size_t i = 0; i < 256; ++i) total += counts->longData()[i];
    EXPECT_PROMISE(total == int64_t(image.ImageHeight()) * image.ImageWidth());
}

// Positions of a line or circle profile are computed with 32-bit results;
// coordinates far apart overflow them, which the library reports as an
// overflow error. Lines longer than this are not sampled: their profile is
// legitimately that many elements long.
constexpr double kLongestProfile = 1 << 22;

void profile(FuzzInput& in, ctyrImage& image) {
    // Mostly one of the four defined kinds 0..3; picks of 240 or more give any 32-bit value,
    // testing unknown kinds.
    const auto type = static_cast<tyrImaging::tyrImgROIType>(in.byte() < 240 ? in.inRange(0, 3) : in.int32());
    const int32_t x1 = in.coordinate(image.ImageWidth()), y1 = in.coordinate(image.ImageHeight());
    const int32_t x2 = in.coordinate(image.ImageWidth()), y2 = in.coordinate(image.ImageHeight());
    const double dx = double(x2) - x1, dy = double(y2) - y1;
    // Only lines are skipped by length; circles and other kinds go through with any coordinates.
    if (type == tyrImaging::tyrImgROITLine && std::sqrt(dx * dx + dy * dy) > kLongestProfile) return;
    // The sentinel 12345 shows afterwards whether DataArray wrote to the result at all.
    tyr::Variant result(int32_t(12345));
    try {
        // A tyr::Error is allowed; otherwise DataArray must return true for any kind and
        // coordinates.
        EXPECT_PROMISE(image.DataArray(type, x1, y1, x2, y2, result));
    } catch (const tyr::Error&) {
        return;
    }
    // Boxes and unknown kinds must leave the result exactly as it was passed in.
    if (type == tyrImaging::tyrImgROITBox || int32_t(type) > 3 || int32_t(type) < 0) {
        EXPECT_PROMISE(result == tyr::Variant(int32_t(12345)));
        return;
    }
    if (type == tyrImaging::tyrImgROITPoint) {
        // A point gives a single value, equal to the pixel ImagePixel reads at the same place.
        EXPECT_PROMISE(!result.isArray() && result.toLong() == image.ImagePixel(x1, y1));
        return;
    }
    const tyr::SafeArray* values = result.array();
    // Lines and circles give a Long array starting at index 1; circles always have 360 elements.
    EXPECT_PROMISE(values && values->elementType() == tyr::VarType::Long && values->lbound() == 1);
    if (type == tyrImaging::tyrImgROITCircle) EXPECT_PROMISE(values->size() == 360);
    // Each element is the pixel at the clamped position GetDataXY names.
    const std::size_t n = values->size();
    if (n == 1 && type == tyrImaging::tyrImgROITLine) return; // the unclamped single-pixel case
    // Up to 4096 elements each is checked; longer profiles are sampled about 1024 times, e.g.
    // 10000 elements with step 9.
    const std::size_t step = n <= 4096 ? 1 : n / 1024;
    for (std::size_t k = 0; k < n; k += step) {
        int32_t x = -7, y = -7;
        // Indices passed to GetDataXY start at 0 while the array's own bound starts at 1.
        image.GetDataXY(type, static_cast<int32_t>(k), x, y, x1, y1, x2, y2);
        // The position is clamped into 1..height and 1..width before it is compared with
        // ImagePixel.
        y = std::max(std::min(y, image.ImageHeight()), 1);
        x = std::max(std::min(x, image.ImageWidth()), 1);
        EXPECT_PROMISE(values->longData()[k] == image.ImagePixel(x, y));
    }
}

// The exhaustive search as the method is defined: every placement in scan
// order, the first strictly smallest sum below 16000000 wins. The library may
// take any shortcut that gives the same answer.
struct Found {
    // minMSE is the best sum divided by the template's area; x and y are the 1-based position of
    // the template's first pixel.
    int32_t minMSE, x, y;
};
// Reads both images as 8-bit rows padded to 4 bytes, since the strides are computed with
// rowBytes(…, 8).
Found searchByDefinition(ctyrImage& image, ctyrImage& templ) {
    const tyr::Variant big = image.ImageData(), small = templ.ImageData();
    const uint8_t* a = big.array()->byteData();
    const uint8_t* t = small.array()->byteData();
    const int64_t H = image.ImageHeight(), W = image.ImageWidth(), h = templ.ImageHeight(), w = templ.ImageWidth();
    const int64_t stride = rowBytes(W, 8), tplStride = rowBytes(w, 8);
    int64_t best = 16000000, bestX = 0, bestY = 0;
    for (int64_t y0 = 0; y0 + h <= H; ++y0)
        for (int64_t x0 = 0; x0 + w <= W; ++x0) {
            int64_t sum = 0;
            for (int64_t y = 0; y < h; ++y)
                for (int64_t x = 0; x < w; ++x) {
                    const int64_t d = int64_t(a[(y0 + y) * stride + x0 + x]) - t[y * tplStride + x];
                    sum += d * d;
                }
            // Strictly less keeps the earliest placement in scan order when sums tie; if none is
            // below 16000000 the result is that bound over the area at position (1, 1).
            if (sum < best) {
                best = sum;
                bestX = x0;
                bestY = y0;
            }
        }
    // Integer division: a best sum of 10 over a 2x2 template gives minMSE 2. Adding 1 converts the
    // 0-based loop offsets to 1-based positions.
    return {int32_t(best / (h * w)), int32_t(bestX + 1), int32_t(bestY + 1)};
}

// Luminance of a 24-bit pixel as the reduction defines it, in double.
uint8_t luminanceByDefinition(int32_t r, int32_t g, int32_t b) {
    // The terms are added in this order, green and red before blue, because a different order of
    // double additions can round a sum lying near .5 the other way.
    const double v = 0.587 * g + 0.299 * r;
    return static_cast<uint8_t>(tyr::nearest(v + 0.114 * b));
}

// No result is checked: any kind, index and line ends are passed so that only crashes and
// sanitizer reports count, and tyr::Error is tolerated.
void positions(FuzzInput& in, ctyrImage& image) {
    const auto type = static_cast<tyrImaging::tyrImgROIType>(in.byte() < 240 ? in.inRange(0, 3) : in.int32());
    const int32_t index = in.flag() ? in.int32() : in.inRange(-400, 800);
    int32_t x = -7, y = -7;
    try {
        image.GetDataXY(type, index, x, y, in.int32(), in.int32(), in.int32(), in.int32());
    } catch (const tyr::Error&) {
    }
}

} // namespace

// Another name for the same check, for checks made inside the file-driven targets.
#define EXPECT_IN_TARGET EXPECT_PROMISE

int bmpFile(const uint8_t* data, std::size_t size) {
    // Both files persist for the whole process; write() empties the first before every run.
    static MemoryFile file;
    static MemoryFile copy;
    file.write(data, size);
    ctyrImage image;
    if (!image.ReadFromBmpFile(file.path())) {
        // A failed read must leave a message in LastErrorString.
        EXPECT_IN_TARGET(!image.LastErrorString.empty());
        return 0;
    }
    EXPECT_IN_TARGET(image.HasImageData());
    // What was read is written back and read again unchanged.
    EXPECT_IN_TARGET(image.SaveToBmpFile(copy.path()));
    ctyrImage again;
    EXPECT_IN_TARGET(again.ReadFromBmpFile(copy.path()));
    EXPECT_IN_TARGET(again.BitsPerPixel() == image.BitsPerPixel() && again.ImageWidth() == image.ImageWidth() &&
                     again.ImageHeight() == image.ImageHeight());
    EXPECT_IN_TARGET(again.ImageData() == image.ImageData() && again.PaletteData() == image.PaletteData());

    checkHistogram(image);
    // Probes every quarter of the image from row and column 0 to one past the far edge, so both
    // out-of-range sides are read.
    for (int32_t y = 0; y <= image.ImageHeight() + 1; y += std::max(1, image.ImageHeight() / 4))
        for (int32_t x = 0; x <= image.ImageWidth() + 1; x += std::max(1, image.ImageWidth() / 4))
            (void)image.ImagePixel(x, y);
    // A successful conversion must leave an 8-bit image.
    if (image.ConvertTo256Colors(tyrImaging::tyrImgConvertHue)) EXPECT_IN_TARGET(image.BitsPerPixel() == 8);
    (void)image.Convolution(false);
    (void)image.ThresholdImage();
    tyr::Variant line;
    (void)image.DataArray(tyrImaging::tyrImgROITLine, 1, 1, image.ImageWidth(), image.ImageHeight(), line);
    return 0;
}

int rawImage(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    // a is the image every step works on; b is the second image used as template, comparison
    // target and cut destination. Both are shared pointers because the cut and copy steps hand
    // them out.
    auto a = std::make_shared<ctyrImage>();
    auto b = std::make_shared<ctyrImage>();
    load(in, *a);
    load(in, *b);

    // Stops after 48 steps or when the input runs out, since reads past the end would otherwise
    // repeat step 0 with zeros.
    for (int step = 0; step < 48 && !in.empty(); ++step) {
        ctyrImage& image = *a;
        switch (in.byte() % 16) {
        case 0: checkHistogram(image); break;
        case 1: {
            // Most values are 0..255; picks of 224 or more give any 32-bit value. The segmentation
            // bounds lean toward the edges of the 0..256 range.
            image.MaxColor(in.byte() < 224 ? in.inRange(0, 255) : in.int32());
            const int32_t start = in.coordinate(256), finish = in.coordinate(256);
            (void)image.HistogramSegmentation(in.flag(), start, finish);
            break;
        }
        case 2:
            image.MaxColor(in.byte() < 224 ? in.inRange(0, 255) : in.int32());
            image.ThresholdValue(in.byte() < 224 ? in.inRange(-1, 256) : in.int32());
            (void)image.ThresholdImage();
            break;
        case 3: {
            const uint8_t pick = in.byte();
            image.ConvolutionMaskType(
                static_cast<tyrImaging::tyrIMGConvolutionMaskType>(pick < 240 ? pick % 4 : in.int32()));
            // A custom mask is drawn only when that kind is selected, so input bytes are not spent
            // on unused masks.
            if (image.ConvolutionMaskType() == tyrImaging::tyrIMGCTCustomMask)
                image.CustomConvolutionMask(maskValue(in));
            image.CustomConvolutionMultipler(multiplier(in));
            image.MaxColor(in.byte() < 224 ? in.inRange(0, 255) : in.int32());
            image.ThresholdValue(in.byte() < 224 ? in.inRange(-1, 256) : in.int32());
            // The pixels are saved first so a rejected mask or factor can be shown to have changed
            // nothing.
            const tyr::Variant before = image.ImageData();
            try {
                const bool done = image.Convolution(in.flag());
                if (done) EXPECT_PROMISE(image.HasImageData());
            } catch (const tyr::Error&) {
                // A mask or factor that cannot be used is raised before any pixel changes.
                EXPECT_PROMISE(image.ImageData() == before);
            }
            break;
        }
        case 4: {
            const int32_t plane = in.byte() < 240 ? in.inRange(0, 7) : in.int32();
            const int32_t w = image.ImageWidth(), h = image.ImageHeight();
            // Success is allowed only for a 24-bit image holding data; other depths and empty
            // images must fail.
            const bool was24 = image.BitsPerPixel() == 24 && image.HasImageData();
            const tyr::Variant before = image.ImageData();
            if (image.ConvertTo256Colors(static_cast<tyrImaging::tyrImgConvertColor>(plane))) {
                EXPECT_PROMISE(was24 && image.HasImageData() && image.BitsPerPixel() == 8);
                EXPECT_PROMISE(image.ImageWidth() == w && image.ImageHeight() == h);
                const tyr::Variant after = image.ImageData();
                const uint8_t* in24 = before.array()->byteData();
                const uint8_t* out8 = after.array()->byteData();
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        // 24-bit pixels are stored blue, green, red, so p[2] is red and p[0] blue;
                        // both rows use their own padded strides.
                        const uint8_t* p = in24 + y * rowBytes(w, 24) + 3 * x;
                        const uint8_t v = out8[y * rowBytes(w, 8) + x];
                        if (plane == tyrImaging::tyrImgConvertGrayLuminance)
                            EXPECT_PROMISE(v == luminanceByDefinition(p[2], p[1], p[0]));
                        if (plane == tyrImaging::tyrImgConvertBlue) EXPECT_PROMISE(v == p[0]);
                        if (plane == tyrImaging::tyrImgConvertGreen) EXPECT_PROMISE(v == p[1]);
                        // Intensity is the integer mean, truncated: 255, 0 and 1 give 85.
                        if (plane == tyrImaging::tyrImgConvertIntensity) EXPECT_PROMISE(v == (p[0] + p[1] + p[2]) / 3);
                    }
            }
            break;
        }
        case 5: profile(in, image); break;
        case 6: positions(in, image); break;
        case 7: {
            // cut starts as b so that a failed cut can be shown to leave the pointer alone.
            std::shared_ptr<ctyrImage> cut = b;
            const int32_t x1 = in.coordinate(image.ImageWidth()), y1 = in.coordinate(image.ImageHeight());
            const int32_t x2 = in.coordinate(image.ImageWidth()), y2 = in.coordinate(image.ImageHeight());
            if (image.CreateImageFromSubset(x1, y1, x2, y2, cut)) {
                EXPECT_PROMISE(cut != b && cut->HasImageData() && cut->BitsPerPixel() == 8);
                // Sizes are inclusive of both corners: x from 3 to 7 gives width 5, in either
                // order.
                EXPECT_PROMISE(int64_t(cut->ImageWidth()) == std::llabs(int64_t(x2) - x1) + 1);
                EXPECT_PROMISE(int64_t(cut->ImageHeight()) == std::llabs(int64_t(y2) - y1) + 1);
                // The cut sits in its source at its lower-left corner with no error.
                double mse = -1;
                EXPECT_PROMISE(
                    image.CompareImageByPixelAndReturnMSE(cut, mse, std::min(x1, x2) - 1, std::min(y1, y2) - 1));
                EXPECT_PROMISE(mse == 0.0);
                // Half the time the cut becomes b, so later steps use it as template and
                // comparison target.
                if (in.flag()) b = cut;
            } else {
                EXPECT_PROMISE(cut == b);
            }
            break;
        }
        case 8: {
            double mse = -1;
            const int32_t dx = in.coordinate(image.ImageWidth()), dy = in.coordinate(image.ImageHeight());
            // On success the error must equal the mean squared difference at the 0-based offset
            // dx, dy, recomputed here; on failure mse must stay untouched at -1.
            if (image.CompareImageByPixelAndReturnMSE(b, mse, dx, dy)) {
                const tyr::Variant mine = image.ImageData(), theirs = b->ImageData();
                const int64_t h = b->ImageHeight(), w = b->ImageWidth();
                const int64_t stride = rowBytes(image.ImageWidth(), 8), otherStride = rowBytes(w, 8);
                int64_t sum = 0;
                for (int64_t y = 0; y < h; ++y)
                    for (int64_t x = 0; x < w; ++x) {
                        const int64_t d = int64_t(mine.array()->byteData()[(y + dy) * stride + x + dx]) -
                                          theirs.array()->byteData()[y * otherStride + x];
                        sum += d * d;
                    }
                EXPECT_PROMISE(mse == double(sum) / (double(h) * double(w)));
            } else
                EXPECT_PROMISE(mse == -1);
            break;
        }
        case 9: {
            // The search is exhaustive by design; placements times template
            // size is kept within what runs in a fraction of a second.
            const int64_t h = b->ImageHeight(), w = b->ImageWidth();
            const int64_t H = image.ImageHeight(), W = image.ImageWidth();
            // Placements times template area; a 100x100 image and a 10x10 template give 91 * 91 *
            // 100 = 828100, far below the cap.
            const int64_t work = (H - h + 1 > 0 ? H - h + 1 : 0) * (W - w + 1 > 0 ? W - w + 1 : 0) * h * w;
            if (work > 20000000) break;
            int32_t minMSE = -1, x = -1, y = -1;
            // Only a successful search is checked, against the result searchByDefinition computes.
            if (image.FindImage(b, minMSE, x, y)) {
                const Found expected = searchByDefinition(image, *b);
                EXPECT_PROMISE(minMSE == expected.minMSE && x == expected.x && y == expected.y);
            }
            break;
        }
        case 10: {
            const int32_t x = in.coordinate(image.ImageWidth()), y = in.coordinate(image.ImageHeight());
            if (in.flag())
                image.ImagePixel(x, y, in.int32());
            else
                (void)image.ImagePixel(x, y);
            break;
        }
        case 11: {
            const bool valid = image.HasImageData();
            const tyr::Variant pixels = image.ImageData();
            const tyr::Variant palette = image.PaletteData();
            // ImageData is an array even for an empty image.
            EXPECT_PROMISE(pixels.isArray());
            if (valid) {
                const int32_t bits = image.BitsPerPixel();
                // Depths up to 8 bits carry 4 << bits palette bytes; deeper images none.
                const std::size_t tableBytes = bits <= 8 ? std::size_t(4) << bits : 0;
                EXPECT_PROMISE(palette.isArray() && palette.array()->size() == tableBytes);
                EXPECT_PROMISE(int64_t(pixels.array()->size()) ==
                               rowBytes(image.ImageWidth(), bits) * image.ImageHeight());
            } else {
                // An image without data must report no palette at all.
                EXPECT_PROMISE(palette.isEmpty());
            }
            break;
        }
        case 12: image.ClearImageData(); break;
        // Reloads a from further input, possibly into an empty or failed state.
        case 13: load(in, image); break;
        case 14: std::swap(a, b); break;
        default: {
            // Copies out through the public arrays and in again.
            auto c = std::make_shared<ctyrImage>();
            const tyr::Variant palette = image.PaletteData();
            // The copy is made only from the public pixel and palette arrays and only for an image
            // holding data.
            if (image.HasImageData() && c->IntializeFromRawData(image.ImageData(), image.ImageHeight(),
                                                                image.ImageWidth(), image.BitsPerPixel(), palette)) {
                // Only 8-bit images are compared pixel by pixel; the comparison here uses its
                // default offset.
                if (image.BitsPerPixel() == 8) {
                    double mse = -1;
                    EXPECT_PROMISE(image.CompareImageByPixelAndReturnMSE(c, mse) && mse == 0.0);
                }
                // A successful copy replaces b, so later steps work with it.
                b = c;
            }
            break;
        }
        }
    }
    return 0;
}

int sampling(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    ctyrImage image;
    // Often a valid image, sometimes an empty or half-loaded one.
    if (in.byte() % 8 != 0) load(in, image);
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        // Six picks in eight sample a profile; one reads positions, one clears the image.
        switch (in.byte() % 8) {
        case 0: positions(in, image); break;
        case 1: image.ClearImageData(); break;
        default: profile(in, image); break;
        }
    }
    return 0;
}

int videoFile(const uint8_t* data, std::size_t size) {
    using namespace tyrCamControls;
    static MemoryFile file;
    file.write(data, size);
    // The source reads the in-memory file by its /proc path; it is rebuilt for every input.
    FileSource source(file.path());
    // Small pictures only, so that every input runs quickly.
    source.setLargestPicture(int64_t(1) << 20);
    if (!source.open()) {
        EXPECT_PROMISE(!source.errorText().empty());
        // A source that failed to open must still answer a read, with an Error status.
        EXPECT_PROMISE(source.read(std::chrono::milliseconds(0)).status == SourceFrame::Status::Error);
        return 0;
    }
    const SourceFormat format = source.format();
    EXPECT_PROMISE(format.width > 0 && format.height > 0 && int64_t(format.width) * format.height <= (1 << 20));
    source.setMode(SourceMode::AsFastAsTaken);
    // Reads up to most frames with a one-second wait and stops at the first frame that is not Ok;
    // that one must be end of stream or an error with a message.
    auto readSome = [&](int most) {
        for (int i = 0; i < most; ++i) {
            const SourceFrame f = source.read(std::chrono::milliseconds(1000));
            if (f.status != SourceFrame::Status::Ok) {
                EXPECT_PROMISE(f.status == SourceFrame::Status::EndOfStream ||
                               (f.status == SourceFrame::Status::Error && !f.errorText.empty()));
                return;
            }
            // Each frame must be exactly as large as the current format says, read anew each time
            // since setFormat may change it.
            EXPECT_PROMISE(f.bytes && f.bytes->size() == source.format().imageBytes());
        }
    };
    readSome(32);
    // Seeks back to position 0 and, only if that is accepted, reads two more frames.
    if (source.isOpen() && source.setControl("position", 0)) readSome(2);
    SourceFormat grey = source.format();
    grey.bitsPerPixel = 8;
    // Asks for 8-bit output at the same size; only when accepted are looping enabled and frames
    // read again.
    if (source.isOpen() && source.setFormat(grey)) {
        source.setControl("loop", 1);
        readSome(2);
    }
    return 0;
}

} // namespace tyrfuzz

namespace tyrfuzz {

int regionFile(const uint8_t* data, std::size_t size) {
    using tyrImaging::RegionFile;
    using tyrImaging::RegionRecord;
    // The input file is shared by every run; the scratch folder is made once and removed at exit.
    static MemoryFile file;
    // A written copy needs a real folder: the file is replaced only once complete.
    static const struct Scratch {
        std::string folder, path;
        Scratch() {
            // A folder is made for the written copy, since write replaces the file only once it is
            // complete.
            char name[] = "/tmp/tyr-fuzz-regions-XXXXXX";
            if (!::mkdtemp(name)) violated("no temporary folder");
            folder = name;
            path = folder + "/regions.json";
        }
        ~Scratch() {
            ::unlink(path.c_str());
            ::rmdir(folder.c_str());
        }
    } scratch;
    file.write(data, size);
    // A known record fills the vector first, so a failed read can be shown to leave it untouched.
    const std::vector<RegionRecord> before{{tyrImaging::tyrImgROITPoint, 1, 2, 3, 4, "kept", 0, true}};
    std::vector<RegionRecord> regions = before;
    std::string error;
    if (!RegionFile::read(file.path(), regions, error)) {
        // A failed read must give a single-line message and keep the vector as it was.
        EXPECT_IN_TARGET(!error.empty() && error.find('\n') == std::string::npos);
        EXPECT_IN_TARGET(regions == before);
        return 0;
    }
    EXPECT_IN_TARGET(error.empty());
    // What was read is written back and read again unchanged.
    EXPECT_IN_TARGET(RegionFile::write(scratch.path, regions, error));
    std::vector<RegionRecord> again;
    EXPECT_IN_TARGET(RegionFile::read(scratch.path, again, error) && again == regions);
    return 0;
}

} // namespace tyrfuzz
