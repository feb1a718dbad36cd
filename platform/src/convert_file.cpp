/*
 * Converts one picture file to a JPEG and reports the outcome as a status code. The checks run in
 * order: the arguments first, then that something exists at the source name, then reading the
 * picture, then writing the JPEG in the current run scope. The writer is handed a callback that
 * releases the picture that was read.
 */
#include "platform/convert_file.h"

#ifdef _WIN32
#include <windows.h>

#include "common/wide_text.h"
#else
#include <sys/stat.h>
#endif

#include "common/error.h"
#include "imaging/conversion.h"
#include "imaging/run_scope.h"

namespace platform {

int ConvertFileToJpeg(const std::string& source, const std::string& target,
                      const imaging::JpegSettings& settings) {
  // Quality must be 1 to 100 and smoothing 0 to 100. For example, a quality of 0 returns
  // kJpegBadArguments before the disk is touched.
  if (source.empty() || target.empty() || settings.quality < 1 || settings.quality > 100 ||
      settings.smoothing < 0 || settings.smoothing > 100) {
    return kJpegBadArguments;
  }
  // Anything at the name counts, a link that leads nowhere too: what it is, the reading tells.
#ifdef _WIN32
  if (::GetFileAttributesW(common::Widen(source).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return kJpegNoSource;
  }
#else
  struct stat status {};
  if (::lstat(source.c_str(), &status) != 0) return kJpegNoSource;
#endif
  common::Result<imaging::PanelImage> image = imaging::ReadPanelImage(source);
  if (!image) return kJpegUnreadableSource;
  const imaging::PixelRows rows = image->rows;
  const common::Result<void> written = imaging::ReplaceWithJpeg(
      rows, settings, target, imaging::RunScope::Current(), [&image] { image->Release(); });
  // Any failure from the writer, whatever its cause, is reported as kJpegCannotWrite.
  return written ? kJpegWritten : kJpegCannotWrite;
}

}  // namespace platform
