#include "imaging/bmp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "byte_order.h"
#include "imaging/colour_profile.h"

namespace imaging {

using common::Fail;
using common::Failure;
using common::Result;

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kV5HeaderSize = 124;
// A version 5 header names its colour space at this offset; an embedded profile ("MBED", stored
// as a little-endian number) lies at an offset counted from the header's start, with its size
// after it. A linked profile ("LINK") names a file, which is never opened: a picture must not
// make the program read whatever file it names.
constexpr std::size_t kColourSpaceAt = 56;
constexpr std::size_t kProfileOffsetAt = 112;
constexpr std::size_t kProfileSizeAt = 116;
constexpr std::uint32_t kEmbeddedProfile = 0x4D424544;  // 'MBED'
constexpr std::size_t kPixelOffsetAt = 10;

// Two parts of a file closer together than this are read as one piece, with the bytes between:
// an ordinary file, whose parts lie next to each other or a few bytes of padding apart, is then
// held exactly as it is stored, while what lies between parts far apart is never read.
constexpr std::uint64_t kGapReadThrough = std::uint64_t{64} << 10;

bool IsKnownHeaderSize(std::uint32_t size) {
  return size == kCoreHeaderSize || size == 40 || size == 52 || size == 56 || size == 108 ||
         size == 124;
}

// What the headers say, once checked.
struct Layout {
  int width = 0;
  int height = 0;
  bool topDown = false;
  unsigned bits = 0;
  std::uint64_t tableStart = 0;
  std::uint32_t tableCount = 0;
  std::uint64_t tableEntrySize = 4;
  std::uint64_t pixelOffset = 0;
  std::uint64_t end = 0;  // where the last row ends, from the file's start

  std::uint64_t TableEnd() const { return tableStart + tableCount * tableEntrySize; }
};

// How a compressed file says its pixels are stored, for the reason it is not read.
std::string CompressionName(std::uint32_t compression) {
  switch (compression) {
    case 1: return "RLE8 compressed";
    case 2: return "RLE4 compressed";
    case 4: return "holds a JPEG";
    case 5: return "holds a PNG";
    default: return "compressed (" + std::to_string(compression) + ")";
  }
}

// A 32-bit BMP with bit fields is read only when the fields are the plain blue, green, red
// bytes of a BI_RGB file.
bool AreStandardMasks(const std::uint8_t* masks) {
  return Le32(masks) == 0x00FF0000 && Le32(masks + 4) == 0x0000FF00 &&
         Le32(masks + 8) == 0x000000FF;
}

// Checks the headers at the start of a file of `fileSize` bytes, of which `file` holds at least
// the headers, and how many bytes from its start the picture needs: its end, `layout.end`, lies
// within the file.
Result<Layout> ReadLayout(std::span<const std::uint8_t> file, std::uint64_t fileSize,
                          BmpKinds kinds, std::uint64_t maxPixels) {
  if (file.size() < kFileHeaderSize + 4 || file[0] != 'B' || file[1] != 'M') {
    return Fail(Failure::DamagedBmp, "no headers");
  }
  const std::uint32_t headerSize = Le32(&file[kFileHeaderSize]);
  if (!IsKnownHeaderSize(headerSize)) return Fail(Failure::UnreadBmpKind, "unknown header size");
  if (file.size() < kFileHeaderSize + headerSize)
    return Fail(Failure::DamagedBmp, "headers cut short");
  const std::uint8_t* header = &file[kFileHeaderSize];

  Layout layout;
  std::int64_t width = 0;
  std::int64_t height = 0;
  unsigned planes = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t colourCount = 0;
  layout.tableStart = kFileHeaderSize + headerSize;
  if (headerSize == kCoreHeaderSize) {
    // The OS/2 core header: unsigned 16-bit sides, rows always bottom-up, 3-byte table entries.
    width = Le16(header + 4);
    height = Le16(header + 6);
    planes = Le16(header + 8);
    layout.bits = Le16(header + 10);
    layout.tableEntrySize = 3;
  } else {
    width = static_cast<std::int32_t>(Le32(header + 4));
    height = static_cast<std::int32_t>(Le32(header + 8));
    planes = Le16(header + 12);
    layout.bits = Le16(header + 14);
    compression = Le32(header + 16);
    colourCount = Le32(header + 32);
  }

  // A negative height means rows stored from the top down; INT32_MIN has no positive twin.
  if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN) {
    return Fail(Failure::DamagedBmp, "impossible sides or planes");
  }
  layout.topDown = height < 0;
  if (height < 0) height = -height;
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > maxPixels) {
    return Fail(Failure::TooManyPixels);
  }
  layout.width = static_cast<int>(width);
  layout.height = static_cast<int>(height);

  const unsigned bits = layout.bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    return Fail(Failure::UnreadBmpKind, std::to_string(bits) + "-bit");
  }
  if (kinds == BmpKinds::Uncompressed24BitOnly && (bits != 24 || compression != kBiRgb)) {
    return Fail(Failure::UnreadBmpKind, "not uncompressed 24-bit");
  }
  if (compression == kBiBitfields) {
    if (bits != 32) return Fail(Failure::UnreadBmpKind, "bit fields below 32 bits");
    // With the 40-byte header the three masks follow it; longer headers hold them.
    const std::uint64_t masksAt = headerSize == 40 ? layout.tableStart : kFileHeaderSize + 40;
    if (masksAt + 12 > file.size()) return Fail(Failure::DamagedBmp, "bit fields cut short");
    if (!AreStandardMasks(&file[masksAt])) return Fail(Failure::UnreadBmpKind, "bit fields");
    if (headerSize == 40) layout.tableStart += 12;
  } else if (compression != kBiRgb) {
    return Fail(Failure::UnreadBmpKind, CompressionName(compression));
  }

  if (bits <= 8) {
    const std::uint32_t most = 1u << bits;
    layout.tableCount = colourCount == 0 ? most : colourCount;
    if (layout.tableCount > most) return Fail(Failure::DamagedBmp, "colour table too long");
  }

  const std::uint64_t pixelOffset = Le32(&file[kPixelOffsetAt]);
  if (pixelOffset < layout.TableEnd() || pixelOffset > fileSize) {
    return Fail(Failure::DamagedBmp, "pixel data misplaced");
  }

  // Rows are padded to whole 32-bit words; the last row need not carry its padding.
  const std::uint64_t rowBits = std::uint64_t{bits} * layout.width;
  const std::uint64_t stride = (rowBits + 31) / 32 * 4;
  const std::uint64_t needed = stride * (layout.height - 1) + (rowBits + 7) / 8;
  if (needed > fileSize - pixelOffset) return Fail(Failure::DamagedBmp, "pixel data cut short");
  layout.pixelOffset = pixelOffset;
  layout.end = pixelOffset + needed;
  return layout;
}

Result<Layout> ReadLayout(std::span<const std::uint8_t> file, BmpKinds kinds,
                          std::uint64_t maxPixels) {
  return ReadLayout(file, file.size(), kinds, maxPixels);
}

// Where the profile embedded in a file of `fileSize` bytes lies, told from its headers: its start
// and end, both 0 when there is none, or one that cannot be a whole profile within the file.
std::pair<std::uint64_t, std::uint64_t> EmbeddedProfilePlace(std::span<const std::uint8_t> file,
                                                             std::uint64_t fileSize) {
  if (file.size() < kFileHeaderSize + kV5HeaderSize ||
      Le32(&file[kFileHeaderSize]) != kV5HeaderSize) {
    return {0, 0};
  }
  const std::uint8_t* header = &file[kFileHeaderSize];
  if (Le32(header + kColourSpaceAt) != kEmbeddedProfile) return {0, 0};
  const std::uint64_t start = kFileHeaderSize + std::uint64_t{Le32(header + kProfileOffsetAt)};
  const std::uint64_t size = Le32(header + kProfileSizeAt);
  if (size == 0 || size > kMostProfileBytes || start > fileSize || size > fileSize - start) {
    return {0, 0};
  }
  return {start, start + size};
}

bool DecodeRows(std::span<const std::uint8_t> file, const Layout& layout, Bitmap& picture) {
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  for (std::uint32_t i = 0; i < layout.tableCount; ++i) {
    const std::uint8_t* entry = &file[layout.tableStart + i * layout.tableEntrySize];
    palette[i] = {entry[0], entry[1], entry[2]};  // stored blue, green, red
  }

  const auto pixelOffset = static_cast<std::size_t>(layout.pixelOffset);
  const std::size_t stride = (std::size_t{layout.bits} * layout.width + 31) / 32 * 4;
  const unsigned bits = layout.bits;
  const unsigned mask = (1u << (bits < 8 ? bits : 8)) - 1;
  for (int row = 0; row < layout.height; ++row) {
    const std::uint8_t* in = &file[pixelOffset + stride * static_cast<std::size_t>(row)];
    std::uint8_t* out = picture.Row(layout.topDown ? row : layout.height - 1 - row);
    if (bits == 24) {
      std::memcpy(out, in, 3 * static_cast<std::size_t>(layout.width));
    } else if (bits == 32) {
      for (int x = 0; x < layout.width; ++x, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
    } else {
      // The leftmost pixel sits in the highest bits of its byte.
      const unsigned perByte = 8 / bits;
      for (int x = 0; x < layout.width; ++x, out += 3) {
        const unsigned shift = 8 - bits * (static_cast<unsigned>(x) % perByte + 1);
        const unsigned index = (in[static_cast<unsigned>(x) / perByte] >> shift) & mask;
        if (index >= layout.tableCount) return false;
        std::memcpy(out, palette[index].data(), 3);
      }
    }
  }
  return true;
}

}  // namespace

Result<BmpPieces> BmpPiecesNeeded(std::span<const std::uint8_t> start, std::uint64_t fileSize,
                                  BmpKinds kinds, std::uint64_t maxPixels) {
  const Result<Layout> layout = ReadLayout(start, fileSize, kinds, maxPixels);
  if (!layout) return std::unexpected(layout.error());
  const auto [profileStart, profileEnd] = EmbeddedProfilePlace(start, fileSize);
  struct Range {
    std::uint64_t start;
    std::uint64_t end;
  };
  // The headers come first; an embedded profile mostly follows the pixels, but may lie anywhere.
  std::array<Range, 3> ranges = {
      {{0, layout->TableEnd()}, {layout->pixelOffset, layout->end}, {profileStart, profileEnd}}};
  const std::size_t rangeCount = profileEnd > 0 ? 3 : 2;
  if (rangeCount == 3 && ranges[2].start < ranges[1].start) std::swap(ranges[1], ranges[2]);
  BmpPieces pieces;
  for (std::size_t i = 0; i < rangeCount; ++i) {
    const Range range = ranges[i];
    BmpPieces::Piece* last = pieces.count > 0 ? &pieces.pieces[pieces.count - 1] : nullptr;
    if (last != nullptr && range.start <= last->offset + last->size + kGapReadThrough) {
      last->size = std::max(last->offset + last->size, range.end) - last->offset;
    } else {
      pieces.pieces[pieces.count++] = {range.start, range.end - range.start};
    }
  }
  // Where a place in the file lies in the block, the pieces one after another: never further
  // than in the file, so that an offset that fits in the file fits in the block.
  const auto inBlock = [&pieces](std::uint64_t place) {
    std::uint64_t at = 0;
    for (const BmpPieces::Piece& piece : pieces.Pieces()) {
      if (place < piece.offset + piece.size) return at + (place - piece.offset);
      at += piece.size;
    }
    return at;
  };
  for (const BmpPieces::Piece& piece : pieces.Pieces()) pieces.size += piece.size;
  pieces.pixelOffset = static_cast<std::uint32_t>(inBlock(layout->pixelOffset));
  if (profileEnd > 0) {
    pieces.profileOffset = static_cast<std::uint32_t>(inBlock(profileStart) - kFileHeaderSize);
  }
  return pieces;
}

void JoinBmpPieces(std::span<std::uint8_t> joined, const BmpPieces& pieces) {
  PutLe32(&joined[kPixelOffsetAt], pieces.pixelOffset);
  if (pieces.profileOffset) {
    PutLe32(&joined[kFileHeaderSize + kProfileOffsetAt], *pieces.profileOffset);
  }
}

Result<Bitmap> DecodeBmp(std::span<const std::uint8_t> file, BmpKinds kinds,
                         const DecodeContext& context) {
  const Result<Layout> layout = ReadLayout(file, kinds, kMaxPicturePixels);
  if (!layout) return std::unexpected(layout.error());
  Result<Bitmap> picture = Bitmap::Allocate(layout->width, layout->height, context.kept);
  if (!picture) return picture;
  if (!DecodeRows(file, *layout, *picture)) {
    return Fail(Failure::DamagedBmp, "colour index past the table");
  }
  return picture;
}

Result<PixelRows> Bmp24BitRows(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  const Result<Layout> layout = ReadLayout(file, BmpKinds::Uncompressed24BitOnly, maxPixels);
  if (!layout) return std::unexpected(layout.error());
  const auto stride =
      static_cast<std::ptrdiff_t>((24 * static_cast<std::size_t>(layout->width) + 31) / 32 * 4);
  const std::uint8_t* first = &file[layout->pixelOffset];
  if (layout->topDown) return PixelRows{layout->width, layout->height, first, stride};
  return PixelRows{layout->width, layout->height, first + stride * (layout->height - 1), -stride};
}

std::span<const std::uint8_t> BmpEmbeddedProfile(std::span<const std::uint8_t> file) {
  const auto [start, end] = EmbeddedProfilePlace(file, file.size());
  return file.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

void WriteBmpHeaders(std::uint8_t* headers, int width, int height, std::uint32_t pixelDataSize) {
  std::memset(headers, 0, kBmpHeadersSize);
  headers[0] = 'B';
  headers[1] = 'M';
  PutLe32(headers + 2, static_cast<std::uint32_t>(kBmpHeadersSize) + pixelDataSize);
  PutLe32(headers + 10, static_cast<std::uint32_t>(kBmpHeadersSize));
  std::uint8_t* info = headers + kFileHeaderSize;
  PutLe32(info, 40);
  PutLe32(info + 4, static_cast<std::uint32_t>(width));
  PutLe32(info + 8, static_cast<std::uint32_t>(height));
  PutLe16(info + 12, 1);
  PutLe16(info + 14, 24);
  PutLe32(info + 20, pixelDataSize);
}

}  // namespace imaging
