#pragma once

#include <string>

#include "platform/imaging/bitmap.h"
#include "platform/imaging/error.h"

namespace cli {

// Converts one picture without the window, within the run's RunScope: reads `source` (from the
// run's pictures read ahead when they have it), stretches it to exactly `size` and replaces
// `target` with the JPEG file, the very bytes a run in the window writes for the same picture and
// size. The target is replaced only by a complete file, and never when the run protects it; on
// any failure it is left as it was, and the error says why.
platform::Result<void> ConvertPicture(const std::string& source, platform::DrawnSize size,
                                      const std::string& target);

}  // namespace cli
