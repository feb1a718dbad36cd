#include "engine/convert_image.h"

#include "common/byte_block.h"
#include "platform/controls.h"
#include "platform/convert_file.h"
#include "platform/file_write.h"
#include "platform/picture.h"
#include "window/names.h"

namespace engine {

namespace {

// Releases the picture whatever way the conversion ends.
class LoadedPicture {
 public:
  explicit LoadedPicture(platform::PictureHandle handle) : handle_(handle) {}
  ~LoadedPicture() { platform::ReleasePicture(handle_); }
  LoadedPicture(const LoadedPicture&) = delete;
  LoadedPicture& operator=(const LoadedPicture&) = delete;

  platform::PictureHandle Handle() const { return handle_; }

 private:
  platform::PictureHandle handle_;
};

}  // namespace

bool ConvertImage(const std::string& sourcePath, int width, int height,
                  const std::string& targetPath) {
  using window::画板1;
  // An empty size would only give the panel's leftovers a new name.
  if (width <= 0 || height <= 0 || targetPath.empty()) return false;

  platform::WriteWidth(画板1, width);
  platform::WriteHeight(画板1, height);
  {
    // A source that cannot be loaded or drawn fails here, before the target is touched:
    // otherwise the panel's leftovers would be written, over the source itself when the two
    // paths agree.
    const LoadedPicture picture(platform::LoadPicture(
        sourcePath, {platform::ReadWidth(画板1), platform::ReadHeight(画板1)}));
    if (picture.Handle() == 0 ||
        !platform::DrawPicture(画板1, picture.Handle(), 0, 0, platform::ReadWidth(画板1),
                               platform::ReadHeight(画板1))) {
      return false;
    }
  }

  // The BMP goes beside the target, never over it: the conversion then replaces the target
  // only with a complete JPEG file, and the temporary file goes when bitmapFile does. The image
  // is let go as soon as it is on disk, leaving its memory to the encoder.
  const common::Result<files::TemporaryFile> bitmapFile =
      [&targetPath]() -> common::Result<files::TemporaryFile> {
    const common::ByteBlock image =
        platform::TakeImage(画板1, platform::ReadWidth(画板1), platform::ReadHeight(画板1));
    if (image.empty()) return common::Fail(common::Failure::OutOfMemory);
    return platform::WriteTemporaryFileBeside(targetPath, image);
  }();
  if (!bitmapFile) return false;
  return platform::ConvertFileToJpeg(bitmapFile->Path(), targetPath, kOutputJpeg) ==
         platform::kJpegWritten;
}

}  // namespace engine
