#pragma once
#include <cstdint>

namespace tyrImaging {

enum tyrIMGConvolutionMaskType : int32_t {
    tyrIMGCTEdgeDection3x3Mask = 0,
    tyrIMGCTLowPass3x3Mask = 1,
    tyrIMGCTHighPass3x3Mask = 2,
    tyrIMGCTCustomMask = 3,
};

enum tyrImgROIType : int32_t {
    tyrImgROITPoint = 0,
    tyrImgROITBox = 1,
    tyrImgROITLine = 2,
    tyrImgROITCircle = 3,
};

enum tyrImgConvertColor : int32_t {
    tyrImgConvertGrayLuminance = 0,
    tyrImgConvertRed = 1,
    tyrImgConvertGreen = 2,
    tyrImgConvertBlue = 3,
    tyrImgConvertHue = 4,
    tyrImgConvertSaturation = 5,
    tyrImgConvertIntensity = 6,
};

} // namespace tyrImaging
