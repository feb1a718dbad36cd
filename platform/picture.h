#pragma once

#include <cstdint>
#include <string>

#include "platform/controls.h"
#include "platform/files.h"

namespace platform {

// Names a decoded picture held in memory; 0 names none.
using PictureHandle = std::uintptr_t;

// The size a picture is about to be drawn at. A loader may decode a JPEG at a reduced scale as
// long as the result stays at least twice this size in each direction; 0 means "unknown", and the
// picture is decoded at full size.
struct DrawnSize {
  int width = 0;
  int height = 0;

  bool operator==(const DrawnSize&) const = default;
};

// Decodes a BMP or JPEG file, recognised by its first bytes, never by its name. 0 when the path
// is empty, the file cannot be read, its kind is not one of these two, its data is damaged, its
// size passes the pixel bound, or memory runs out.
PictureHandle LoadPicture(const std::string& path, DrawnSize drawnSize = {});
void ReleasePicture(PictureHandle picture);

// How many pictures of a batch are read and decoded ahead of the one being converted.
inline constexpr int kPicturesDecodedAhead = 2;

// Starts reading and decoding a picture on a thread of its own, for a LoadPicture of the same
// path and drawn size soon after; the thread also stretches it to the drawn size, for a
// DrawPicture of the whole rectangle of that size lying on the raster. That LoadPicture takes
// the result only when the file is still the one that was read (same device, inode, size,
// modification and change times) and the picture came out; otherwise it reads and decodes the
// file anew, so nothing but the time shows whether the picture came from here. At most
// kPicturesDecodedAhead + 1 decodes are kept; one more lets the oldest go.
void PrefetchPicture(const std::string& path, DrawnSize drawnSize);
// Waits for every decode PrefetchPicture started and lets its result go.
void DiscardPrefetchedPictures();

// Stretches the whole picture onto the rectangle of a DrawPanel's raster; a handle that names no
// loaded picture draws nothing. True when the part of the rectangle on the raster was drawn;
// false when nothing was, memory for the stretch having run out among the reasons.
bool DrawPicture(ControlName panel, PictureHandle picture, int left, int top, int width,
                 int height);

// The panel's raster as a complete 24-bit BMP file (54-byte headers, bottom-up rows padded to 4
// bytes). 0 stands for the raster's own size in that direction. Empty when the memory is not
// there.
ByteBlock TakeImage(ControlName panel, int width, int height);

// Results of the JPEG conversion command.
inline constexpr int kJpegWritten = 1;
inline constexpr int kJpegBadArguments = -7;
inline constexpr int kJpegNoSource = -1;
inline constexpr int kJpegUnreadableSource = -3;
inline constexpr int kJpegCannotWrite = -4;

// Reads a JPEG or uncompressed 24-bit BMP file and writes `target` as a baseline JFIF file. The
// target is replaced only by a complete file: it is written aside and renamed over the old one.
int ConvertFileToJpeg(const std::string& source, const std::string& target, bool greyscale,
                      int quality, bool optimiseHuffman, int smoothing);

}  // namespace platform
