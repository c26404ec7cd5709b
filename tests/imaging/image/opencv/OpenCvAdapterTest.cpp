/*
 * Tests conversion between ctyrImage and cv::Mat through OpenCvAdapter. toMat copies an image into
 * a top-down matrix, load fills an image from a matrix, and rowsView wraps the image's own
 * bottom-up rows without copying. Two helpers build small images whose expected pixel values
 * follow from their coordinates. The tests cover round trips, colour-table lookup, regions cut
 * from larger matrices, refused matrix types, empty images, and luminance grey compared with
 * cv::cvtColor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <tyr/OpenCvAdapter.h>
#include <tyr/ctyrImage.h>

using tyrImaging::ctyrImage;
using tyrImaging::OpenCvAdapter;

namespace {

// A 24-bit 5 x 3 image whose pixel (X, Y) has blue X, green Y, red 10 * X + Y.
void load24(ctyrImage& img) {
    // A row of five 3-byte pixels is 15 bytes, stored at a 16-byte stride, so three rows take 48
    // bytes.
    std::vector<uint8_t> rows(16 * 3, 0);
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 5; ++x) {
            // Pixel (X, Y) starts at (Y - 1) * 16 + (X - 1) * 3. For example, (2, 3) starts at
            // byte 35, and its bytes run blue, green, red to match the cv::Vec3b order checked
            // later.
            uint8_t* p = &rows[std::size_t((y - 1) * 16 + (x - 1) * 3)];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(10 * x + y);
        }
    // A failed ASSERT in this void helper returns only from the helper, so the calling test still
    // runs on.
    ASSERT_TRUE(img.LoadFromBuffer(rows, 3, 5, 24)) << img.LastErrorString;
}

// An 8-bit 5 x 3 image whose pixel (X, Y) is 10 * Y + X, entry i of its table
// blue 255 - i, green i, red 7.
void load8(ctyrImage& img) {
    // Each 8-bit row of five indices uses an 8-byte stride, and the table holds 256 entries of
    // four bytes.
    std::vector<uint8_t> rows(8 * 3, 0), table(1024, 0);
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 5; ++x) rows[std::size_t((y - 1) * 8 + x - 1)] = uint8_t(10 * y + x);
    // The fourth byte of each entry stays zero.
    for (int i = 0; i < 256; ++i) {
        table[4 * i] = uint8_t(255 - i);
        table[4 * i + 1] = uint8_t(i);
        table[4 * i + 2] = 7;
    }
    ASSERT_TRUE(img.LoadFromBuffer(rows, 3, 5, 8, table)) << img.LastErrorString;
}

// The matrices match only if their size and type agree and their largest absolute element
// difference is zero.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace

TEST(OpenCvAdapter, TwentyFourBitRowsTurnOverBothWays) {
    ctyrImage img;
    load24(img);
    const cv::Mat m = OpenCvAdapter::toMat(img);
    ASSERT_EQ(m.type(), CV_8UC3);
    ASSERT_EQ(m.size(), cv::Size(5, 3));
    // Matrix row 0 is image row Y = 3, so row Y sits at matrix row 3 - Y. The image is stored
    // bottom-up and the matrix top-down.
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 5; ++x)
            EXPECT_EQ(m.at<cv::Vec3b>(3 - y, x - 1), cv::Vec3b(uint8_t(x), uint8_t(y), uint8_t(10 * x + y)));

    ctyrImage back;
    // Loading the matrix back must restore exactly the same bottom-up, padded row bytes.
    ASSERT_TRUE(OpenCvAdapter::load(back, m));
    EXPECT_EQ(back.BitsPerPixel(), 24);
    EXPECT_TRUE(std::ranges::equal(back.ImageRows(), img.ImageRows()));

    // The view shares the rows, bottom-up.
    const cv::Mat view = OpenCvAdapter::rowsView(img);
    // The view's data pointer is the image buffer itself, so writing through the view would change
    // the image.
    EXPECT_EQ(view.data, img.ImageRows().data());
    cv::Mat upright;
    // A flip code of 0 mirrors across the horizontal axis, which turns the bottom-up view into the
    // top-down layout of toMat.
    cv::flip(view, upright, 0);
    EXPECT_TRUE(same(upright, m));
}

TEST(OpenCvAdapter, EightBitIndicesOrColoursThroughTheTable) {
    ctyrImage img;
    load8(img);
    const cv::Mat indices = OpenCvAdapter::toMat(img);
    ASSERT_EQ(indices.type(), CV_8UC1);
    EXPECT_EQ(indices.at<uint8_t>(0, 4), 35); // top right is (5, 3)
    EXPECT_EQ(indices.at<uint8_t>(2, 0), 11);
    // Passing true maps each index through the table. Entry 35 gives blue 220, green 35 and red 7.
    const cv::Mat colours = OpenCvAdapter::toMat(img, true);
    ASSERT_EQ(colours.type(), CV_8UC3);
    EXPECT_EQ(colours.at<cv::Vec3b>(0, 4), cv::Vec3b(255 - 35, 35, 7));

    ctyrImage back;
    // Supplying the original table bytes reproduces both the rows and the table.
    ASSERT_TRUE(OpenCvAdapter::load(back, indices, img.PaletteBytes()));
    EXPECT_TRUE(std::ranges::equal(back.ImageRows(), img.ImageRows()));
    EXPECT_TRUE(std::ranges::equal(back.PaletteBytes(), img.PaletteBytes()));
    ctyrImage grey;
    // Without a table, load still succeeds, and the test checks that entry 35 has green 35.
    ASSERT_TRUE(OpenCvAdapter::load(grey, indices));
    EXPECT_EQ(grey.PaletteBytes()[4 * 35 + 1], 35);
}

TEST(OpenCvAdapter, LoadsRegionsOfLargerMatricesAndRefusesOtherTypes) {
    cv::Mat big(10, 20, CV_8UC4);
    cv::randu(big, 0, 256);
    // Rect(3, 2, 7, 4) means x 3, y 2, width 7, height 4. Its 7 pixels take 28 bytes per row, but
    // the parent's step is 80 bytes, so load must follow the matrix step.
    const cv::Mat region = big(cv::Rect(3, 2, 7, 4)); // rows 80 bytes apart
    ctyrImage img;
    ASSERT_TRUE(OpenCvAdapter::load(img, region));
    EXPECT_EQ(img.BitsPerPixel(), 32);
    // Four 8-bit channels load as 32 bits per pixel and come back unchanged.
    EXPECT_TRUE(same(OpenCvAdapter::toMat(img), region));

    struct Case {
        cv::Mat mat;
        const char* name;
    };
    const Case refused[] = {{cv::Mat(2, 2, CV_16UC1, cv::Scalar(1)), "16-bit"},
                            {cv::Mat(2, 2, CV_8UC2, cv::Scalar(1)), "two channels"},
                            {cv::Mat(), "empty"}};
    // Each refused matrix sets the same message and leaves the earlier 32-bit image in place.
    for (const Case& c : refused) {
        EXPECT_FALSE(OpenCvAdapter::load(img, c.mat)) << c.name;
        EXPECT_EQ(img.LastErrorString, "The cv::Mat must hold 8-bit elements of 1, 3 or 4 channels in two dimensions.");
        EXPECT_EQ(img.BitsPerPixel(), 32) << c.name;
    }
    ctyrImage empty;
    // An image with no rows gives an empty matrix and an empty view rather than failing.
    EXPECT_TRUE(OpenCvAdapter::toMat(empty).empty());
    EXPECT_TRUE(OpenCvAdapter::rowsView(empty).empty());
}

TEST(OpenCvAdapter, GreyFromAFrameMatchesCvtColorWithinRounding) {
    cv::Mat frame(48, 64, CV_8UC3);
    cv::randu(frame, 0, 256);
    ctyrImage img;
    ASSERT_TRUE(OpenCvAdapter::load(img, frame));
    // The conversion leaves an 8-bit grey image, which toMat returns as one channel of indices.
    ASSERT_TRUE(img.ConvertTo256Colors(tyrImaging::tyrImgConvertGrayLuminance));
    cv::Mat cvGrey;
    cv::cvtColor(frame, cvGrey, cv::COLOR_BGR2GRAY);
    // The same rule; OpenCV's fixed point may round a half the other way.
    EXPECT_LE(cv::norm(OpenCvAdapter::toMat(img), cvGrey, cv::NORM_INF), 1.0);
}
