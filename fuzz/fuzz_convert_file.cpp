// The JPEG conversion command reading any file: it writes the target or says the source is
// unreadable, and a refusal leaves the old target as it was.
#include <cstdlib>
#include <span>

#include "fuzz_support.h"
#include "platform/convert_file.h"
#include "platform/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  if (fuzz::ClaimsTooManyPixels(file)) return 0;
  const fuzz::Scratch scratch(file);
  const int result =
      platform::ConvertFileToJpeg(scratch.Source(), scratch.Target(), {false, 75, true, 0});
  if (result != platform::kJpegWritten && result != platform::kJpegUnreadableSource) std::abort();
  scratch.CheckAfter(result == platform::kJpegWritten);
  return 0;
}
