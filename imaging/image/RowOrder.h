#pragma once

namespace tyrImaging {

/// The order of the rows in a caller's pixel buffer. ctyrImage stores its rows
/// bottom row first, as a device-independent bitmap does; QImage, cv::Mat and
/// most camera buffers hold them top row first.
enum class RowOrder {
    BottomUp, ///< The first row in the buffer is the bottom row of the picture.
    TopDown,  ///< The first row in the buffer is the top row of the picture.
};

} // namespace tyrImaging
