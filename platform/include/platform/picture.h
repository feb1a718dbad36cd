#pragma once

#include <cstdint>
#include <string>

#include "common/byte_block.h"
#include "imaging/bitmap.h"
#include "platform/controls.h"

// The platform's interface: pictures by handle, drawn on a DrawPanel of the window by its name.
namespace platform {

// Names a decoded picture held in memory; 0 names none.
using PictureHandle = std::uintptr_t;

// Decodes a BMP or JPEG file, recognised by its first bytes, never by its name; from the run's
// pictures read ahead (imaging::RunScope::Current()) when they have it. 0 when the path is empty or
// names anything but a regular file, the file cannot be read, its kind is not one of these two, its
// data is damaged, its size passes the pixel bound, or memory runs out.
PictureHandle LoadPicture(const std::string& path, imaging::DrawnSize drawnSize = {});
void ReleasePicture(PictureHandle picture);

// Stretches the whole picture onto the rectangle of a DrawPanel's raster; a handle that names no
// loaded picture draws nothing. True when the part of the rectangle on the raster was drawn;
// false when nothing was, memory for the stretch having run out among the reasons.
bool DrawPicture(ControlName panel, PictureHandle picture, int left, int top, int width,
                 int height);

// The panel's raster as a complete 24-bit BMP file (54-byte headers, bottom-up rows padded to 4
// bytes). 0 stands for the raster's own size in that direction. Empty when the memory is not
// there.
common::ByteBlock TakeImage(ControlName panel, int width, int height);

}  // namespace platform
