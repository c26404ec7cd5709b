/*
 * Tests the typed ways into ctyrImage that sit beside its Variant interface: loads from spans,
 * vectors and SafeArray views, read-only members on a const image, Clone, and paired method names.
 * LoadFromBuffer takes rows that are padded, packed or at a given pitch, either bottom-up or
 * top-down. The tests expect an accepted load to copy into the image's own padded storage and emit
 * NewImageData once. A refused load leaves the image and the signal alone and sets
 * LastErrorString. LoadFromBufferTo256Colors is checked against LoadFromBuffer followed by
 * ConvertTo256Colors.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <tyr/SafeArray.h>
#include <tyr/Variant.h>
#include <tyr/ctyrImage.h>

using tyr::SafeArray;
using tyr::Variant;
using tyrImaging::ctyrImage;
using tyrImaging::RowOrder;

namespace {

std::vector<uint8_t> iota(std::size_t n, uint8_t start = 0) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

std::vector<uint8_t> asVector(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

// Gives each of the entries a four-byte slot with blue, green and red equal and the fourth byte 0,
// rising evenly to 255: steps of 17 for 16 entries and of 1 for 256. Entries must be at least 2,
// as the code divides by entries - 1.
std::vector<uint8_t> greyTable(int entries) {
    std::vector<uint8_t> t(std::size_t(entries) * 4, 0);
    for (int i = 0; i < entries; ++i)
        t[4 * i] = t[4 * i + 1] = t[4 * i + 2] = static_cast<uint8_t>(i * 255 / (entries - 1));
    return t;
}

// Counts the NewImageData emissions of one image from construction on, through the connection kept
// in conn.
struct Announcements {
    explicit Announcements(ctyrImage& img) : conn(img.NewImageData.connect([this] { ++count; })) {}
    int count = 0;
    tyr::Connection conn;
};

} // namespace

TEST(ImageTyped, LoadFromAViewOfTheHostBufferCopiesOnlyIntoTheImage) {
    // Each row of 10 pixels rounds up to 12 bytes, so 3 rows take 36.
    std::vector<uint8_t> frame = iota(36); // 8-bit 10 x 3, rows of 12
    std::vector<uint8_t> palette = greyTable(256);
    // A view over frame rather than a copy, so the test can later overwrite the host's bytes.
    SafeArray view = SafeArray::view(std::span<uint8_t>(frame));
    ctyrImage img;
    ASSERT_TRUE(img.IntializeFromRawData(Variant::byRef(view), 3, 10, 8,
                                         Variant(SafeArray::view(std::span<const uint8_t>(palette)))))
        << img.LastErrorString;
    EXPECT_NE(img.ImageRows().data(), frame.data());
    EXPECT_EQ(asVector(img.ImageRows()), iota(36));
    // The image copied the data at load time, so later writes to frame do not reach it.
    frame.assign(36, 0); // the host reuses its buffer
    EXPECT_EQ(asVector(img.ImageRows()), iota(36));
    EXPECT_EQ(asVector(img.PaletteBytes()), greyTable(256));

    // A plain std::vector is a Variant too.
    ctyrImage fromVector;
    // 5 pixels of 3 bytes pad from 15 to 16 bytes, so 48 bytes make 3 rows, and row 2 holds bytes
    // 16 to 31.
    EXPECT_TRUE(fromVector.InitializeFromRawData(iota(48), 3, 5, 24, Variant()));
    EXPECT_EQ(asVector(fromVector.ImageRow(2)), iota(16, 16));
}

TEST(ImageTyped, LoadFromBufferTakesPaddedPackedAndTopDownRows) {
    // A 24-bit image 3 wide and 2 high: 9 bytes a row, stored 12.
    const std::vector<uint8_t> bottom = iota(9, 100), top = iota(9, 200);
    auto stored = [&] {
        std::vector<uint8_t> s = bottom;
        s.resize(12, 0);
        s.insert(s.end(), top.begin(), top.end());
        s.resize(24, 0);
        return s;
    }();
    // Padding the image stores comes from a padded buffer as it is, and is
    // zero where the image adds it; gaps of other pitches are left behind.
    auto rows = [](std::initializer_list<const std::vector<uint8_t>*> list, std::size_t pitch) {
        const uint8_t fill = pitch == 12 ? 0 : 0xEE;
        std::vector<uint8_t> b;
        for (const auto* r : list) {
            b.insert(b.end(), r->begin(), r->end());
            b.resize(b.size() + pitch - r->size(), fill);
        }
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> buffer;
        int32_t bytesPerRow;
        RowOrder order;
    };
    // With bytesPerRow 0 the pitch follows from the buffer size: 24 bytes are padded rows of 12,
    // and 18 bytes are packed rows of 9. In the last case a pitch of 10 needs only 19 bytes, since
    // the final row may end right after its 9 pixel bytes.
    const Case cases[] = {
        {"padded, bottom-up", rows({&bottom, &top}, 12), 0, RowOrder::BottomUp},
        {"packed, bottom-up", rows({&bottom, &top}, 9), 0, RowOrder::BottomUp},
        {"packed, top-down", rows({&top, &bottom}, 9), 0, RowOrder::TopDown},
        {"16-byte pitch, top-down", rows({&top, &bottom}, 16), 16, RowOrder::TopDown},
        {"last row unpadded",
         [&] {
             auto b = rows({&bottom, &top}, 10);
             b.pop_back();
             return b;
         }(),
         10, RowOrder::BottomUp},
    };
    for (const Case& c : cases) {
        ctyrImage img;
        Announcements seen(img);
        // Height 2 comes before width 3, and {} asks for no colour table.
        ASSERT_TRUE(img.LoadFromBuffer(c.buffer, 2, 3, 24, {}, c.bytesPerRow, c.order))
            << c.name << img.LastErrorString;
        EXPECT_EQ(asVector(img.ImageRows()), stored) << c.name;
        EXPECT_EQ(img.BitsPerPixel(), 24);
        EXPECT_TRUE(img.HasImageData());
        // The accepted load emitted NewImageData exactly once.
        EXPECT_EQ(seen.count, 1);
        EXPECT_TRUE(img.PaletteBytes().empty());
        // The same bytes through the members the Variant interface offers.
        const Variant data = img.ImageData();
        EXPECT_EQ(asVector(data.array()->byteSpan()), stored);
    }
    // One image loaded with every case in turn writes each frame over the
    // last one's storage; the bytes an earlier frame handed out stay its own.
    ctyrImage reused;
    Variant earlier;
    for (const Case& c : cases) {
        ASSERT_TRUE(reused.LoadFromBuffer(c.buffer, 2, 3, 24, {}, c.bytesPerRow, c.order)) << c.name;
        EXPECT_EQ(asVector(reused.ImageRows()), stored) << c.name << " (reused)";
        if (!earlier.isEmpty()) {
            // The bytes an earlier ImageData call handed out still hold the frame as loaded,
            // although this load rewrote the image.
            EXPECT_EQ(asVector(earlier.array()->byteSpan()), stored) << c.name;
        }
        earlier = reused.ImageData();
        // Scribble over the host's copy: the image keeps its own bytes.
        auto* bytes = earlier.array()->byteData();
        bytes[0] = 0x5A;
        EXPECT_EQ(asVector(reused.ImageRows()), stored) << c.name;
        // Takes a fresh, unscribbled copy for the next round's check.
        earlier = reused.ImageData();
    }
    // An image's own rows, given back top-down, turn it over.
    ASSERT_TRUE(reused.LoadFromBuffer(reused.ImageRows(), 2, 3, 24, {}, 12, RowOrder::TopDown));
    std::vector<uint8_t> turned(stored.begin() + 12, stored.end());
    turned.insert(turned.end(), stored.begin(), stored.begin() + 12);
    EXPECT_EQ(asVector(reused.ImageRows()), turned);
}

TEST(ImageTyped, LoadFromBufferGivesAGreyTableWhenTheCallerHasNone) {
    struct Case {
        int32_t bits, width;
        std::vector<uint8_t> table;
    };
    // A 1-bit default table is black then white, while 4 and 8 bits get evenly spread grey tables
    // of 16 and 256 entries.
    const Case cases[] = {{1, 9, {0, 0, 0, 0, 255, 255, 255, 0}}, {4, 3, greyTable(16)}, {8, 2, greyTable(256)}};
    for (const Case& c : cases) {
        ctyrImage img;
        const std::vector<uint8_t> buffer(4, 0x5A); // one padded row
        ASSERT_TRUE(img.LoadFromBuffer(buffer, 1, c.width, c.bits)) << c.bits << img.LastErrorString;
        EXPECT_EQ(asVector(img.PaletteBytes()), c.table) << c.bits;
        EXPECT_EQ(asVector(img.PaletteData().array()->byteSpan()), c.table) << c.bits;
    }
    // A caller's table is taken as it is.
    ctyrImage img;
    const std::vector<uint8_t> table = iota(64, 3);
    // Sixteen entries of 4 bytes fit a 4-bit image; byte 0x12 holds pixel 1 in its high nibble and
    // pixel 2 in its low one.
    ASSERT_TRUE(img.LoadFromBuffer(std::vector<uint8_t>{0x12, 0, 0, 0}, 1, 2, 4, table));
    EXPECT_EQ(asVector(img.PaletteBytes()), table);
    EXPECT_EQ(img.ImagePixel(1, 1), 1);
    EXPECT_EQ(img.ImagePixel(2, 1), 2);
}

TEST(ImageTyped, RefusedBufferLoadsLeaveTheImageAsItWas) {
    struct Case {
        std::vector<uint8_t> buffer;
        int32_t height, width, bits;
        std::vector<uint8_t> palette;
        int32_t bytesPerRow;
        std::string message;
    };
    const std::string kSize = "The buffer does not hold ImageHeight rows of this width and depth.";
    // At width 4 and 8 bits, packed and padded rows are both 4 bytes, so with pitch 0 only 8 bytes
    // fit. A pitch of 3 is shorter than a row, and a pitch of 5 needs 9 bytes. An 8-bit table
    // needs 1024 bytes, not 1020.
    const Case cases[] = {
        {iota(8), 2, 0, 8, {}, 0, "The ImageHeight is less than or equal to 0."},
        {iota(8), 0, 4, 8, {}, 0, "The ImageHeight is less than or equal to 0."},
        {iota(8), 2, 4, 12, {}, 0, "LoadFromBuffer takes images of 1, 4, 8, 16, 24 or 32 bits per pixel."},
        {iota(7), 2, 4, 8, {}, 0, kSize},
        {iota(9), 2, 4, 8, {}, 0, kSize},
        {iota(8), 2, 4, 8, {}, 3, kSize},
        {iota(8), 2, 4, 8, {}, 5, kSize},
        {iota(8), 2, 4, 8, iota(1020), 0, "The palette must hold 4 x 2^BitsPerPixel bytes."},
    };
    for (const Case& c : cases) {
        ctyrImage img;
        ASSERT_TRUE(img.LoadFromBuffer(iota(24), 2, 3, 24));
        Announcements seen(img);
        // Each refusal is checked against the 24-bit 3 x 2 image loaded just before: rows, depth
        // and signal count must stay as they were.
        EXPECT_FALSE(img.LoadFromBuffer(c.buffer, c.height, c.width, c.bits, c.palette, c.bytesPerRow));
        EXPECT_EQ(img.LastErrorString, c.message);
        EXPECT_EQ(seen.count, 0);
        EXPECT_EQ(img.BitsPerPixel(), 24);
        EXPECT_EQ(asVector(img.ImageRows()), iota(24));
    }
}

TEST(ImageTyped, ReadOnlyMembersWorkOnAConstImage) {
    ctyrImage img;
    // 8-bit 4 x 4: row y holds y, y, y+1, 200.
    std::vector<uint8_t> rows;
    // Rows of 4 bytes need no padding, so the histogram sees only these 16 values.
    for (uint8_t y = 0; y < 4; ++y) rows.insert(rows.end(), {y, y, uint8_t(y + 1), 200});
    ASSERT_TRUE(img.LoadFromBuffer(rows, 4, 4, 8));
    const ctyrImage& c = img;
    EXPECT_TRUE(c.HasImageData());
    EXPECT_EQ(c.PaletteData().array()->size(), 1024u);

    std::array<int32_t, 256> counts{};
    ASSERT_TRUE(c.Histogram(counts));
    Variant viaVariant;
    ASSERT_TRUE(c.Histogram(viaVariant));
    EXPECT_EQ(std::vector<int32_t>(counts.begin(), counts.end()),
              std::vector<int32_t>(viaVariant.array()->longSpan().begin(), viaVariant.array()->longSpan().end()));
    // Value 0 appears twice in row 0, and value 1 once in row 0 and twice in row 1; value 200 ends
    // each of the 4 rows.
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 3);
    EXPECT_EQ(counts[200], 4);

    struct Case {
        tyrImaging::tyrImgROIType type;
        int32_t x1, y1, x2, y2;
    };
    const Case cases[] = {{tyrImaging::tyrImgROITPoint, 3, 2, 0, 0},
                          {tyrImaging::tyrImgROITLine, 1, 1, 4, 4},
                          {tyrImaging::tyrImgROITLine, 2, 2, 2, 2},
                          {tyrImaging::tyrImgROITCircle, 1, 1, 4, 4}};
    for (const Case& k : cases) {
        // Starts non-empty, so equality with the Variant result shows DataArray replaces the
        // contents rather than appending to them.
        std::vector<int32_t> typed{99};
        Variant v;
        ASSERT_TRUE(c.DataArray(k.type, k.x1, k.y1, k.x2, k.y2, typed));
        ASSERT_TRUE(c.DataArray(k.type, k.x1, k.y1, k.x2, k.y2, v));
        std::vector<int32_t> expected;
        if (const SafeArray* a = v.array())
            expected.assign(a->longSpan().begin(), a->longSpan().end());
        else
            expected.push_back(v.toLong());
        EXPECT_EQ(typed, expected) << k.type;
    }
    std::vector<int32_t> box{1, 2};
    // For a box the vector is emptied, whereas a Variant output is left as it was.
    EXPECT_TRUE(c.DataArray(tyrImaging::tyrImgROITBox, 1, 1, 2, 2, box));
    EXPECT_TRUE(box.empty());

    const ctyrImage empty;
    EXPECT_FALSE(empty.HasImageData());
    // Even a const call records why it failed in LastErrorString.
    EXPECT_EQ(empty.LastErrorString, "The image does not have the first dimension. Data is not initialized propery.");
    EXPECT_TRUE(empty.PaletteData().isEmpty());
    EXPECT_FALSE(empty.Histogram(counts));
    EXPECT_EQ(empty.LastErrorString, "This image data is not intialized.");
    EXPECT_TRUE(empty.ImageRows().empty());
    EXPECT_TRUE(empty.ImageRow(1).empty());
}

TEST(ImageTyped, CloneIsAnIndependentCopy) {
    ctyrImage img;
    const std::vector<uint8_t> table = iota(1024, 7);
    ASSERT_TRUE(img.LoadFromBuffer(iota(12), 3, 4, 8, table));
    img.MaxColor(200);
    img.ThresholdValue(50);
    img.CustomConvolutionMultiplier(0.25);
    img.ConvolutionMaskType(tyrImaging::tyrIMGCTEdgeDetection3x3Mask);
    img.CustomConvolutionMask(Variant(std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    img.LastErrorString = "earlier";

    const auto copy = img.Clone();
    EXPECT_EQ(asVector(copy->ImageRows()), iota(12));
    // The copy owns rows separate from the original's.
    EXPECT_NE(copy->ImageRows().data(), img.ImageRows().data());
    EXPECT_EQ(asVector(copy->PaletteBytes()), table);
    EXPECT_EQ(copy->MaxColor(), 200);
    EXPECT_EQ(copy->ThresholdValue(), 50);
    EXPECT_EQ(copy->CustomConvolutionMultipler(), 0.25);
    EXPECT_EQ(copy->ConvolutionMaskType(), tyrImaging::tyrIMGCTEdgeDection3x3Mask);
    EXPECT_EQ(copy->CustomConvolutionMask(), img.CustomConvolutionMask());
    EXPECT_EQ(copy->LastErrorString, "earlier");
    EXPECT_EQ(copy->ImageHeight(), 3);
    EXPECT_EQ(copy->ImageWidth(), 4);

    copy->ImagePixel(1, 1, 77);
    // Pixel (1,1) of the original is still byte 0 of iota, which is 0.
    EXPECT_EQ(img.ImagePixel(1, 1), 0);
    // The copy converts and saves like any loaded image.
    EXPECT_TRUE(copy->ThresholdImage());
    EXPECT_EQ(copy->ImagePixel(1, 1), 200);
}

TEST(ImageTyped, CorrectlySpelledAliasesForward) {
    ctyrImage a, b;
    const Variant data(iota(36)), palette(greyTable(256));
    // Both names load the same data in the same way.
    EXPECT_TRUE(a.InitializeFromRawData(data, 3, 10, 8, palette));
    EXPECT_TRUE(b.IntializeFromRawData(data, 3, 10, 8, palette));
    EXPECT_EQ(a.ImageData(), b.ImageData());
    // A 10-byte table does not fit 8 bits per pixel, so the load is refused.
    EXPECT_FALSE(a.InitializeFromRawData(data, 3, 10, 8, Variant(iota(10))));
    EXPECT_EQ(a.LastErrorString, "The upperbound for the image palette is incorrect for the BitsPerPixel spec.");
    a.CustomConvolutionMultiplier(2.5);
    EXPECT_EQ(a.CustomConvolutionMultipler(), 2.5);
    a.CustomConvolutionMultipler(0.5);
    EXPECT_EQ(a.CustomConvolutionMultiplier(), 0.5);
    // The two enumerator names are one value, checked at compile time.
    static_assert(tyrImaging::tyrIMGCTEdgeDetection3x3Mask == tyrImaging::tyrIMGCTEdgeDection3x3Mask);
}

TEST(ImageTyped, LoadFromBufferTo256ColorsMatchesLoadThenConvert) {
    // 24-bit frames of odd widths (tails of the vector paths) with every byte value.
    std::mt19937 rng(7);
    for (int32_t width : {1, 5, 37, 70, 130}) {
        const int32_t height = 3;
        std::vector<uint8_t> packed(std::size_t(3 * width * height));
        for (uint8_t& b : packed) b = static_cast<uint8_t>(rng());
        for (auto plane : {tyrImaging::tyrImgConvertGrayLuminance, tyrImaging::tyrImgConvertRed,
                           tyrImaging::tyrImgConvertGreen, tyrImaging::tyrImgConvertBlue, tyrImaging::tyrImgConvertHue,
                           tyrImaging::tyrImgConvertSaturation, tyrImaging::tyrImgConvertIntensity}) {
            ctyrImage expected;
            ASSERT_TRUE(expected.LoadFromBuffer(packed, height, width, 24));
            ASSERT_TRUE(expected.ConvertTo256Colors(plane));
            for (RowOrder order : {RowOrder::BottomUp, RowOrder::TopDown}) {
                std::vector<uint8_t> rows = packed;
                // For TopDown the packed rows are reversed by swapping row y with row height - 1 -
                // y; with 3 rows the middle one stays put.
                if (order == RowOrder::TopDown)
                    for (int32_t y = 0; y < height / 2; ++y)
                        std::swap_ranges(rows.begin() + 3 * width * y, rows.begin() + 3 * width * (y + 1),
                                         rows.begin() + 3 * width * (height - 1 - y));
                ctyrImage img;
                Announcements seen(img);
                // The second round loads over the storage the first round left behind.
                for (int round = 0; round < 2; ++round) { // the second reuses the storage
                    ASSERT_TRUE(img.LoadFromBufferTo256Colors(rows, height, width, plane, 0, order));
                    // The pixels; the padding of a row converted in place keeps what it held.
                    for (int32_t y = 1; y <= height; ++y)
                        EXPECT_EQ(asVector(img.ImageRow(y).first(width)), asVector(expected.ImageRow(y).first(width)))
                            << "width " << width << " plane " << plane << " round " << round << " row " << y;
                    // Both images keep the same total row storage, padding included.
                    EXPECT_EQ(img.ImageRows().size(), expected.ImageRows().size());
                }
                // One emission for each of the two rounds.
                EXPECT_EQ(seen.count, 2);
                EXPECT_EQ(img.BitsPerPixel(), 8);
                EXPECT_EQ(img.ImageWidth(), width);
                EXPECT_TRUE(img.HasImageData());
                EXPECT_EQ(asVector(img.PaletteBytes()), asVector(expected.PaletteBytes()));
            }
        }
    }
    ctyrImage img;
    ASSERT_TRUE(img.LoadFromBuffer(iota(12), 3, 4, 8));
    // A row of 4 pixels at 3 bytes each needs 12 bytes, so 10 bytes are refused and the earlier
    // 8-bit image stays.
    EXPECT_FALSE(img.LoadFromBufferTo256Colors(iota(10), 1, 4));
    EXPECT_EQ(img.LastErrorString, "The buffer does not hold ImageHeight rows of this width and depth.");
    EXPECT_EQ(asVector(img.ImageRows()), iota(12));
}
