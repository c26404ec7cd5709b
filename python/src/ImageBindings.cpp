// tyr.Image: the image object for Python. Arrays cross in NumPy's own layout,
// rows top-down (ours are bottom-up and padded to four bytes); a failed
// operation raises tyr.Error with the image object's own message.
#include "ImageBindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>

#include <tyr/RowOrder.h>
#include <tyr/SafeArray.h>
#include <tyr/Variant.h>
#include <tyr/ctyrImage.h>

namespace py = pybind11;
using tyrImaging::ctyrImage;

namespace tyrpy {

namespace {

using Bytes = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;

// The message of the image object's last failure, as tyr.Error.
[[noreturn]] void fail(const ctyrImage& image, const char* what) {
    // Uses the image's last error message, or "<what> failed" when that message is empty, for
    // example "the histogram failed".
    const std::string& message = image.LastErrorString;
    throw ImageError(message.empty() ? std::string(what) + " failed" : message);
}

void check(bool ok, const ctyrImage& image, const char* what) {
    if (!ok) fail(image, what);
}

// The returned reference points into v, so it is valid only while v lives.
const tyr::SafeArray& arrayOf(const tyr::Variant& v, const char* what) {
    const tyr::SafeArray* a = v.array();
    if (a == nullptr) throw ImageError(std::string(what) + ": no array");
    return *a;
}

// Bytes is c_style with forcecast, so pybind11 has already converted the argument to a contiguous
// uint8 array, copying when needed. info.ptr therefore holds dense rows, top row first.
std::shared_ptr<ctyrImage> fromArray(const Bytes& array, std::optional<Bytes> palette) {
    const py::buffer_info info = array.request();
    const bool grey = info.ndim == 2;
    if (!grey && !(info.ndim == 3 && info.shape[2] == 3))
        throw py::value_error("an image array is (height, width) of 8-bit values or (height, width, 3) of blue, "
                              "green and red bytes");
    // Each dimension must be at least 1 and must fit in int32_t before the casts below.
    if (info.shape[0] < 1 || info.shape[1] < 1 || info.shape[0] > INT32_MAX || info.shape[1] > INT32_MAX)
        throw py::value_error("an image array needs at least one row and one column");
    const auto height = static_cast<int32_t>(info.shape[0]);
    const auto width = static_cast<int32_t>(info.shape[1]);
    const int32_t channels = grey ? 1 : 3;

    // An 8-bit image without a table of the caller's gets the library's grey one.
    std::span<const uint8_t> table;
    if (palette) {
        if (!grey) throw py::value_error("a colour image has no colour table");
        // The palette is forcecast and contiguous too, so a (256, 4) table is exactly 1024
        // consecutive bytes. Without one, the span stays empty.
        const py::buffer_info p = palette->request();
        if (!(p.ndim == 2 && p.shape[0] == 256 && p.shape[1] == 4))
            throw py::value_error("the colour table of an 8-bit image is (256, 4): blue, green, red, 0");
        table = std::span<const uint8_t>(static_cast<const uint8_t*>(p.ptr), 1024);
    }
    auto image = std::make_shared<ctyrImage>();
    // The count has no row padding: 640 x 480 x 3 gives 921600 bytes. The row stride passed is
    // width * channels, and TopDown tells the image that the buffer's first row is the top.
    const std::size_t bytes = std::size_t(height) * std::size_t(width) * std::size_t(channels);
    check(image->LoadFromBuffer(std::span<const uint8_t>(static_cast<const uint8_t*>(info.ptr), bytes), height, width,
                                channels * 8, table, width * channels, tyrImaging::RowOrder::TopDown),
          *image, "loading the array");
    return image;
}

void requireData(ctyrImage& image) {
    // Raises tyr.Error with the image's last message, or with "the image failed".
    if (!image.HasImageData()) fail(image, "the image");
}

int channelsOf(const ctyrImage& image) {
    // Decides the array's last axis: 8 bits give one channel and 24 bits give three. Any other
    // depth raises.
    switch (image.BitsPerPixel()) {
    case 8: return 1;
    case 24: return 3;
    default: throw ImageError("only 8-bit and 24-bit images convert to arrays");
    }
}

// A top-down copy of the pixels, (height, width) or (height, width, 3).
py::array toArray(ctyrImage& image) {
    // Image rows count from 1 at the bottom, so output row y is image row height - y. For height
    // 3, rows 0, 1 and 2 come from image rows 3, 2 and 1. Only width * channels bytes of each row
    // are copied, leaving out the padding.
    requireData(image);
    const int channels = channelsOf(image);
    const int32_t height = image.ImageHeight(), width = image.ImageWidth();
    std::vector<py::ssize_t> shape{height, width};
    if (channels == 3) shape.push_back(3);
    py::array_t<uint8_t> out(shape);
    uint8_t* dst = out.mutable_data();
    const std::size_t used = std::size_t(width) * std::size_t(channels);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(dst + std::size_t(y) * used, image.ImageRow(height - y).data(), used);
    return out;
}

// Views of an image's pixels (Image.view) hold a lease on the image: it keeps
// the image alive, and while any lease is out the operations that replace or
// free the pixel storage (load, clear, to_8_bits) raise BufferError, as
// Python's bytearray does under a memoryview, so that no view is left over
// freed bytes. The count is kept under the interpreter's lock.
std::unordered_map<const ctyrImage*, int>& leases() {
    // Maps an image's address to its number of live views. An entry is erased when its count
    // reaches zero, so count() tells whether any view is out.
    static std::unordered_map<const ctyrImage*, int> counts;
    return counts;
}

// Holds a shared_ptr, so the image outlives every view over it. It adds one lease on construction
// and removes one on destruction, and it cannot be copied, so each lease is released once.
struct PixelLease {
    std::shared_ptr<ctyrImage> image;
    explicit PixelLease(std::shared_ptr<ctyrImage> viewed) : image(std::move(viewed)) { ++leases()[image.get()]; }
    ~PixelLease() {
        const auto it = leases().find(image.get());
        if (it != leases().end() && --it->second <= 0) leases().erase(it);
    }
    PixelLease(const PixelLease&) = delete;
    PixelLease& operator=(const PixelLease&) = delete;
};

void requireNoViews(const ctyrImage& image, const char* what) {
    // Raises BufferError when any view of this image is alive. It must run before the operation
    // changes the image.
    if (leases().count(&image))
        throw py::buffer_error(std::string(what) +
                               " would replace the pixels that an array from Image.view() shows; delete the view "
                               "(or take to_array(), a copy) first");
}

// A read-only array over the image's own rows, top-down by a negative row
// stride, (height, width) or (height, width, 3); its base holds a lease.
py::array viewOf(const std::shared_ptr<ctyrImage>& image) {
    // The pitch is the padded stored row length. The rows span must cover pitch * height bytes, or
    // the call fails with the image's message. The strides are -pitch per row, channels per column
    // and 1 per colour byte.
    requireData(*image);
    const int channels = channelsOf(*image);
    const int32_t height = image->ImageHeight(), width = image->ImageWidth();
    const std::span<const uint8_t> rows = image->ImageRows();
    const auto pitch = static_cast<py::ssize_t>(ctyrImage::BytesPerRow(width, image->BitsPerPixel()));
    if (rows.size() < std::size_t(pitch) * std::size_t(height)) fail(*image, "the image");
    std::vector<py::ssize_t> shape{height, width}, strides{-pitch, channels};
    if (channels == 3) {
        shape.push_back(3);
        strides.push_back(1);
    }
    // Stored rows are bottom-up, so the top row is the last one in storage: height 4 with pitch 12
    // starts at byte 36, and the -12 row stride walks down to byte 0.
    const uint8_t* top = rows.data() + std::size_t(pitch) * std::size_t(height - 1);
    // The capsule owns the lease and becomes the array's base. NumPy drops the base when the array
    // and every slice of it are gone, which deletes the lease.
    auto* lease = new PixelLease(image);
    py::capsule base(lease, [](void* p) { delete static_cast<PixelLease*>(p); });
    py::array out(py::dtype::of<uint8_t>(), shape, strides, top, base);
    // Clears NumPy's writeable flag, so Python cannot write through the view. Changes made in
    // place by the image's own operations still show.
    py::detail::array_proxy(out.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return out;
}

py::object paletteOf(ctyrImage& image) {
    // Returns None for an empty image or one above 8 bits. Otherwise the table's byte count
    // divided by 4 gives its number of entries.
    if (!image.HasImageData() || image.BitsPerPixel() > 8) return py::none();
    const tyr::Variant v = image.PaletteData();
    const tyr::SafeArray& p = arrayOf(v, "the colour table");
    py::array_t<uint8_t> out({py::ssize_t(p.size() / 4), py::ssize_t(4)});
    std::memcpy(out.mutable_data(), p.byteData(), p.size());
    return out;
}

py::array_t<int32_t> longs(const tyr::SafeArray& a) {
    py::array_t<int32_t> out(py::ssize_t(a.size()));
    // Copies directly when the elements are already Long. Otherwise each element is read from
    // lbound upward and converted one by one.
    if (a.elementType() == tyr::VarType::Long) {
        std::copy_n(a.longData(), a.size(), out.mutable_data());
    } else {
        for (std::size_t i = 0; i < a.size(); ++i) out.mutable_data()[i] = a.get({a.lbound() + int32_t(i)}).toLong();
    }
    return out;
}

} // namespace

void bindImage(py::module_& m) {
    py::enum_<tyrImaging::tyrImgROIType>(m, "RegionType", "The shape of a region, as the image view draws it.")
        .value("POINT", tyrImaging::tyrImgROITPoint)
        .value("BOX", tyrImaging::tyrImgROITBox)
        .value("LINE", tyrImaging::tyrImgROITLine)
        .value("CIRCLE", tyrImaging::tyrImgROITCircle);
    py::enum_<tyrImaging::tyrIMGConvolutionMaskType>(m, "Mask", "The 3x3 mask of Image.convolution.")
        .value("EDGE", tyrImaging::tyrIMGCTEdgeDection3x3Mask)
        .value("LOW_PASS", tyrImaging::tyrIMGCTLowPass3x3Mask)
        .value("HIGH_PASS", tyrImaging::tyrIMGCTHighPass3x3Mask)
        .value("CUSTOM", tyrImaging::tyrIMGCTCustomMask);
    py::enum_<tyrImaging::tyrImgConvertColor>(m, "Plane", "What Image.to_8_bits keeps of a colour image.")
        .value("LUMINANCE", tyrImaging::tyrImgConvertGrayLuminance)
        .value("RED", tyrImaging::tyrImgConvertRed)
        .value("GREEN", tyrImaging::tyrImgConvertGreen)
        .value("BLUE", tyrImaging::tyrImgConvertBlue)
        .value("HUE", tyrImaging::tyrImgConvertHue)
        .value("SATURATION", tyrImaging::tyrImgConvertSaturation)
        .value("INTENSITY", tyrImaging::tyrImgConvertIntensity);

    // The shared_ptr holder lets Python objects share the image with views (through PixelLease)
    // and with arguments such as the template of find.
    py::class_<ctyrImage, std::shared_ptr<ctyrImage>>(m, "Image", R"doc(
An image in memory: 8 bits with a colour table, or 24 bits of blue, green and
red. Coordinates count from 1, X from the left and Y from the bottom row, as
in the C++ library; arrays are NumPy's layout, rows from the top.
)doc")
        .def(py::init<>(), "An empty image.")
        .def_static("from_array", &fromArray, py::arg("array"), py::arg("palette") = py::none(),
                    R"doc(An image from a (height, width) uint8 array (8 bits; a grey colour table
unless `palette`, (256, 4) blue, green, red, 0, is given) or a
(height, width, 3) array of blue, green and red bytes (24 bits). Rows are
top-down, as NumPy holds them. The pixels are copied once.)doc")
        .def_static(
            "open",
            [](const std::string& path) {
                auto image = std::make_shared<ctyrImage>();
                check(image->ReadFromBmpFile(path), *image, "reading the bitmap file");
                return image;
            },
            py::arg("path"), "An image read from a bitmap file.")
        .def("to_array", &toArray,
             "A copy of the pixels, rows top-down: (height, width) for 8 bits, (height, width, 3) for 24.")
        .def("view", &viewOf, R"doc(A read-only array over the image's own pixels, without a copy: rows
top-down (a negative row stride over the stored bottom-up rows), shaped as
to_array() gives them. The array keeps the image alive. In-place operations
(threshold, segment, convolution, item assignment) show through it; those
that replace the pixels (load, clear, to_8_bits) raise BufferError while a
view is alive: delete it, or take to_array(), a copy, instead.)doc")
        .def_property_readonly(
            "palette", &paletteOf,
            "The colour table of an 8-bit image, (entries, 4) blue, green, red, 0; None above 8 bits.")
        .def_property_readonly("width", &ctyrImage::ImageWidth, "Width in pixels.")
        .def_property_readonly("height", &ctyrImage::ImageHeight, "Height in pixels.")
        .def_property_readonly("bits_per_pixel", &ctyrImage::BitsPerPixel, "Bits per pixel.")
        .def_property_readonly(
            "shape", [](const ctyrImage& i) { return std::make_tuple(i.ImageHeight(), i.ImageWidth()); },
            "(height, width).")
        .def_property_readonly("has_data", &ctyrImage::HasImageData, "Whether the image holds pixels.")
        .def_property("max_color", py::overload_cast<>(&ctyrImage::MaxColor, py::const_),
                      py::overload_cast<int32_t>(&ctyrImage::MaxColor), "The value threshold sets pixels above it to.")
        .def_property("threshold_value", py::overload_cast<>(&ctyrImage::ThresholdValue, py::const_),
                      py::overload_cast<int32_t>(&ctyrImage::ThresholdValue), "The threshold of threshold().")
        .def_readonly("last_error", &ctyrImage::LastErrorString, "The message of the last failure.")
        .def(
            "save",
            [](ctyrImage& i, const std::string& path) { check(i.SaveToBmpFile(path), i, "saving the bitmap file"); },
            py::arg("path"), "Writes the image to a bitmap file.")
        .def(
            "load",
            [](ctyrImage& i, const std::string& path) {
                // The view check comes before the read, so a live view stops the load before any
                // pixels are replaced.
                requireNoViews(i, "load");
                check(i.ReadFromBmpFile(path), i, "reading the bitmap file");
            },
            py::arg("path"), "Replaces the image with a bitmap file's.")
        .def(
            "clear",
            [](ctyrImage& i) {
                requireNoViews(i, "clear");
                i.ClearImageData();
            },
            "Empties the image.")
        .def("copy", &ctyrImage::Clone, "A new image with the same pixels, colour table and settings.")
        .def(
            "histogram",
            [](ctyrImage& i) {
                py::array_t<int32_t> out(256);
                // The counts are zeroed first and reach the returned array only after Histogram
                // succeeds.
                std::array<int32_t, 256> counts{};
                check(i.Histogram(counts), i, "the histogram");
                std::copy(counts.begin(), counts.end(), out.mutable_data());
                return out;
            },
            "The count of each grey level 0..255 of an 8-bit image (int32, 256 values).")
        .def(
            "threshold", [](ctyrImage& i) { check(i.ThresholdImage(), i, "the threshold"); },
            "Sets pixels at or above threshold_value to max_color and the others to 0, in place.")
        .def(
            "segment",
            [](ctyrImage& i, int32_t start, int32_t finish, bool threshold) {
                check(i.HistogramSegmentation(threshold, start, finish), i, "the segmentation");
            },
            py::arg("start"), py::arg("finish"), py::arg("threshold") = false,
            "Histogram segmentation between two grey levels, in place.")
        .def(
            "convolution",
            [](ctyrImage& i, tyrImaging::tyrIMGConvolutionMaskType mask, bool threshold,
               std::optional<std::vector<std::vector<int32_t>>> custom, double multiplier) {
                // The mask type is set before the custom mask is checked, so it stays set even
                // when a bad custom mask raises.
                i.ConvolutionMaskType(mask);
                if (custom) {
                    // Exactly three rows of exactly three values each are accepted.
                    bool square = custom->size() == 3;
                    for (const auto& row : *custom) square = square && row.size() == 3;
                    if (!square) throw py::value_error("a custom mask is 3 x 3");
                    // The bounds are 1 to 3 on both axes, so custom[a][b] becomes the mask element
                    // (a + 1, b + 1). The multiplier is applied only together with a custom mask.
                    tyr::SafeArray values(tyr::VarType::Long, {tyr::Bound{1, 3}, tyr::Bound{1, 3}});
                    for (int32_t a = 1; a <= 3; ++a)
                        for (int32_t b = 1; b <= 3; ++b)
                            values.set({a, b}, tyr::Variant((*custom)[std::size_t(a - 1)][std::size_t(b - 1)]));
                    i.CustomConvolutionMask(tyr::Variant(std::move(values)));
                    i.CustomConvolutionMultipler(multiplier);
                }
                check(i.Convolution(threshold), i, "the convolution");
            },
            py::arg("mask"), py::arg("threshold") = false, py::arg("custom") = py::none(), py::arg("multiplier") = 1.0,
            "A 3x3 convolution of an 8-bit image, in place. For Mask.CUSTOM, custom[a][b] is the mask's element "
            "(a + 1, b + 1) and `multiplier` scales the sums.")
        .def(
            "find",
            [](ctyrImage& i, const std::shared_ptr<ctyrImage>& tpl) {
                int32_t mse = 0, x = 0, y = 0;
                // The outputs start at 0 and are returned as (x, y, mse), in an order different
                // from the call's.
                check(i.FindImage(tpl, mse, x, y), i, "the search");
                return std::make_tuple(x, y, mse);
            },
            py::arg("template"), "Where `template` fits best: (x, y, mean squared error).")
        .def(
            "compare",
            [](ctyrImage& i, const std::shared_ptr<ctyrImage>& other, int32_t dx, int32_t dy) {
                double mse = 0;
                check(i.CompareImageByPixelAndReturnMSE(other, mse, dx, dy), i, "the comparison");
                return mse;
            },
            py::arg("other"), py::arg("x_offset") = 0, py::arg("y_offset") = 0,
            "The mean squared error between this image and `other` placed at the offset.")
        .def(
            "subset",
            [](ctyrImage& i, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                std::shared_ptr<ctyrImage> out;
                // CreateImageFromSubset fills in the new image. Its pixels are not shared with
                // this image.
                check(i.CreateImageFromSubset(x1, y1, x2, y2, out), i, "the subset");
                return out;
            },
            py::arg("x1"), py::arg("y1"), py::arg("x2"), py::arg("y2"), "A new image of the box between two corners.")
        .def(
            "to_8_bits",
            [](ctyrImage& i, tyrImaging::tyrImgConvertColor plane) {
                // Reducing to 8 bits replaces the pixel storage, so a live view makes it raise
                // BufferError first.
                requireNoViews(i, "to_8_bits");
                check(i.ConvertTo256Colors(plane), i, "the colour reduction");
            },
            py::arg("plane") = tyrImaging::tyrImgConvertGrayLuminance,
            "Reduces a 24-bit image to 8 bits with a grey colour table, in place.")
        .def(
            "profile",
            [](ctyrImage& i, tyrImaging::tyrImgROIType type, int32_t x1, int32_t y1, int32_t x2,
               int32_t y2) -> py::object {
                requireData(i);
                tyr::Variant v;
                // DataArray's outcome is not checked. A point gives a single value, and a line or
                // circle gives an array. Any result that is not an array raises the box message.
                i.DataArray(type, x1, y1, x2, y2, v);
                if (type == tyrImaging::tyrImgROITPoint) return py::int_(v.toLong());
                if (!v.isArray()) throw py::value_error("a box has no profile: take its subset");
                return longs(arrayOf(v, "the profile"));
            },
            py::arg("type"), py::arg("x1"), py::arg("y1"), py::arg("x2"), py::arg("y2"),
            "The pixel values along a line (round(length) samples from the first point) or a circle (360), "
            "as int32; a point's value as an int. Colour pixels count as R + G + B.")
        .def(
            "position",
            [](ctyrImage& i, tyrImaging::tyrImgROIType type, int32_t index, int32_t x1, int32_t y1, int32_t x2,
               int32_t y2) {
                int32_t x = 0, y = 0;
                // The outputs start at 0, and GetDataXY fills them for sample index of the given
                // shape.
                i.GetDataXY(type, index, x, y, x1, y1, x2, y2);
                return std::make_tuple(x, y);
            },
            py::arg("type"), py::arg("index"), py::arg("x1"), py::arg("y1"), py::arg("x2"), py::arg("y2"),
            "The (x, y) of sample `index` (from 0) of a profile.")
        .def(
            "__getitem__",
            [](const ctyrImage& i, std::tuple<int32_t, int32_t> xy) {
                // Reading or setting a single pixel keeps the pixel storage in place, so there is
                // no view check here.
                return i.ImagePixel(std::get<0>(xy), std::get<1>(xy));
            },
            "image[x, y]: the pixel value at (x, y), counted from 1 and from the bottom row.")
        .def(
            "__setitem__",
            [](ctyrImage& i, std::tuple<int32_t, int32_t> xy, int32_t value) {
                i.ImagePixel(std::get<0>(xy), std::get<1>(xy), value);
            },
            "image[x, y] = v: sets a pixel of an 8-bit image.")
        .def("__repr__", [](const ctyrImage& i) {
            // An empty image shows its width, height and bits per pixel as the image reports them.
            return "<tyr.Image " + std::to_string(i.ImageWidth()) + "x" + std::to_string(i.ImageHeight()) + " " +
                   std::to_string(i.BitsPerPixel()) + "-bit>";
        });
}

} // namespace tyrpy
