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

// How far the picture of a JPEG file goes, told from its bytes as they come: to its end marker,
// the last byte libjpeg reads of it. Until that is found, the most bytes the picture could take,
// told from its frame header once that has come.
class JpegExtent {
 public:
  JpegExtent();
  // Walks on through `file`, the first bytes of the file, as many as at the last call or more.
  void WalkOn(std::span<const std::uint8_t> file);
  // Just past the end marker; none until it has come.
  std::optional<std::size_t> End() const { return end_; }
  // How many bytes from the file's start hold its picture at most, even where no end marker
  // comes: the header segments' allowance, and as much as the frame could need once it has come.
  std::uint64_t MostBytes() const { return mostBytes_; }

 private:
  JpegMarkers markers_;
  bool framed_ = false;
  std::optional<std::size_t> end_;
  std::uint64_t mostBytes_;
};

struct JpegHeaders {
  int orientation = 1;            // from the first Exif block
  bool exifSaysAdobeRgb = false;  // likewise
  // The pieces of the embedded ICC profile in their order: empty when there is none, or when
  // the pieces do not make up one whole profile.
  std::vector<std::span<const std::uint8_t>> iccPieces;

  // The pieces joined.
  std::vector<std::uint8_t> IccProfile() const;
};

JpegHeaders ReadJpegHeaders(std::span<const std::uint8_t> file);

}  // namespace imaging
