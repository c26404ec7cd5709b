#pragma once
// Conversions between ctyrImage and OpenCV's cv::Mat for hosts that use OpenCV.
// Header-only, and not included by <tyr/tyrImaging.h>: the library itself does not
// depend on OpenCV, and a host that includes this header compiles and links
// against OpenCV's core module itself.
#include <cstdint>
#include <span>

#include <opencv2/core.hpp>

#include <tyr/Export.h>
#include <tyr/RowOrder.h>
#include <tyr/ctyrImage.h>

namespace tyrImaging {

/// Conversions between ctyrImage and cv::Mat.
///
/// ctyrImage keeps its rows bottom row first, a cv::Mat top row first: toMat()
/// and load() turn the rows over while they copy them, once. rowsView() shares
/// the image's rows without a copy, in the image's own bottom-up order; it
/// suits operations that do not care which way up the picture is (colour
/// conversion, thresholds, histograms, per-pixel arithmetic).
class TYR_EXPORT OpenCvAdapter {
public:
    OpenCvAdapter() = delete;

    /// A new matrix holding a copy of the picture, top row first: an 8-bit
    /// image as CV_8UC1 holding its colour indices, or, with `applyColourTable`,
    /// as CV_8UC3 (blue, green, red) through its colour table; a 24-bit image
    /// as CV_8UC3; a 32-bit image as CV_8UC4. An empty matrix for an image that
    /// holds no valid data or has another depth.
    static cv::Mat toMat(const ctyrImage& image, bool applyColourTable = false) {
        const cv::Mat rows = rowsView(image);
        if (rows.empty()) return {};
        cv::Mat out(rows.rows, rows.cols, rows.type());
        for (int y = 0; y < rows.rows; ++y) rows.row(rows.rows - 1 - y).copyTo(out.row(y));
        if (!applyColourTable || image.BitsPerPixel() != 8) return out;
        const std::span<const uint8_t> table = image.PaletteBytes();
        cv::Mat coloured(out.rows, out.cols, CV_8UC3);
        for (int y = 0; y < out.rows; ++y) {
            const uint8_t* in = out.ptr<uint8_t>(y);
            uint8_t* px = coloured.ptr<uint8_t>(y);
            for (int x = 0; x < out.cols; ++x, px += 3) {
                const uint8_t* entry = &table[std::size_t(in[x]) * 4];
                px[0] = entry[0];
                px[1] = entry[1];
                px[2] = entry[2];
            }
        }
        return coloured;
    }

    /// A matrix that shares the image's rows without copying them, bottom row
    /// first (cv::flip with flipCode 0 shows it upright): CV_8UC1 for 8 bits,
    /// CV_8UC3 for 24, CV_8UC4 for 32; empty for other depths or an image
    /// without valid data. It is valid until the image is next loaded,
    /// converted or cleared, and is for reading: writing through it bypasses
    /// the image.
    static cv::Mat rowsView(const ctyrImage& image) {
        int type;
        switch (image.BitsPerPixel()) {
        case 8: type = CV_8UC1; break;
        case 24: type = CV_8UC3; break;
        case 32: type = CV_8UC4; break;
        default: return {};
        }
        const std::span<const uint8_t> rows = image.ImageRows();
        const int32_t rowLength = ctyrImage::BytesPerRow(image.ImageWidth(), image.BitsPerPixel());
        if (!image.HasImageData() || rows.empty()) return {};
        // cv::Mat has no read-only form; the documentation above says so instead.
        return cv::Mat(image.ImageHeight(), image.ImageWidth(), type, const_cast<uint8_t*>(rows.data()),
                       std::size_t(rowLength));
    }

    /// Loads `image` from a matrix of 8-bit elements, copying its rows once:
    /// CV_8UC1 becomes an 8-bit image with `palette` as its colour table (1024
    /// bytes: blue, green, red, reserved per entry) or a grey one, CV_8UC3 a
    /// 24-bit image (blue, green, red), CV_8UC4 a 32-bit one. Any row step
    /// (a region of a larger matrix) is taken. False with a message in the
    /// image's LastErrorString for any other matrix; the image is then left as
    /// it was. Raises the image's NewImageData.
    static bool load(ctyrImage& image, const cv::Mat& mat, std::span<const uint8_t> palette = {}) {
        int32_t bits = 0;
        switch (mat.type()) {
        case CV_8UC1: bits = 8; break;
        case CV_8UC3: bits = 24; break;
        case CV_8UC4: bits = 32; break;
        default: break;
        }
        if (bits == 0 || mat.dims != 2 || mat.empty()) {
            image.LastErrorString = "The cv::Mat must hold 8-bit elements of 1, 3 or 4 channels in two dimensions.";
            return false;
        }
        const std::size_t step = mat.step[0];
        const std::size_t span = step * std::size_t(mat.rows - 1) + std::size_t(mat.cols) * mat.elemSize();
        return image.LoadFromBuffer(std::span<const uint8_t>(mat.data, span), mat.rows, mat.cols, bits, palette,
                                    static_cast<int32_t>(step), RowOrder::TopDown);
    }
};

} // namespace tyrImaging
