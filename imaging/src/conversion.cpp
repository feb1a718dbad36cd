/*
 * Reads pictures so they can be drawn or converted, and writes the results as BMP or JPEG.
 * ReadPictureForDrawing uses a picture the run has already read ahead if there is one; otherwise
 * it reads and decodes the file itself. In both cases it records the file with the run's files.
 * DrawHeld and DrawOnRaster copy from the whole stretch made ahead when its size matches, and
 * stretch the decoded picture otherwise. ConvertPicture chains the read, a whole stretch and
 * ReplaceWithJpeg. A null run means no read-ahead, no file records and a default decode context.
 */
#include "imaging/conversion.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "files/folder.h"
#include "files/replace.h"
#include "imaging/bmp.h"

namespace imaging {

using common::ByteBlock;
using common::Fail;
using common::Failure;
using common::Result;
using files::PathAt;

Result<HeldPicture> ReadPictureForDrawing(const std::string& path, DrawnSize drawnSize,
                                          RunScope* run) {
  files::RunFiles* files = run != nullptr ? &run->Files() : nullptr;
  if (run != nullptr) {
    // A picture taken from the read-ahead is already decoded, but its file is still recorded as
    // read, so the run will not overwrite or remove it.
    if (std::optional<PictureTaken> taken = run->ReadAhead().Take(path, drawnSize)) {
      files->NoteRead(taken->file);
      return std::move(taken->picture);
    }
  }
  const Result<PathAt> place = files::SourcePlace(path, files);
  if (!place) return std::unexpected(place.error());
  Result<PictureFile> file = ReadPictureFile(*place, {});
  if (!file) return std::unexpected(file.error());
  // The run writes no picture over the file it was read from, and removes no file it read.
  if (files != nullptr && file->identity) {
    files->NoteRead(file->identity->id);
  }
  const DecodeContext context = run != nullptr ? run->Decoding() : DecodeContext{};
  Result<Decoded> decoded = DecodeForDrawing(std::move(*file), drawnSize, context);
  if (!decoded) return std::unexpected(decoded.error());
  HeldPicture picture;
  picture.decoded = std::move(*decoded);
  return picture;
}

Result<void> DrawHeld(const HeldPicture& picture, DrawnSize size, int fromX, int toX, int fromY,
                      int toY, OutputRows out) {
  const StretchedAhead& ahead = picture.stretched;
  if (ahead.width != size.width || ahead.height != size.height) {
    return StretchDecoded(picture.decoded, size, fromX, toX, fromY, toY, out);
  }
  // A part of the picture stretched whole is the part stretched on its own.
  const PixelRows rows = ahead.Rows();
  // Three bytes per pixel: with fromX 10 and toX 30, each row copies 60 bytes starting 30 bytes
  // into the held row.
  const std::size_t partBytes = 3 * static_cast<std::size_t>(toX - fromX);
  for (int y = fromY; y < toY; ++y) {
    std::memcpy(out.Row(static_cast<std::size_t>(y - fromY)), rows.Row(y) + 3 * std::size_t(fromX),
                partBytes);
  }
  return {};
}

Result<bool> DrawOnRaster(const HeldPicture& picture, Raster& raster, int left, int top, int width,
                          int height) {
  if (!raster.IsPresent() || width <= 0 || height <= 0) return false;
  // Gives the offsets within the drawn picture that land on the raster. With start -5, size 20 and
  // limit 100 the result is 5 to 20; with start 90 it is 0 to 10. The arithmetic is 64-bit so that
  // limit minus start cannot overflow. Returning false means nothing overlaps: nothing is drawn
  // and there is no error.
  const auto clip = [](int start, int size, int limit, int& from, int& to) {
    from = static_cast<int>(std::max<std::int64_t>(0, -std::int64_t{start}));
    to = static_cast<int>(std::min<std::int64_t>(size, std::int64_t{limit} - start));
    return from < to;
  };
  int fromX = 0, toX = 0, fromY = 0, toY = 0;
  if (!clip(left, width, raster.Width(), fromX, toX) ||
      !clip(top, height, raster.Height(), fromY, toY)) {
    return false;
  }
  // BmpOfRaster copies PixelData straight in as bottom-up BMP data, so raster rows lie one stride
  // lower in memory as y grows. The negative step follows that order.
  const OutputRows out{raster.Row(top + fromY) + 3 * static_cast<std::size_t>(left + fromX),
                       -static_cast<std::ptrdiff_t>(raster.Stride())};
  const Result<void> drawn = DrawHeld(picture, {width, height}, fromX, toX, fromY, toY, out);
  if (!drawn) return std::unexpected(drawn.error());
  return true;
}

Result<StretchedAhead> StretchHeld(HeldPicture&& picture, DrawnSize size) {
  // The whole stretch made ahead is reused when the sizes match. It is moved out, so the held
  // picture loses it.
  if (picture.stretched.width == size.width && picture.stretched.height == size.height) {
    return std::move(picture.stretched);
  }
  return StretchWhole(picture.decoded, size);
}

Result<ByteBlock> BmpOfRaster(const Raster& raster, int width, int height) {
  if (!raster.IsPresent()) return Fail(Failure::OutOfMemory);
  // A width or height of zero means the raster's own size.
  if (width == 0) width = raster.Width();
  if (height == 0) height = raster.Height();
  const std::uint64_t stride = Raster::StrideFor(width);
  const std::uint64_t dataSize = stride * static_cast<std::uint64_t>(height);
  // The BMP headers hold the file size in 32 bits, so the data plus the headers must fit in a
  // uint32.
  if (dataSize > std::numeric_limits<std::uint32_t>::max() - kBmpHeadersSize) {
    return Fail(Failure::OutOfMemory);
  }
  Result<ByteBlock> allocated = ByteBlock::Allocate(kBmpHeadersSize + dataSize);
  if (!allocated) return allocated;
  ByteBlock image = std::move(*allocated);
  WriteBmpHeaders(image.bytes.get(), width, height, static_cast<std::uint32_t>(dataSize));
  std::uint8_t* data = image.bytes.get() + kBmpHeadersSize;
  // At the raster's own size its pixel data already has the BMP stride and row order, so it is
  // copied as one block.
  if (width == raster.Width() && height == raster.Height()) {
    std::memcpy(data, raster.PixelData(), dataSize);
    return image;
  }
  // At any other size the canvas starts black. The raster is cropped at its top-left, and raster
  // row y goes to BMP row height-1-y.
  std::memset(data, 0, dataSize);
  const int keepWidth = std::min(width, raster.Width());
  for (int y = 0; y < std::min(height, raster.Height()); ++y) {
    std::memcpy(data + stride * static_cast<std::uint64_t>(height - 1 - y), raster.Row(y),
                3 * static_cast<std::size_t>(keepWidth));
  }
  return image;
}

void PanelImage::Release() {
  decoded = {};
  common::ReleaseByteBlock(file.bytes);
  rows = {};
}

Result<PanelImage> ReadPanelImage(const std::string& path) {
  const PictureFileLimits panelImages{.bmpKinds = BmpKinds::Uncompressed24BitOnly,
                                      .bmpPixels = kMaxRasterPixels};
  Result<PictureFile> file = ReadPictureFile(PathAt::AsItStands(path), panelImages);
  if (!file) return std::unexpected(file.error());
  PanelImage image{.file = std::move(*file), .decoded = {}, .rows = {}};
  const std::span<const std::uint8_t> bytes(image.file.bytes.bytes.get(), image.file.bytes.size);
  switch (image.file.kind) {
    case PictureKind::Bmp: {
      // These BMP rows point into the file's bytes, so the file block stays in image.file.
      const Result<PixelRows> rows = Bmp24BitRows(bytes, kMaxRasterPixels);
      if (!rows) return std::unexpected(rows.error());
      image.rows = *rows;
      return image;
    }
    case PictureKind::Jpeg: {
      Result<JpegPicture> picture = DecodeJpeg(bytes, {});
      // Decoded JPEG pixels own their memory, so the file is released straight away, even when
      // decoding failed.
      common::ReleaseByteBlock(image.file.bytes);
      if (!picture) return std::unexpected(picture.error());
      image.decoded = std::move(picture->pixels);
      image.rows = RowsOf(image.decoded);
      return image;
    }
    case PictureKind::Unknown: break;
  }
  return Fail(Failure::NotAPicture);
}

Result<void> ReplaceWithJpeg(const PixelRows& rows, const JpegSettings& settings,
                             const std::string& target, RunScope* run,
                             const std::function<void()>& encoded) {
  files::RunFiles* files = run != nullptr ? &run->Files() : nullptr;
  // An encode the run already made for these rows and settings is used if there is one. Otherwise
  // the JPEG is encoded only after the target resolves, so a bad target costs no encode.
  ByteBlock jpeg = run != nullptr ? run->TakeEncoded(rows, settings) : ByteBlock{};
  const Result<files::Target> where = files::ResolveTarget(target, files);
  if (!where) return std::unexpected(where.error());
  if (jpeg.empty()) {
    Result<ByteBlock> made = EncodeJpeg(rows, settings);
    if (!made) return std::unexpected(made.error());
    jpeg = std::move(*made);
  }
  // This runs after the rows were last read and before the file is written.
  if (encoded) encoded();
  return files::ReplaceFile(*where, jpeg, files);
}

Result<void> ConvertPicture(RunScope& run, const std::string& source, DrawnSize size,
                            const std::string& target, const JpegSettings& settings) {
  StretchedAhead stretched;
  {
    Result<HeldPicture> picture = ReadPictureForDrawing(source, size, &run);
    if (!picture) return std::unexpected(picture.error());
    Result<StretchedAhead> whole = StretchHeld(std::move(*picture), size);
    if (!whole) return std::unexpected(whole.error());
    stretched = std::move(*whole);
    // The decoded picture goes here, leaving its memory to the encoder.
  }
  // The callback frees the stretched pixels that the rows point to, and after it runs the rows are
  // not read again.
  return ReplaceWithJpeg(stretched.Rows(), settings, target, &run, [&] { stretched = {}; });
}

}  // namespace imaging
