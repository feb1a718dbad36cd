#pragma once

#include <cstdint>
#include <span>

// Private to the imaging library, for its JPEG reader: what the Exif block of a JPEG file says
// about its picture.
namespace imaging {

struct ExifFacts {
  int orientation = 1;    // the Orientation tag, 1..8; 1, upright, when absent or out of range
  bool adobeRgb = false;  // the colour space is Adobe RGB (1998), said the camera's way
};

// Reads the TIFF block that an Exif APP1 segment holds after its "Exif\0\0" name.
ExifFacts ReadExif(std::span<const std::uint8_t> tiff);

}  // namespace imaging
