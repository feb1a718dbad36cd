#include "jpeg_headers.h"

#include <algorithm>
#include <cstring>

#include "exif.h"
#include "imaging/colour_profile.h"
#include "imaging/jpeg.h"

namespace imaging {

namespace {

constexpr std::uint8_t kFill = 0xFF;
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

// The markers that no length follows: TEM, the restarts, the start and the end of the image.
bool StandsAlone(std::uint8_t code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD9); }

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

std::optional<JpegMarkers::Marker> JpegMarkers::Next(std::span<const std::uint8_t> file) {
  for (;;) {
    const void* found =
        at_ < file.size() ? std::memchr(file.data() + at_, kFill, file.size() - at_) : nullptr;
    if (found == nullptr) {
      at_ = std::max(at_, file.size());
      return std::nullopt;
    }
    // A marker is an FF, any number of fill bytes (more FFs), and its code; FF 00 in a scan is a
    // data byte of FF, and between segments libjpeg takes it for stray bytes.
    const auto* fill = static_cast<const std::uint8_t*>(found);
    std::size_t code = static_cast<std::size_t>(fill - file.data()) + 1;
    while (code < file.size() && file[code] == kFill) ++code;
    // Waiting for more of the file, the walk goes on from the last FF before the code: any FF of
    // a run of fill bytes starts the same marker.
    if (code == file.size()) {
      at_ = code - 1;
      return std::nullopt;
    }
    const std::uint8_t marker = file[code];
    if (marker == 0x00) {
      at_ = code + 1;
      continue;
    }
    if (StandsAlone(marker)) {
      at_ = code + 1;
      return Marker{marker, {}, at_};
    }
    if (code + 3 > file.size()) {
      at_ = code - 1;
      return std::nullopt;
    }
    // A length too short for the length itself skips nothing more: libjpeg reads on from there.
    const std::size_t length = std::max<std::size_t>(Be16(&file[code + 1]), 2);
    if (length > file.size() - code - 1) {
      at_ = code - 1;
      return std::nullopt;
    }
    at_ = code + 1 + length;
    return Marker{marker, file.subspan(code + 3, length - 2), at_};
  }
}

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
  JpegMarkers markers;
  while (const std::optional<JpegMarkers::Marker> segment = markers.Next(file)) {
    const std::uint8_t marker = segment->code;
    if (marker == kStartOfScan || marker == kEndOfImage) break;
    const std::span<const std::uint8_t> body = segment->body;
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
  }
  if (!tooManyPieces) headers.iccPieces = Ordered(std::move(pieces));
  return headers;
}

int ExifOrientation(std::span<const std::uint8_t> file) { return ReadJpegHeaders(file).orientation; }

}  // namespace imaging
