#pragma once
// The image list of the view's toolbar: four 16 x 16 pictures, drawn by us.
#include <QImage>

namespace tyrImaging {

constexpr int kToolbarPictureSize = 16;

// Picture `index` of the list, 1 to 4: 1 a rectangle outline, 2 a small
// diagonal cross, 3 a diagonal line from top left to bottom right, 4 an
// ellipse. Any other index gives a null image.
QImage toolbarPicture(int index);

} // namespace tyrImaging
