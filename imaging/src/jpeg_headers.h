#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Private to the imaging library, for its JPEG reader: what the segments ahead of a JPEG file's
// first scan say about its picture, read where they lie in the file's block.
namespace imaging {

struct JpegHeaders {
  int orientation = 1;             // from the first Exif block
  bool exifSaysAdobeRgb = false;   // likewise
  // The pieces of the embedded ICC profile in their order: empty when there is none, or when
  // the pieces do not make up one whole profile.
  std::vector<std::span<const std::uint8_t>> iccPieces;

  // The pieces joined.
  std::vector<std::uint8_t> IccProfile() const;
};

JpegHeaders ReadJpegHeaders(std::span<const std::uint8_t> file);

}  // namespace imaging
