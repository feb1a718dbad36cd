#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/error.h"
#include "imaging/bitmap.h"

// The imaging library's interface: the BMP reader and header writer.
namespace imaging {

enum class BmpKinds {
  Any,                    // every kind this reader knows
  Uncompressed24BitOnly,  // what the JPEG conversion command accepts
};

// Decodes a complete BMP file held in memory. Fails with DamagedBmp when the file is damaged or
// cut short, UnreadBmpKind when it is of a kind outside `kinds`, TooManyPixels, or OutOfMemory.
common::Result<Bitmap> DecodeBmp(std::span<const std::uint8_t> file, BmpKinds kinds,
                                 const DecodeContext& context = {});

// The ICC profile embedded in a BMP file with a version 5 header; empty when there is none, it
// is larger than any profile is read, or it does not lie whole within the file.
std::span<const std::uint8_t> BmpEmbeddedProfile(std::span<const std::uint8_t> file);

// The rows of an uncompressed 24-bit BMP file held in memory, read where they lie, without a
// copy. Fails when the file is not one, is damaged, cut short, or holds more than `maxPixels`.
common::Result<PixelRows> Bmp24BitRows(std::span<const std::uint8_t> file,
                                       std::uint64_t maxPixels = kMaxPicturePixels);

// The parts of a BMP file of `fileSize` bytes that its picture needs: its headers with the colour
// table, its pixels, and its embedded profile when that lies whole within the file and is no
// larger than any profile read. Those that lie close together make one piece, with the bytes
// between them; the bytes between parts far apart are never needed. Read one after another into
// one block, the pieces make a BMP file of their own once JoinBmpPieces has pointed its offsets
// at where its pixels and profile lie in the block.
struct BmpPieces {
  struct Piece {
    std::uint64_t offset;  // in the file
    std::uint64_t size;
  };
  std::array<Piece, 3> pieces{};
  std::size_t count = 0;
  std::uint64_t size = 0;         // of the pieces together
  std::uint32_t pixelOffset = 0;  // the offsets of the pixels and the profile in the block
  std::optional<std::uint32_t> profileOffset;

  std::span<const Piece> Pieces() const { return {pieces.data(), count}; }
};

// The pieces of a BMP file of `fileSize` bytes, told from its headers alone (the first bytes of
// the file, at least 150 of them when the file has that many). Fails when the headers are
// damaged, of a kind outside `kinds`, claim more than `maxPixels`, or place the picture beyond
// the file's end.
common::Result<BmpPieces> BmpPiecesNeeded(std::span<const std::uint8_t> start,
                                          std::uint64_t fileSize, BmpKinds kinds,
                                          std::uint64_t maxPixels);
inline constexpr std::size_t kBmpHeadersMostBytes = 150;

// Points the offsets of `joined`, the pieces read one after another, at where its pixels and
// profile lie in it.
void JoinBmpPieces(std::span<std::uint8_t> joined, const BmpPieces& pieces);

inline constexpr std::size_t kBmpHeadersSize = 54;

// Writes the 14-byte file header and the 40-byte info header of a 24-bit, uncompressed,
// bottom-up BMP file of that size whose pixel data takes `pixelDataSize` bytes.
void WriteBmpHeaders(std::uint8_t* headers, int width, int height, std::uint32_t pixelDataSize);

}  // namespace imaging
