#include "imaging/picture_file.h"
#include "common/byte_block.h"
#include "files/folder.h"
#include "files/source_file.h"
#include "jpeg_headers.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace imaging {

using common::ByteBlock;
using common::Fail;
using common::FailErrno;
using common::Failure;
using common::Result;
using files::PathAt;
using files::SourceFile;

namespace {

// Read in pieces this large, so that a cancelled read ends soon.
constexpr std::size_t kPieceBytes = std::size_t{8} << 20;

// A JPEG file is read a piece this large at a time, and looked at after each: what lies past its
// end marker (the video a phone's moving photo carries, say) costs at most this much to read and
// to hold. The first piece holds the whole of a small picture and the headers of most: only once
// they are known is the block for a larger one allocated.
constexpr std::size_t kJpegPieceBytes = std::size_t{1} << 20;

// Reads `size` bytes from `offset` into `into`, a piece at a time, so that a cancelled read
// ends soon. A file that ends before fails at once (see SourceFile::ReadAt).
Result<void> ReadAt(const SourceFile& file, std::uint8_t* into, std::size_t size,
                    std::uint64_t offset, const std::atomic<bool>* cancelled) {
  std::size_t done = 0;
  while (done < size) {
    if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) {
      return Fail(Failure::Cancelled);
    }
    const std::size_t piece = std::min(size - done, kPieceBytes);
    if (Result<void> read = file.ReadAt(offset + done, {into + done, piece}); !read) return read;
    done += piece;
  }
  return {};
}

// Memory new to the process comes page by page, at the first write to each; asked for in one
// call it comes in about half the time (docs/performance.md). Only a hint: kernels before
// Linux 5.14 refuse it, and the pages then come as before.
void TakePagesAtOnce(std::uint8_t* bytes, std::size_t size) {
#if defined(MADV_POPULATE_WRITE) && !defined(_WIN32)
  constexpr std::size_t kWorthACall = std::size_t{1} << 20;
  if (size < kWorthACall) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(bytes);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + size) / page * page;
  if (first < end) {
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  }
#else
  (void)bytes;
  (void)size;
#endif
}

// Reads the pieces of a BMP file that its picture needs, one after another into one block, which
// is then a BMP file of its own.
Result<ByteBlock> ReadBmp(const SourceFile& file, std::span<const std::uint8_t> start,
                          std::uint64_t fileSize, const PictureFileLimits& limits,
                          const std::atomic<bool>* cancelled) {
  const Result<BmpPieces> pieces =
      BmpPiecesNeeded(start, fileSize, limits.bmpKinds, limits.bmpPixels);
  if (!pieces) return std::unexpected(pieces.error());
  if (pieces->size > SIZE_MAX) return Fail(Failure::OutOfMemory);
  Result<ByteBlock> bytes = ByteBlock::Allocate(static_cast<std::size_t>(pieces->size));
  if (!bytes) return bytes;
  TakePagesAtOnce(bytes->bytes.get(), bytes->size);
  std::uint8_t* into = bytes->bytes.get();
  for (const BmpPieces::Piece& piece : pieces->Pieces()) {
    const auto size = static_cast<std::size_t>(piece.size);
    if (Result<void> read = ReadAt(file, into, size, piece.offset, cancelled); !read) {
      return std::unexpected(read.error());
    }
    into += size;
  }
  JoinBmpPieces({bytes->bytes.get(), bytes->size}, *pieces);
  return bytes;
}

// Reads a JPEG file of `fileSize` bytes in pieces as far as its picture goes: to its end marker,
// or, where none comes, to the file's end or as far as the picture could go, whichever is nearer
// (JpegExtent). What follows the piece that holds the end is never read, and the block holds
// nothing after the end (though it may have room for more, never touched).
Result<ByteBlock> ReadJpeg(const SourceFile& file, std::uint64_t fileSize,
                           const std::atomic<bool>* cancelled) {
  JpegExtent extent;
  ByteBlock bytes;
  std::size_t filled = 0;
  std::uint64_t wanted = std::min<std::uint64_t>(fileSize, kJpegPieceBytes);
  for (;;) {
    if (filled == bytes.size) {
      if (wanted > SIZE_MAX) return Fail(Failure::OutOfMemory);
      Result<ByteBlock> larger = ByteBlock::Allocate(static_cast<std::size_t>(wanted));
      if (!larger) return std::unexpected(larger.error());
      if (filled > 0) std::memcpy(larger->bytes.get(), bytes.bytes.get(), filled);
      bytes = std::move(*larger);
    }
    std::uint8_t* piece = bytes.bytes.get() + filled;
    const std::size_t pieceSize = std::min(bytes.size - filled, kJpegPieceBytes);
    TakePagesAtOnce(piece, pieceSize);
    if (Result<void> read = ReadAt(file, piece, pieceSize, filled, cancelled); !read) {
      return std::unexpected(read.error());
    }
    filled += pieceSize;
    extent.WalkOn({bytes.bytes.get(), filled});
    if (extent.End()) {
      filled = *extent.End();
      break;
    }
    wanted = std::min(fileSize, extent.MostBytes());
    if (filled >= wanted) break;
  }
  bytes.size = filled;
  return bytes;
}

}  // namespace

PictureKind KindOf(std::span<const std::uint8_t> start) {
  if (start.size() < 2) return PictureKind::Unknown;
  if (start[0] == 'B' && start[1] == 'M') return PictureKind::Bmp;
  if (start[0] == 0xFF && start[1] == 0xD8) return PictureKind::Jpeg;
  return PictureKind::Unknown;
}

Result<PictureFile> ReadPictureFile(const PathAt& place, const PictureFileLimits& limits,
                                    const std::atomic<bool>* cancelled) {
  Result<SourceFile> file = SourceFile::Open(place);
  if (!file) return std::unexpected(file.error());
  const std::uint64_t fileSize = file->Identity().size;
  if (fileSize == 0) return Fail(Failure::NotAPicture, "an empty file");

  std::uint8_t start[kBmpHeadersMostBytes];
  const auto startSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, sizeof start));
  if (Result<void> read = ReadAt(*file, start, startSize, 0, cancelled); !read) {
    return std::unexpected(read.error());
  }
  const std::span<const std::uint8_t> first(start, startSize);
  PictureFile result;
  result.kind = KindOf(first);
  Result<ByteBlock> bytes = Fail(Failure::NotAPicture);
  switch (result.kind) {
    case PictureKind::Bmp: bytes = ReadBmp(*file, first, fileSize, limits, cancelled); break;
    case PictureKind::Jpeg: bytes = ReadJpeg(*file, fileSize, cancelled); break;
    case PictureKind::Unknown: break;
  }
  if (!bytes) return std::unexpected(bytes.error());
  result.bytes = std::move(*bytes);
  result.identity = file->Identity();
  return result;
}

}  // namespace imaging
