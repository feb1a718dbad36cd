#pragma once

#include <string>

#include "platform/imaging/bitmap.h"
#include "platform/imaging/error.h"
#include "platform/imaging/files.h"

namespace cli {

// Converts one picture without the window: reads `source` (from the run's PictureReadAhead when
// it has it), stretches it to exactly `size` and replaces `target` with the JPEG file, the very
// bytes a run in the window writes for the same picture and size. The target is replaced only by
// a complete file and never when it is one of `sources` or lies in their folder; on any failure
// it is left as it was, and the error says why in plain words.
platform::Result<void> ConvertPicture(const std::string& source, platform::DrawnSize size,
                                      const std::string& target,
                                      const platform::ProtectedFiles& sources);

}  // namespace cli
