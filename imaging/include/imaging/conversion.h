#pragma once

#include <functional>
#include <string>

#include "common/byte_block.h"
#include "common/error.h"
#include "imaging/bitmap.h"
#include "imaging/decoded_picture.h"
#include "imaging/jpeg.h"
#include "imaging/picture_file.h"
#include "imaging/raster.h"
#include "imaging/run_scope.h"

// The imaging library's interface: the road of one picture, from its file to the JPEG file that
// replaces its target. The window and the command line take the same steps:
//
//   1. ReadPictureForDrawing  the picture, from the run's pictures read ahead or read now, decoded
//   2. DrawOnRaster           stretched to the size asked for: onto a panel's raster (the window),
//      StretchHeld            or into pixels of its own (the command line); the same bytes
//   3. BmpOfRaster            the window only: its raster's image as a BMP file, written beside
//      ReadPanelImage         the target and read back by the conversion command
//   4. ReplaceWithJpeg        encoded (or taken as the read-ahead encoded it), and the target
//                             replaced by the complete file
//
// ConvertPicture runs steps 1, 2 and 4 in one call.
namespace imaging {

// The picture at `path` for drawing at `drawnSize`: from the run's pictures read ahead when they
// have it, else read (see files::SourcePlace) and decoded now. The run notes the file read,
// whether or not it decoded. `run` is null outside a run.
common::Result<HeldPicture> ReadPictureForDrawing(const std::string& path, DrawnSize drawnSize,
                                                  RunScope* run);

// Draws the part from..to of the picture stretched to `size` into `out` (0 <= fromX < toX <=
// size.width, and so down): the pixels stretched ahead when they are of that size, else
// StretchDecoded. Fails, having drawn nothing, when
// memory runs out.
common::Result<void> DrawHeld(const HeldPicture& picture, DrawnSize size, int fromX, int toX,
                              int fromY, int toY, OutputRows out);

// Draws the whole picture stretched onto the rectangle of `raster` at left, top of the size
// given; only the part of the rectangle on the raster is computed. False when no part of it lies
// on the raster (or the raster is absent), having drawn nothing; fails, having drawn nothing,
// when memory runs out.
common::Result<bool> DrawOnRaster(const HeldPicture& picture, Raster& raster, int left, int top,
                                  int width, int height);

// The whole picture stretched to `size` (both sides positive), in pixels of its own, with the
// bytes DrawOnRaster would draw: the pixels stretched ahead are taken when they are of that size.
common::Result<StretchedAhead> StretchHeld(HeldPicture&& picture, DrawnSize size);

// The raster's image, `width` x `height` of it (0: the raster's own side), as a complete 24-bit
// BMP file: 54-byte headers, bottom-up rows padded to 4 bytes. A size other than the raster's
// gets its top-left corner, black where the raster ends. Neither side may be negative. Fails with
// OutOfMemory when the raster is absent, or the block cannot be had or would pass 4 GiB.
common::Result<common::ByteBlock> BmpOfRaster(const Raster& raster, int width, int height);

// A file read back for encoding: a JPEG file decoded, or an uncompressed 24-bit BMP file's rows
// where they lie in its block, which may be as large as a raster (the file holds every pixel it
// claims, so nothing larger than the file is allocated for it).
struct PanelImage {
  PictureFile file;
  Bitmap decoded;
  PixelRows rows;

  // Lets go of the memory behind the rows.
  void Release();
};
common::Result<PanelImage> ReadPanelImage(const std::string& path);

// The last steps of every conversion: the picture whose pixels are `rows` becomes the JPEG file at
// `target`. The file the run's read-ahead encoded from these very pixels is taken when there is
// one, whatever becomes of the target; the target is looked at before any encoding, so that one
// that cannot be written costs none and its reason is the one given; then the pixels are encoded
// if need be, `encoded` is called (the pixels may go then, leaving their memory to the write) and
// the target is replaced by the complete file (files::ReplaceFile). `run` is null outside a run.
common::Result<void> ReplaceWithJpeg(const PixelRows& rows, const JpegSettings& settings,
                                     const std::string& target, RunScope* run,
                                     const std::function<void()>& encoded = {});

// Converts one picture without a panel, within `run`: reads `source`, stretches it to exactly
// `size` and replaces `target` with its JPEG file, the very bytes the window's road writes for the
// same picture and size. On any failure the target is left as it was, and the error says why.
common::Result<void> ConvertPicture(RunScope& run, const std::string& source, DrawnSize size,
                                    const std::string& target, const JpegSettings& settings);

}  // namespace imaging
