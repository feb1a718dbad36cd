#include "platform/convert_file.h"

#include <sys/stat.h>

#include <span>

#include "common/byte_block.h"
#include "common/error.h"
#include "imaging/bitmap.h"
#include "imaging/bmp.h"
#include "imaging/picture_file.h"
#include "imaging/raster.h"
#include "imaging/run_scope.h"

namespace platform {

int ConvertFileToJpeg(const std::string& source, const std::string& target,
                      const imaging::JpegSettings& settings) {
  if (source.empty() || target.empty() || settings.quality < 1 || settings.quality > 100 ||
      settings.smoothing < 0 || settings.smoothing > 100) {
    return kJpegBadArguments;
  }
  struct stat status {};
  if (::lstat(source.c_str(), &status) != 0) return kJpegNoSource;
  imaging::RunScope* run = imaging::RunScope::Current();

  // A BMP file is encoded straight from its rows where they lie in the file's block; a JPEG
  // file is decoded first. The BMP files this command is given are the DrawPanel's images, which
  // may be as large as a raster: the file holds every pixel it claims, so nothing larger than
  // the file is allocated for it.
  const imaging::PictureFileLimits panelImages{.bmpKinds = imaging::BmpKinds::Uncompressed24BitOnly,
                                               .bmpPixels = imaging::kMaxRasterPixels};
  common::Result<imaging::PictureFile> file =
      imaging::ReadPictureFile(files::PathAt::AsItStands(source), panelImages);
  if (!file) return kJpegUnreadableSource;
  const std::span<const std::uint8_t> bytes(file->bytes.bytes.get(), file->bytes.size);
  imaging::Bitmap decoded;
  common::Result<imaging::PixelRows> rows = common::Fail(common::Failure::NotAPicture);
  if (file->kind == imaging::PictureKind::Bmp) {
    rows = imaging::Bmp24BitRows(bytes, imaging::kMaxRasterPixels);
  } else if (file->kind == imaging::PictureKind::Jpeg) {
    common::Result<imaging::JpegPicture> picture = imaging::DecodeJpeg(bytes, {});
    common::ReleaseByteBlock(file->bytes);
    if (picture) {
      decoded = std::move(picture->pixels);
      rows = imaging::RowsOf(decoded);
    }
  }
  if (!rows) return kJpegUnreadableSource;
  const common::Result<void> written = imaging::ReplaceWithJpeg(*rows, settings, target, run, [&] {
    decoded = {};
    common::ReleaseByteBlock(file->bytes);
  });
  return written ? kJpegWritten : kJpegCannotWrite;
}

}  // namespace platform
