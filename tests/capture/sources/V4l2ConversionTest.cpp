// What webcams send, YUYV 4:2:2 and MJPEG, reaches the host as BGR24 (or 8-bit
// grey) through libv4lconvert, on the stand-in device: frames of known content
// in, DIB pixels checked out.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <array>
#include <chrono>
#include <set>

#include "FakeV4l2Device.h"
#include "capture/sources/FrameConversion.h"
#include "capture/sources/V4l2Source.h"

using namespace tyrCamControls;
using namespace tyrCamControls::sources;
using namespace std::chrono_literals;

namespace {

// use() picks formats of exactly this size, so the fake device must list 160×120; 160 is also a
// multiple of 8, so band edges fall on even columns and no YUYV pixel pair straddles two bands.
constexpr int kWidth = 160, kHeight = 120;

// Four vertical bands of these colours (Y, U, V as the camera sends them).
struct Yuv {
    uint8_t y, u, v;
};
// The band of column x is x*4/width, so at width 160 band 0 covers columns 0–39, band 1 covers
// 40–79, and so on.
constexpr std::array<Yuv, 4> kBands{{{128, 128, 128}, {81, 90, 240}, {145, 54, 34}, {41, 240, 110}}};

// BGR of a YUV colour by the integer BT.601 rule libv4lconvert applies to
// YUYV frames.
std::array<uint8_t, 3> bgrOf(Yuv c) {
    const auto clip = [](int x) { return uint8_t(x > 255 ? 255 : x < 0 ? 0 : x); };
    // U and V are centred on zero, so the grey band {128,128,128} gives u = v = 0, every offset
    // below vanishes and the result is {128,128,128}.
    const int u = c.u - 128, v = c.v - 128;
    // (129u)>>6, about 2.02u, is the blue offset.
    const int u1 = ((u << 7) + u) >> 6;
    // (3u + 6v)>>3 is taken off Y for green.
    const int rg = ((u << 1) + u + (v << 2) + (v << 1)) >> 3;
    // (3v)>>1, that is 1.5v, is the red offset; the result is returned blue first and each channel
    // is clipped to 0–255.
    const int v1 = ((v << 1) + v) >> 1;
    return {clip(c.y + u1), clip(c.y - rg), clip(c.y + v1)};
}

// Two pixels pack into four bytes as Y0 U Y1 V, top row first, giving width*height*2 bytes. Both
// pixels of a pair share one band's Y, so chroma subsampling blurs nothing.
std::vector<uint8_t> yuyvFrame(int width, int height) {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 2) {
            const Yuv c = kBands[std::size_t(x * 4 / width)];
            bytes.insert(bytes.end(), {c.y, c.u, c.y, c.v});
        }
    return bytes;
}

// The same four bands in RGB, as a JPEG made by Qt's writer.
constexpr std::array<QRgb, 4> kJpegBands{0xFF808080u, 0xFFE03020u, 0xFF30C040u, 0xFF2040D0u};

// Qt's JPEG writer at quality 95 makes the frame. EXPECT_TRUE is used instead of ASSERT_TRUE
// because gtest's ASSERT macros only work in functions returning void.
std::vector<uint8_t> jpegFrame(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, kJpegBands[std::size_t(x * 4 / width)]);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPG", 95));
    return std::vector<uint8_t>(data.begin(), data.end());
}

class V4l2Conversion : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so io must come before cam, which operator[]
    // creates in io's device map, and before source, which shares io.
    std::shared_ptr<fake::Io> io = std::make_shared<fake::Io>();
    fake::Device& cam = io->devices["/dev/video0"];
    V4l2Source source{io, V4l2DeviceInfo{"/dev/video0", "", "", "", 0}};

    void SetUp() override {
        // The device offers YUYV and MJPEG and currently holds YUYV, so after open() the source
        // reports Yuyv as its native format.
        cam.formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
        cam.pixelformat = V4L2_PIX_FMT_YUYV;
    }

    // Takes the first listed format at kWidth×kHeight with the wanted native format and depth.
    // Returns false when none is listed or setFormat refuses it.
    bool use(NativePixelFormat native, int bits) {
        for (SourceFormat f : source.supportedFormats())
            if (f.width == kWidth && f.height == kHeight && f.native == native && f.bitsPerPixel == bits)
                return source.setFormat(f);
        return false;
    }

    // The frame the source makes of `bytes`.
    std::vector<uint8_t> frameOf(const std::vector<uint8_t>& bytes) {
        // Each call runs a whole start–deliver–read–stop cycle, so one fixture can convert at
        // several depths in turn. On failure an empty vector is returned, and the caller's size
        // check then fails.
        EXPECT_TRUE(source.startStreaming());
        EXPECT_TRUE(cam.deliverBytes(bytes));
        const SourceFrame r = source.read(1000ms);
        source.stopStreaming();
        EXPECT_EQ(r.status, SourceFrame::Status::Ok) << r.errorText;
        return r.bytes ? *r.bytes : std::vector<uint8_t>{};
    }

    // The pixel at column x of the top picture row, in a DIB of the format.
    static const uint8_t* topRowPixel(const std::vector<uint8_t>& dib, const SourceFormat& f, int x) {
        // DIB rows run bottom-up, so the top picture row is the last DIB row. The column offset is
        // x times 3 bytes at 24 bits and x times 1 byte at 8 bits.
        return dib.data() + std::size_t(f.rowBytes()) * std::size_t(f.height - 1) +
               std::size_t(x) * std::size_t(f.bitsPerPixel / 8);
    }
};

} // namespace

TEST_F(V4l2Conversion, TheCamerasOwnFormatsAreListedWithTheirNativeFormat) {
    ASSERT_TRUE(source.open()) << source.errorText();
    EXPECT_EQ(source.format().native, NativePixelFormat::Yuyv) << "the device's own format is kept";
    std::set<NativePixelFormat> natives;
    for (const SourceFormat& f : source.supportedFormats()) natives.insert(f.native);
    EXPECT_EQ(natives, (std::set<NativePixelFormat>{NativePixelFormat::Yuyv, NativePixelFormat::Mjpeg}));
    // Choosing an MJPEG format must switch the fake device's own pixelformat, not just relabel the
    // source.
    ASSERT_TRUE(use(NativePixelFormat::Mjpeg, 24));
    EXPECT_EQ(cam.pixelformat, uint32_t(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(source.format().native, NativePixelFormat::Mjpeg);
}

TEST_F(V4l2Conversion, YuyvFramesBecomeExactBgrAndGrey) {
    ASSERT_TRUE(source.open()) << source.errorText();
    for (int bits : {24, 8}) {
        ASSERT_TRUE(use(NativePixelFormat::Yuyv, bits));
        const SourceFormat f = source.format();
        const std::vector<uint8_t> dib = frameOf(yuyvFrame(kWidth, kHeight));
        ASSERT_EQ(dib.size(), f.imageBytes());
        for (std::size_t band = 0; band < kBands.size(); ++band) {
            // The middle of each 40-column band, e.g. band 2 gives 2*160/4 + 20 = 100.
            const int x = int(band) * kWidth / 4 + kWidth / 8; // the middle of the band
            const auto bgr = bgrOf(kBands[band]);
            const uint8_t* p = topRowPixel(dib, f, x);
            if (bits == 24) {
                EXPECT_EQ(p[0], bgr[0]) << "blue of band " << band;
                EXPECT_EQ(p[1], bgr[1]) << "green of band " << band;
                EXPECT_EQ(p[2], bgr[2]) << "red of band " << band;
            } else {
                // At 8 bits the source's grey must equal greyOf applied to the exact BGR that
                // libv4lconvert produces.
                EXPECT_EQ(p[0], greyOf(bgr[0], bgr[1], bgr[2])) << "grey of band " << band;
            }
        }
        // Every row is the same picture, the bottom one included.
        EXPECT_TRUE(std::equal(dib.begin(), dib.begin() + f.rowBytes(), dib.end() - f.rowBytes()));
    }
}

TEST_F(V4l2Conversion, MjpegFramesAreDecodedWithinASmallTolerance) {
    ASSERT_TRUE(source.open()) << source.errorText();
    ASSERT_TRUE(use(NativePixelFormat::Mjpeg, 24));
    const SourceFormat f = source.format();
    const std::vector<uint8_t> dib = frameOf(jpegFrame(kWidth, kHeight));
    ASSERT_EQ(dib.size(), f.imageBytes());
    for (std::size_t band = 0; band < kJpegBands.size(); ++band) {
        const int x = int(band) * kWidth / 4 + kWidth / 8;
        const QRgb want = kJpegBands[band];
        for (int row : {0, kHeight / 2, kHeight - 1}) {
            const uint8_t* p =
                dib.data() + std::size_t(f.rowBytes()) * std::size_t(kHeight - 1 - row) + std::size_t(x) * 3;
            // JPEG is lossy, so each channel may differ from the colour written by up to 6.
            EXPECT_NEAR(p[0], qBlue(want), 6) << "band " << band << " row " << row;
            EXPECT_NEAR(p[1], qGreen(want), 6) << "band " << band << " row " << row;
            EXPECT_NEAR(p[2], qRed(want), 6) << "band " << band << " row " << row;
        }
    }
}

TEST_F(V4l2Conversion, AFrameThatDoesNotDecodeIsDroppedAndTheStreamGoesOn) {
    ASSERT_TRUE(source.open()) << source.errorText();
    ASSERT_TRUE(use(NativePixelFormat::Mjpeg, 24));
    ASSERT_TRUE(source.startStreaming());
    std::vector<uint8_t> garbage(5000);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + 11);
    ASSERT_TRUE(cam.deliverBytes(garbage));
    // Neither the pseudo-random bytes nor the two-byte start decode, so both are dropped and the
    // zero-wait read reports Timeout rather than an error.
    ASSERT_TRUE(cam.deliverBytes({0xFF, 0xD8})); // a JPEG cut off after its first marker
    EXPECT_EQ(source.read(0ms).status, SourceFrame::Status::Timeout);
    ASSERT_TRUE(cam.deliverBytes(jpegFrame(kWidth, kHeight)));
    EXPECT_EQ(source.read(0ms).status, SourceFrame::Status::Ok);
    // These deliveries succeed only if the dropped and decoded frames' buffers were queued back
    // with the device.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(cam.deliverBytes(garbage)) << "every buffer went back to the device";
}
