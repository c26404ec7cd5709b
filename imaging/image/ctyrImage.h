#pragma once
// The image object: one uncompressed raster image in device-independent-bitmap
// layout (rows bottom-up, each padded to a multiple of 4 bytes), its bitmap
// header and colour table, and the settings the analysis operations read.
//
// Operations that can fail return false and leave a message in LastErrorString,
// which the object never clears.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <QImage>

#include <tyr/BitmapInfo.h>
#include <tyr/Event.h>
#include <tyr/Export.h>
#include <tyr/ImagingEnums.h>
#include <tyr/RowOrder.h>
#include <tyr/SafeArray.h>
#include <tyr/Variant.h>

namespace tyrImaging {

class StdPicture; // imaging/image/StdPicture.h

/// One uncompressed raster image of 1, 4, 8, 16, 24 or 32 bits in
/// device-independent-bitmap layout, and the analysis operations on it (most
/// of them for 8-bit, 256-colour images). Created by hosts; shared through
/// std::shared_ptr.
///
/// Coordinates are image pixels: X from 1 at the left column, Y from 1 at the
/// bottom row. Operations that can fail return false and leave a message in
/// LastErrorString.
class TYR_EXPORT ctyrImage {
public:
    /// An empty image: no pixel data, MaxColor 255, ThresholdValue 127.
    ctyrImage();
    ctyrImage(const ctyrImage&) = delete;
    ctyrImage& operator=(const ctyrImage&) = delete;
    ~ctyrImage();

    /// Message of the last failure; never cleared by the object. Checks that
    /// only read the image (HasImageData, PaletteData) write it too, so it may
    /// change on a const image.
    mutable std::string LastErrorString;

    ///@{
    /// The "white" value written by thresholding and the upper clamp of convolution.
    int32_t MaxColor() const noexcept { return mMaxColor; }
    void MaxColor(int32_t value) noexcept { mMaxColor = value; }
    ///@}
    ///@{
    /// Threshold used by ThresholdImage and by a thresholded Convolution.
    int32_t ThresholdValue() const noexcept { return mThresholdValue; }
    void ThresholdValue(int32_t value) noexcept { mThresholdValue = value; }
    ///@}
    /// Rows; 0 when the image is empty.
    int32_t ImageHeight() const noexcept { return mImageHeight; }
    /// Pixels per row; 0 when the image is empty.
    int32_t ImageWidth() const noexcept { return mImageWidth; }
    /// Bits per pixel of the data; 0 when the image is empty.
    int32_t BitsPerPixel() const noexcept { return mBitsPerPixel; }

    /// Draws the image unscaled at the origin of device context hDC, bottom row at
    /// the bottom, with its colour table; false only when the image holds no valid data.
    bool DisplayImage(int32_t hDC);
    /// Counts of each byte value 0..255 of an 8-bit image (array of 32-bit counters).
    bool Histogram(tyr::Variant& vHistogram) const;
    /// Frees the pixel data, empties the image and raises NewImageData.
    void ClearImageData();
    /// Keeps the pixels of an 8-bit image whose value lies from lColorStart to
    /// lColorFinish and sets the others to 0; with bThreshold the kept pixels
    /// become MaxColor.
    bool HistogramSegmentation(bool bThreshold, int32_t lColorStart, int32_t lColorFinish);
    /// Sets each pixel of an 8-bit image to MaxColor when it is at least
    /// ThresholdValue, to 0 otherwise.
    bool ThresholdImage();
    /// Exhaustive search for the placement of imgToFind with the least squared error.
    bool FindImage(const std::shared_ptr<ctyrImage>& imgToFind, int32_t& minMSE, int32_t& XLocation,
                   int32_t& YLocation);
    /// 3x3 convolution of an 8-bit image with the mask ConvolutionMaskType selects.
    bool Convolution(bool bThreshold);
    /// Loads the image from raw DIB rows (byte array from index 1) and, up to
    /// 8 bits, a colour table of 4 x 2^bits bytes.
    bool IntializeFromRawData(const tyr::Variant& vImageDataByteArray, int32_t lImageHeight, int32_t lImageWidth,
                              int32_t lBitsPerPixel, const tyr::Variant& vPaletteArray);
    /// Mean squared difference (MSE) between Img2 and the part of this 8-bit
    /// image it covers when placed at XOffset, YOffset.
    bool CompareImageByPixelAndReturnMSE(const std::shared_ptr<ctyrImage>& Img2, double& MSE, int32_t XOffset = 0,
                                         int32_t YOffset = 0);
    /// A copy of the pixel data; no elements when the image is empty.
    tyr::Variant ImageData() const;
    /// A copy of the colour table (8, 64 or 1024 bytes); no elements for deeper
    /// images; an empty value when HasImageData is false.
    tyr::Variant PaletteData() const;
    /// Whether the image is loaded and consistent; writes a message when not.
    bool HasImageData() const;
    /// Copies the rectangle from (X1, Y1) to (X2, Y2) of this 8-bit image into
    /// NewImage, a new image object that the caller alone holds.
    bool CreateImageFromSubset(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, std::shared_ptr<ctyrImage>& NewImage);
    ///@{
    /// The user's 3x3 mask for tyrIMGCTCustomMask (nine numbers); initially empty.
    tyr::Variant CustomConvolutionMask() const { return mCustomConvolutionMask; }
    void CustomConvolutionMask(const tyr::Variant& value) { mCustomConvolutionMask = value; }
    ///@}
    ///@{
    /// Mask used by Convolution; initially tyrIMGCTEdgeDection3x3Mask.
    tyrIMGConvolutionMaskType ConvolutionMaskType() const noexcept { return mConvolutionMaskType; }
    void ConvolutionMaskType(tyrIMGConvolutionMaskType value) noexcept { mConvolutionMaskType = value; }
    ///@}
    /// The pixel profile of a region: a number for a point, an array from index 1
    /// for a line or a circle; untouched for a box. Always true.
    bool DataArray(tyrImgROIType ROIType, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                   tyr::Variant& vDataArray) const;
    /// Image coordinates of profile position DataIndex (0-based).
    void GetDataXY(tyrImgROIType ROIType, int32_t DataIndex, int32_t& XPos, int32_t& YPos, int32_t X1, int32_t Y1,
                   int32_t X2, int32_t Y2) const;
    /// Writes the low 8 bits of value into pixel (lX, lY) of an 8-bit image.
    void ImagePixel(int32_t lX, int32_t lY, int32_t value);
    /// Reduces a 24-bit image to 8-bit grey by the rule lColorPlane names.
    bool ConvertTo256Colors(tyrImgConvertColor lColorPlane);
    /// The value of pixel (lX, lY): -1 (set) or 0 for 1 bit, the nibble for 4 bits,
    /// the byte for 8 bits. For 16, 24 and 32 bits it is the sum of the red, green
    /// and blue channels on the 8-bit scale (0..765; 16-bit pixels are x1r5g5b5
    /// with each channel widened to 8 bits, the fourth byte of a 32-bit pixel is
    /// ignored), so it grows with brightness. Coordinates outside the image read 0
    /// (and a write there does nothing).
    int32_t ImagePixel(int32_t lX, int32_t lY) const;
    /// Writes the stored header, colour table and rows as a bitmap file; a
    /// failure of the file system leaves its description in LastErrorString.
    bool SaveToBmpFile(const std::string& sFileName);
    /// Loads an uncompressed (or run-length encoded 4/8-bit) bottom-up bitmap of
    /// 1, 4, 8, 16, 24 or 32 bits; 16-bit 5-6-5 pixels become 24-bit ones, and an
    /// OS/2 1.x file gets the usual 40-byte header and 4-byte colours. A file
    /// that cannot be taken leaves the image as it was; a failure of the file
    /// system or of the allocation empties it.
    bool ReadFromBmpFile(const std::string& sFilePath);
    /// A new picture object holding a bitmap of the image (and its palette up to
    /// 8 bits); an empty picture when the image holds no valid data.
    StdPicture Picture(int32_t lhDC) const;
    ///@{
    /// Factor applied to convolution sums; initially 1.0.
    double CustomConvolutionMultipler() const noexcept { return mCustomConvolutionMultipler; }
    void CustomConvolutionMultipler(double value) noexcept { mCustomConvolutionMultipler = value; }
    ///@}

    /// Raised after a successful load or conversion and on every ClearImageData.
    tyr::Event<> NewImageData;

    /// Same as IntializeFromRawData.
    bool InitializeFromRawData(const tyr::Variant& vImageDataByteArray, int32_t lImageHeight, int32_t lImageWidth,
                               int32_t lBitsPerPixel, const tyr::Variant& vPaletteArray) {
        return IntializeFromRawData(vImageDataByteArray, lImageHeight, lImageWidth, lBitsPerPixel, vPaletteArray);
    }
    ///@{
    /// Same as CustomConvolutionMultipler.
    double CustomConvolutionMultiplier() const noexcept { return CustomConvolutionMultipler(); }
    void CustomConvolutionMultiplier(double value) noexcept { CustomConvolutionMultipler(value); }
    ///@}

    /// Loads the image from a caller's buffer of `lImageHeight` rows, copying
    /// them once into the image. Rows are `bytesPerRow` bytes apart; with 0
    /// they are either padded to a multiple of 4 bytes or packed without
    /// padding, whichever the buffer's size fits. Images of 8 bits or fewer
    /// take `palette` as their colour table (4 x 2^bits bytes: blue, green,
    /// red, reserved), or a grey one when it is empty. On failure the image is
    /// left as it was and LastErrorString says why. Raises NewImageData.
    bool LoadFromBuffer(std::span<const uint8_t> rows, int32_t lImageHeight, int32_t lImageWidth, int32_t lBitsPerPixel,
                        std::span<const uint8_t> palette = {}, int32_t bytesPerRow = 0,
                        RowOrder order = RowOrder::BottomUp);
    /// Loads a 24-bit frame from a caller's buffer reduced to an 8-bit grey
    /// image by the rule lColorPlane names: the image that LoadFromBuffer and
    /// then ConvertTo256Colors(lColorPlane) make, in one pass that reads the
    /// caller's rows and writes only the reduced ones. Rows, `bytesPerRow` and
    /// `order` as for LoadFromBuffer. On failure the image is left as it was
    /// and LastErrorString says why. Raises NewImageData.
    bool LoadFromBufferTo256Colors(std::span<const uint8_t> rows, int32_t lImageHeight, int32_t lImageWidth,
                                   tyrImgConvertColor lColorPlane = tyrImgConvertGrayLuminance, int32_t bytesPerRow = 0,
                                   RowOrder order = RowOrder::BottomUp);
    /// The stored pixel rows, bottom row first, each BytesPerRow(ImageWidth,
    /// BitsPerPixel) bytes long; empty when the image holds no data. Valid
    /// until the image is next loaded, converted or cleared.
    std::span<const uint8_t> ImageRows() const noexcept;
    /// The stored bytes of row lY (1 at the bottom), or an empty span when
    /// there is no such row.
    std::span<const uint8_t> ImageRow(int32_t lY) const noexcept;
    /// The colour table of an image of 8 bits or fewer (4 bytes per entry:
    /// blue, green, red, reserved); empty for deeper or empty images. Writes
    /// no message.
    std::span<const uint8_t> PaletteBytes() const noexcept;
    /// Counts of each byte value 0..255 of an 8-bit image, as Histogram(tyr::Variant&).
    bool Histogram(std::array<int32_t, 256>& counts) const;
    /// The pixel profile of a region as DataArray(..., tyr::Variant&) gives it:
    /// one value for a point, one per sample for a line or a circle, none for a
    /// box. Always true.
    bool DataArray(tyrImgROIType ROIType, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                   std::vector<int32_t>& values) const;
    /// A new image holding a copy of this one's pixels, header, colour tables
    /// and settings (LastErrorString included); no handler is connected to its
    /// NewImageData.
    std::shared_ptr<ctyrImage> Clone() const;
    /// A QImage holding a copy of the picture, top row first as QImage keeps
    /// it: 8 bits as QImage::Format_Indexed8 with the colour table, 24 bits as
    /// QImage::Format_BGR888 (the same bytes per pixel), 32 bits as
    /// QImage::Format_RGB32, 1 bit as QImage::Format_Mono and 4 bits widened to
    /// Format_Indexed8. A null QImage when the image holds no valid data.
    QImage ToQImage() const;
    /// Loads the image from a QImage, copying its rows once: indexed 8-bit and
    /// 8-bit grey images become 8-bit images with their colour table (grey for
    /// Format_Grayscale8), every other format a 24-bit image. False with a
    /// message for a null QImage. Raises NewImageData.
    bool LoadFromQImage(const QImage& image);

    /// Stored row length in bytes for a width and depth (0 for an unknown depth).
    static int32_t BytesPerRow(int32_t width, int32_t bitsPerPixel) noexcept;

private:
    /// Row length in 64 bits, exact for every 32-bit width (0 for an unknown depth
    /// or a width below 1).
    static int64_t RowBytes(int32_t width, int32_t bitsPerPixel) noexcept;
    /// ImageHeight x BytesPerRow(ImageWidth, BitsPerPixel), in 64 bits so that no
    /// product of a caller's sizes can overflow.
    int64_t ImageDataSize() const noexcept;
    /// Number of bytes the pixel data holds (0 when there is none).
    std::size_t storedBytes() const noexcept;
    const uint8_t* pixels() const noexcept;
    uint8_t* pixels() noexcept;
    /// Byte offset (0-based) of the first byte of pixel (lX, lY) of bytesPerPixel
    /// bytes, or -1 when the pixel lies outside the image or the stored data.
    int64_t pixelOffset(int32_t lX, int32_t lY, int32_t bytesPerPixel) const noexcept;
    /// The header of the descriptor for the current depth.
    tyr::BITMAPINFOHEADER* header() noexcept;
    /// The colour table of the descriptor for the current depth (null above 8
    /// bits), and its entry count.
    tyr::RGBQUAD* colorTable() noexcept;
    const tyr::RGBQUAD* colorTable() const noexcept;
    int colorTableEntries() const noexcept;
    /// Stores the header IntializeFromRawData builds for the current size and
    /// depth, with `palette` as the colour table up to 8 bits.
    void storeLoadedHeader(const uint8_t* palette) noexcept;
    /// The profile of a line or a circle of count samples, into out.
    void profileInto(tyrImgROIType ROIType, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t count,
                     int32_t* out) const;
    void raiseNewImageData() { NewImageData.raise(); }

    tyr::BITMAPINFOHEADER mHeaderOnly{};
    struct Info2 {
        tyr::BITMAPINFOHEADER bmiHeader;
        tyr::RGBQUAD bmiColors[2];
    } mInfo2{};
    struct Info16 {
        tyr::BITMAPINFOHEADER bmiHeader;
        tyr::RGBQUAD bmiColors[16];
    } mInfo16{};
    struct Info256 {
        tyr::BITMAPINFOHEADER bmiHeader;
        tyr::RGBQUAD bmiColors[256];
    } mInfo256{};
    /// Pixel data, indexed from 1; no dimension when the image holds none.
    tyr::SafeArray mImageData;
    /// The storage a conversion to 256 colours set aside (the colour rows),
    /// which the next frame of that shape reuses; the next conversion
    /// reuses the grey storage set aside in turn.
    tyr::SafeArray mSpareData;
    int32_t mBitsPerPixel = 0;
    int32_t mRowLength = 0;
    tyr::Variant mCustomConvolutionMask;
    double mCustomConvolutionMultipler = 1.0;
    tyrIMGConvolutionMaskType mConvolutionMaskType = tyrIMGCTEdgeDection3x3Mask;
    int32_t mImageHeight = 0;
    int32_t mImageWidth = 0;
    int32_t mThresholdValue = 127;
    int32_t mMaxColor = 255;
};

} // namespace tyrImaging
