#include "platform/convert_file.h"

#include <sys/stat.h>

#include "common/error.h"
#include "imaging/conversion.h"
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
  common::Result<imaging::PanelImage> image = imaging::ReadPanelImage(source);
  if (!image) return kJpegUnreadableSource;
  const imaging::PixelRows rows = image->rows;
  const common::Result<void> written = imaging::ReplaceWithJpeg(
      rows, settings, target, imaging::RunScope::Current(), [&image] { image->Release(); });
  return written ? kJpegWritten : kJpegCannotWrite;
}

}  // namespace platform
