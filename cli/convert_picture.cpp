#include "cli/convert_picture.h"

#include <utility>

#include "engine/convert_image.h"
#include "platform/imaging/decoded_picture.h"
#include "platform/imaging/files.h"
#include "platform/imaging/jpeg.h"
#include "platform/imaging/read_ahead.h"
#include "platform/imaging/run_scope.h"

namespace cli {

platform::Result<void> ConvertPicture(const std::string& source, platform::DrawnSize size,
                                      const std::string& target) {
  platform::StretchedAhead stretched;
  {
    platform::Result<platform::HeldPicture> picture = platform::ReadPictureForDrawing(source, size);
    if (!picture) return std::unexpected(picture.error());
    if (picture->stretched.width == size.width && picture->stretched.height == size.height) {
      stretched = std::move(picture->stretched);
    } else {
      platform::Result<platform::StretchedAhead> whole =
          platform::StretchWhole(picture->decoded, size);
      if (!whole) return std::unexpected(whole.error());
      stretched = std::move(*whole);
    }
    // The decoded picture goes here, leaving its memory to the encoder.
  }
  // The target is looked at before the encoder runs: a target that cannot be written costs no
  // encoding, and its reason is the one the user hears.
  const platform::Result<platform::Target> where = platform::ResolveTarget(target);
  if (!where) return std::unexpected(where.error());

  const platform::PixelRows rows = stretched.Rows();
  platform::ByteBlock jpeg;
  platform::RunScope* run = platform::RunScope::Current();
  if (platform::PictureReadAhead* readAhead = run != nullptr ? run->PicturesReadAhead() : nullptr) {
    jpeg = readAhead->TakeEncoded(rows, engine::kOutputJpeg);
  }
  if (jpeg.empty()) {
    platform::Result<platform::ByteBlock> encoded = platform::EncodeJpeg(rows, engine::kOutputJpeg);
    if (!encoded) return std::unexpected(encoded.error());
    jpeg = std::move(*encoded);
  }
  stretched = {};
  return platform::ReplaceFile(*where, jpeg);
}

}  // namespace cli
