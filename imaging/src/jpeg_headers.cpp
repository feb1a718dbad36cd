#include "jpeg_headers.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "exif.h"
#include "imaging/bitmap.h"
#include "imaging/colour_profile.h"
#include "imaging/jpeg.h"

namespace imaging {

namespace {

constexpr std::uint8_t kFill = 0xFF;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;

// A file whose end marker does not come (cut short, or running on into anything but its end) is
// read no further than its picture could need, so that its length alone costs nothing. Until its
// frame header comes, that is an allowance for the header segments, so large that no real file
// outgrows it: an ICC profile in up to 255 APP2 pieces of 64 KiB takes 16 MiB, an Exif block at
// most 64 KiB, XMP with its extension (a phone's depth map, the photo before its blur) a few MiB;
// this is four times the largest profile.
constexpr std::uint64_t kHeaderAllowance = std::uint64_t{64} << 20;
// Once the frame has come, the allowance and this much for each sample it holds: its width times
// its height times its components, more than a file with subsampled colour holds. Noise at
// quality 100 without subsampled colour, which takes more than any photograph, comes to under
// 2 bytes a sample, baseline or progressive, Huffman or arithmetic-coded; this is twice that. A
// frame of more pixels than any picture, or of more components than libjpeg turns into colours,
// counts for nothing: the decoder refuses it from its headers alone.
constexpr std::uint64_t kMostBytesPerSample = 4;
constexpr unsigned kMostComponentsDecoded = 4;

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

// The markers that no length follows: TEM, the restarts, the start and the end of the image.
bool StandsAlone(std::uint8_t code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD9); }

// The frame headers SOF0 to SOF15: every marker from C0 to CF but DHT, JPG and DAC.
bool StartsAFrame(std::uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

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

JpegExtent::JpegExtent() : mostBytes_(kHeaderAllowance) {}

void JpegExtent::WalkOn(std::span<const std::uint8_t> file) {
  while (!end_) {
    const std::optional<JpegMarkers::Marker> marker = markers_.Next(file);
    if (!marker) return;
    if (marker->code == kEndOfImage) {
      end_ = marker->end;
    } else if (StartsAFrame(marker->code) && !framed_ && marker->body.size() >= 6) {
      // The first frame header is the one libjpeg reads: precision, height, width, components.
      framed_ = true;
      const std::uint64_t pixels = std::uint64_t{Be16(&marker->body[1])} * Be16(&marker->body[3]);
      const unsigned components = marker->body[5];
      if (pixels <= kMaxPicturePixels && components <= kMostComponentsDecoded) {
        mostBytes_ += kMostBytesPerSample * pixels * components;
      }
    }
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
        pieces.push_back(
            {body[sizeof kIccName], body[sizeof kIccName + 1], body.subspan(kIccPieceHeader)});
      }
    }
  }
  if (!tooManyPieces) headers.iccPieces = Ordered(std::move(pieces));
  return headers;
}

int ExifOrientation(std::span<const std::uint8_t> file) {
  return ReadJpegHeaders(file).orientation;
}

}  // namespace imaging
