#pragma once

#include <string>

#include "common/error.h"
#include "imaging/bitmap.h"
#include "imaging/run_scope.h"

namespace cli {

// Converts one picture without the window, within `run`: reads `source` (from the run's pictures
// read ahead when they have it), stretches it to exactly `size` and replaces `target` with the
// JPEG file, the very bytes a run in the window writes for the same picture and size. The target
// is replaced only by a complete file, and never when the run protects it; on any failure it is
// left as it was, and the error says why.
common::Result<void> ConvertPicture(imaging::RunScope& run, const std::string& source,
                                    imaging::DrawnSize size, const std::string& target);

}  // namespace cli
