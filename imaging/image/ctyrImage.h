#pragma once
// The image object: one uncompressed raster image in device-independent-bitmap
// layout (rows bottom-up, each padded to a multiple of 4 bytes), its bitmap
// header and colour table, and the settings the analysis operations read.
//
// Operations that can fail return false and leave a message in LastErrorString,
// which the object never clears.
#include <cstdint>
#include <memory>
#include <string>

#include <tyr/BitmapInfo.h>
#include <tyr/Event.h>
#include <tyr/Export.h>
#include <tyr/ImagingEnums.h>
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

    /// Message of the last failure; never cleared by the object.
    std::string LastErrorString;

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
    bool Histogram(tyr::Variant& vHistogram);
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
    tyr::Variant PaletteData();
    /// Whether the image is loaded and consistent; writes a message when not.
    bool HasImageData();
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
    bool DataArray(tyrImgROIType ROIType, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, tyr::Variant& vDataArray);
    /// Image coordinates of profile position DataIndex (0-based).
    void GetDataXY(tyrImgROIType ROIType, int32_t DataIndex, int32_t& XPos, int32_t& YPos, int32_t X1, int32_t Y1,
                   int32_t X2, int32_t Y2);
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
    int colorTableEntries() const noexcept;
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
