#pragma once
#include <cstdint>

namespace tyrImaging {

/// The 3x3 mask ctyrImage::Convolution applies.
enum tyrIMGConvolutionMaskType : int32_t {
    tyrIMGCTEdgeDection3x3Mask = 0, ///< Edge detection.
    tyrIMGCTLowPass3x3Mask = 1,     ///< Low pass (smoothing).
    tyrIMGCTHighPass3x3Mask = 2,    ///< High pass (sharpening).
    tyrIMGCTCustomMask = 3,         ///< ctyrImage::CustomConvolutionMask with ctyrImage::CustomConvolutionMultipler.
    tyrIMGCTEdgeDetection3x3Mask = tyrIMGCTEdgeDection3x3Mask, ///< Same as tyrIMGCTEdgeDection3x3Mask.
};

/// The kind of a region of interest.
enum tyrImgROIType : int32_t {
    tyrImgROITPoint = 0,  ///< One pixel.
    tyrImgROITBox = 1,    ///< A rectangle between the two points.
    tyrImgROITLine = 2,   ///< A straight line from the first point to the second.
    tyrImgROITCircle = 3, ///< A circle inside the box the two points span.
};

/// How ctyrImage::ConvertTo256Colors turns a 24-bit pixel into one grey byte.
enum tyrImgConvertColor : int32_t {
    tyrImgConvertGrayLuminance = 0, ///< Luminance of red, green and blue.
    tyrImgConvertRed = 1,           ///< The red plane.
    tyrImgConvertGreen = 2,         ///< The green plane.
    tyrImgConvertBlue = 3,          ///< The blue plane.
    tyrImgConvertHue = 4,           ///< Hue.
    tyrImgConvertSaturation = 5,    ///< Saturation.
    tyrImgConvertIntensity = 6,     ///< Intensity (mean of the three planes).
};

} // namespace tyrImaging
