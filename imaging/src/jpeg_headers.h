#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Private to the imaging library, for its JPEG reader: the markers of a JPEG file, and what the
// segments ahead of its first scan say about its picture, read where they lie in the file's block.
namespace imaging {

// The markers of a JPEG file one after another, found as libjpeg finds them. Anything but a
// marker is passed over as libjpeg passes over it: a scan's entropy-coded data with its stuffed
// zeros, fill bytes, and stray bytes between segments; a segment is stepped over by its length.
class JpegMarkers {
 public:
  struct Marker {
    std::uint8_t code;
    // The segment's body, after its length; empty for a marker that stands alone (the start and
    // end of the image, a restart).
    std::span<const std::uint8_t> body;
    std::size_t end;  // where its segment ends in the file
  };

  // The next marker of `file`, the first bytes of the file, as many as at the last call or more.
  // None when they end before the marker's segment does; the next call with more of the file then
  // finds that marker.
  std::optional<Marker> Next(std::span<const std::uint8_t> file);

 private:
  std::size_t at_ = 2;  // past the start of the image
};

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
