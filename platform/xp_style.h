#pragma once

#include <QIcon>

namespace platform {

// Sets the application-wide flat style over Fusion, frames in RGB(123, 158, 189).
void InstallFlatLook();

// The program's icon, in a large and a small size.
QIcon ApplicationIcon();

}  // namespace platform
