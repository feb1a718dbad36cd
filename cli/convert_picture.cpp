/*
 * Reads the source prepared for the drawn size. It keeps the stretch made ahead when that stretch
 * is exactly the size, and otherwise stretches the whole decoded picture. A nested scope lets the
 * decoded picture go before the stretched rows are written as JPEG.
 */
#include "cli/convert_picture.h"

#include <utility>

#include "engine/convert_image.h"
#include "imaging/decoded_picture.h"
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
  // The lambda, when called, empties `stretched` and so frees its rows.
  return imaging::ReplaceWithJpeg(stretched.Rows(), engine::kOutputJpeg, target, &run,
                                  [&] { stretched = {}; });
}

}  // namespace cli
