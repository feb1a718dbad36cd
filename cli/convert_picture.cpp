#include "cli/convert_picture.h"

#include <utility>

#include "common/byte_block.h"
#include "engine/convert_image.h"
#include "files/replace.h"
#include "imaging/decoded_picture.h"
#include "imaging/jpeg.h"
#include "imaging/run_scope.h"

namespace cli {

common::Result<void> ConvertPicture(imaging::RunScope& run, const std::string& source,
                                    imaging::DrawnSize size, const std::string& target) {
  imaging::StretchedAhead stretched;
  {
    common::Result<imaging::HeldPicture> picture =
        imaging::ReadPictureForDrawing(source, size, &run);
    if (!picture) return std::unexpected(picture.error());
    if (picture->stretched.width == size.width && picture->stretched.height == size.height) {
      stretched = std::move(picture->stretched);
    } else {
      common::Result<imaging::StretchedAhead> whole = imaging::StretchWhole(picture->decoded, size);
      if (!whole) return std::unexpected(whole.error());
      stretched = std::move(*whole);
    }
    // The decoded picture goes here, leaving its memory to the encoder.
  }
  // The file encoded ahead, when there is one, is taken whatever becomes of the target.
  const imaging::PixelRows rows = stretched.Rows();
  common::ByteBlock jpeg = run.TakeEncoded(rows, engine::kOutputJpeg);
  // The target is looked at before the encoder runs: a target that cannot be written costs no
  // encoding, and its reason is the one the user hears.
  const common::Result<files::Target> where = files::ResolveTarget(target, &run.Files());
  if (!where) return std::unexpected(where.error());
  if (jpeg.empty()) {
    common::Result<common::ByteBlock> encoded = imaging::EncodeJpeg(rows, engine::kOutputJpeg);
    if (!encoded) return std::unexpected(encoded.error());
    jpeg = std::move(*encoded);
  }
  stretched = {};
  return files::ReplaceFile(*where, jpeg, &run.Files());
}

}  // namespace cli
