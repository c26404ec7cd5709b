#pragma once
// The 16 x 16 pictures of the capture control's toolbar buttons, drawn in code
// so the library carries no image files.
#include <QPixmap>

namespace tyrCamControls {

QPixmap CameraPicture();
QPixmap CopyPicture();

} // namespace tyrCamControls
