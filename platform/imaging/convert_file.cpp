#include "platform/imaging/convert_file.h"

#include <sys/stat.h>

#include <optional>
#include <span>

#include "platform/imaging/bmp.h"
#include "platform/imaging/files.h"
#include "platform/imaging/picture_file.h"
#include "platform/imaging/raster.h"
#include "platform/imaging/read_ahead.h"

namespace platform {

int ConvertFileToJpeg(const std::string& source, const std::string& target,
                      const JpegSettings& settings) {
  if (source.empty() || target.empty() || settings.quality < 1 || settings.quality > 100 ||
      settings.smoothing < 0 || settings.smoothing > 100) {
    return kJpegBadArguments;
  }
  struct stat status {};
  if (::lstat(source.c_str(), &status) != 0) return kJpegNoSource;

  // A BMP file is encoded straight from its rows where they lie in the file's block; a JPEG
  // file is decoded first. The BMP files this command is given are the DrawPanel's images, which
  // may be as large as a raster: the file holds every pixel it claims, so nothing larger than
  // the file is allocated for it.
  Result<PictureFile> file =
      ReadPictureFile(PathAt::AsItStands(source),
                      {.bmpKinds = BmpKinds::Uncompressed24BitOnly, .bmpPixels = kMaxRasterPixels});
  if (!file) return kJpegUnreadableSource;
  const std::span<const std::uint8_t> bytes(file->bytes.bytes.get(), file->bytes.size);
  Bitmap decoded;
  Result<PixelRows> rows = Fail(Failure::NotAPicture);
  if (file->kind == PictureKind::Bmp) {
    rows = Bmp24BitRows(bytes, kMaxRasterPixels);
  } else if (file->kind == PictureKind::Jpeg) {
    Result<JpegPicture> picture = DecodeJpeg(bytes, {});
    ReleaseByteBlock(file->bytes);
    if (picture) {
      decoded = std::move(picture->pixels);
      rows = RowsOf(decoded);
    }
  }
  if (!rows) return kJpegUnreadableSource;
  // Where the file goes is settled before the work of encoding it.
  const Result<Target> where = ResolveTarget(target);
  if (!where) return kJpegCannotWrite;

  // A batch may have encoded these very pixels already, on a thread that reads ahead.
  ByteBlock jpeg;
  if (PictureReadAhead* readAhead = PictureReadAhead::Current()) {
    jpeg = readAhead->TakeEncoded(*rows, settings);
  }
  if (jpeg.empty()) jpeg = EncodeJpeg(*rows, settings).value_or(ByteBlock{});
  decoded = {};
  ReleaseByteBlock(file->bytes);
  if (jpeg.empty() || !ReplaceFile(*where, jpeg)) return kJpegCannotWrite;
  return kJpegWritten;
}

}  // namespace platform
