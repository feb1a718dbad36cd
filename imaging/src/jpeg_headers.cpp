#include "jpeg_headers.h"

#include <algorithm>
#include <cstring>

#include "exif.h"
#include "imaging/colour_profile.h"
#include "imaging/jpeg.h"

namespace imaging {

namespace {

constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;

// An ICC profile too long for one segment is split over several APP2 segments, each named
// "ICC_PROFILE\0" and followed by its sequence number (from 1) and the count of pieces.
constexpr char kIccName[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0'};
constexpr std::size_t kIccPieceHeader = sizeof kIccName + 2;
constexpr std::size_t kMostIccPieces = 255;

struct IccPiece {
  unsigned sequence;
  unsigned count;
  std::span<const std::uint8_t> data;
};

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The pieces in order when every one of 1..count is there once, all agree on the count, and the
// whole fits the bound on profiles; none otherwise.
std::vector<std::span<const std::uint8_t>> Ordered(std::vector<IccPiece> pieces) {
  if (pieces.empty()) return {};
  const unsigned count = pieces.front().count;
  std::size_t total = 0;
  for (const IccPiece& piece : pieces) total += piece.data.size();
  if (count != pieces.size() || total > kMostProfileBytes) return {};
  std::sort(pieces.begin(), pieces.end(),
            [](const IccPiece& a, const IccPiece& b) { return a.sequence < b.sequence; });
  std::vector<std::span<const std::uint8_t>> ordered;
  for (unsigned i = 0; i < count; ++i) {
    if (pieces[i].count != count || pieces[i].sequence != i + 1) return {};
    ordered.push_back(pieces[i].data);
  }
  return ordered;
}

}  // namespace

std::vector<std::uint8_t> JpegHeaders::IccProfile() const {
  std::vector<std::uint8_t> profile;
  for (const std::span<const std::uint8_t> piece : iccPieces) {
    profile.insert(profile.end(), piece.begin(), piece.end());
  }
  return profile;
}

JpegHeaders ReadJpegHeaders(std::span<const std::uint8_t> file) {
  JpegHeaders headers;
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return headers;
  bool exifSeen = false;
  std::vector<IccPiece> pieces;
  bool tooManyPieces = false;
  std::size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const std::uint8_t marker = file[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == kStartOfScan || marker == kEndOfImage) break;
    const std::size_t length = Be16(&file[at + 2]);
    if (length < 2 || length > file.size() - at - 2) break;
    const std::span<const std::uint8_t> body = file.subspan(at + 4, length - 2);
    if (marker == kApp1 && !exifSeen && body.size() >= 6 &&
        std::memcmp(body.data(), "Exif\0\0", 6) == 0) {
      exifSeen = true;
      const ExifFacts exif = ReadExif(body.subspan(6));
      headers.orientation = exif.orientation;
      headers.exifSaysAdobeRgb = exif.adobeRgb;
    } else if (marker == kApp2 && body.size() >= kIccPieceHeader &&
               std::memcmp(body.data(), kIccName, sizeof kIccName) == 0) {
      tooManyPieces = tooManyPieces || pieces.size() == kMostIccPieces;
      if (!tooManyPieces) {
        pieces.push_back({body[sizeof kIccName], body[sizeof kIccName + 1],
                          body.subspan(kIccPieceHeader)});
      }
    }
    at += 2 + length;
  }
  if (!tooManyPieces) headers.iccPieces = Ordered(std::move(pieces));
  return headers;
}

int ExifOrientation(std::span<const std::uint8_t> file) { return ReadJpegHeaders(file).orientation; }

}  // namespace imaging
