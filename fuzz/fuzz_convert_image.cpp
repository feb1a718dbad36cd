// ConvertImage on the real main window with any file as its source, to a size taken from the
// input's length: a success leaves a complete JPEG file, a failure every file as it was.
#include <span>

#include "engine/convert_image.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::LoadMainWindow();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  if (fuzz::ClaimsTooManyPixels(file)) return 0;
  const fuzz::Scratch scratch(file);
  const int width = 1 + static_cast<int>(size % 61);
  const int height = 1 + static_cast<int>(size / 61 % 47);
  scratch.CheckAfter(engine::ConvertImage(scratch.Source(), width, height, scratch.Target()));
  return 0;
}
