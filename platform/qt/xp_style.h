#pragma once

#include <QIcon>

class QPainter;
class QRect;

// Private to the platform, and for the dialog tests: the flat look.
namespace platform {

// Sets the application-wide flat style over Fusion, frames in RGB(123, 158, 189).
void InstallFlatLook();

// A frame in the flat look's colour just inside `rect`, as thick on every side at any scale.
void DrawFlatFrame(QPainter* painter, const QRect& rect);

// The program's icon, in a large and a small size.
QIcon ApplicationIcon();

}  // namespace platform
