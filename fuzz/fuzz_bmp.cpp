// The BMP reader on any bytes. A file read as an uncompressed 24-bit one must read the same
// when every kind is allowed.
#include <cstdlib>
#include <cstring>
#include <span>

#include "imaging/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const auto any = imaging::DecodeBmp(file, imaging::BmpKinds::Any);
  const auto strict = imaging::DecodeBmp(file, imaging::BmpKinds::Uncompressed24BitOnly);
  if (!strict) return 0;
  if (!any || any->Width() != strict->Width() || any->Height() != strict->Height()) std::abort();
  for (int y = 0; y < any->Height(); ++y) {
    if (std::memcmp(any->Row(y), strict->Row(y), any->Stride()) != 0) std::abort();
  }
  return 0;
}
