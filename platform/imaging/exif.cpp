/*
 * Finds the EXIF Orientation of a JPEG held in memory, answering 1 whenever anything is missing,
 * malformed or out of range. ExifOrientation walks the segments before the first scan to an APP1
 * Exif segment, then OrientationFromTiff reads its first directory in the block's byte order.
 */
#include <cstring>

#include "platform/imaging/jpeg.h"

namespace platform {

namespace {

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The Orientation tag (0x0112, one SHORT) of the first image file directory of a TIFF block.
int OrientationFromTiff(std::span<const std::uint8_t> tiff) {
  if (tiff.size() < 8) return 1;
  // II marks little-endian and MM big-endian; any other start is not TIFF.
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  const auto read16 = [&](std::size_t at) {
    return little ? static_cast<std::uint16_t>(tiff[at] | tiff[at + 1] << 8) : Be16(&tiff[at]);
  };
  const auto read32 = [&](std::size_t at) {
    return little ? static_cast<std::uint32_t>(read16(at) | std::uint32_t{read16(at + 2)} << 16)
                  : static_cast<std::uint32_t>(std::uint32_t{read16(at)} << 16 | read16(at + 2));
  };
  if (read16(2) != 42) return 1;
  const std::uint64_t directory = read32(4);
  if (directory + 2 > tiff.size()) return 1;
  const unsigned entries = read16(directory);
  for (unsigned i = 0; i < entries; ++i) {
    const std::uint64_t entry = directory + 2 + 12 * std::uint64_t{i};
    if (entry + 12 > tiff.size()) return 1;
    if (read16(entry) != 0x0112) continue;
    constexpr unsigned kShort = 3;
    // The tag must hold exactly one SHORT; any other type or count yields 1.
    if (read16(entry + 2) != kShort || read32(entry + 4) != 1) return 1;
    const unsigned value = read16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

}  // namespace

int ExifOrientation(std::span<const std::uint8_t> file) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return 1;
  std::size_t at = 2;
  // The Exif block is an APP1 segment among those before the first scan.
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const std::uint8_t marker = file[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // start of scan, end of image
    const std::size_t length = Be16(&file[at + 2]);
    // A segment running past the file ends the walk.
    if (length < 2 || length > file.size() - at - 2) break;
    const std::uint8_t* body = &file[at + 4];
    if (marker == 0xE1 && length >= 8 && std::memcmp(body, "Exif\0\0", 6) == 0) {
      // The segment's two length bytes and the six-byte identifier precede the TIFF block, hence
      // at + 10 and length - 8.
      return OrientationFromTiff(file.subspan(at + 10, length - 8));
    }
    at += 2 + length;
  }
  return 1;
}

}  // namespace platform
