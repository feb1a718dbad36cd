// An ICC profile of any bytes, as a picture of each kind of samples could carry it: it is
// refused, found to be sRGB, or converts samples of every value without reading or writing past
// them.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "imaging/colour_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> profile(data, size);
  for (const imaging::SampleLayout layout :
       {imaging::SampleLayout::Bgr, imaging::SampleLayout::GreyInBgr, imaging::SampleLayout::Cmyk,
        imaging::SampleLayout::InvertedCmyk}) {
    const imaging::ProfileLookup lookup = imaging::LookUpProfile(profile, layout);
    if ((lookup.use == imaging::ProfileUse::Converts) != static_cast<bool>(lookup.conversion)) {
      std::abort();
    }
    if (!lookup.conversion) continue;
    const bool inks =
        layout == imaging::SampleLayout::Cmyk || layout == imaging::SampleLayout::InvertedCmyk;
    const std::size_t bytesIn = inks ? 4 : 3;
    // Every byte value in every place of a pixel, in pieces of odd lengths.
    std::vector<std::uint8_t> in(bytesIn * 257);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7 / bytesIn);
    if (layout == imaging::SampleLayout::GreyInBgr) {
      for (std::size_t i = 0; i < in.size(); i += 3) in[i + 1] = in[i + 2] = in[i];
    }
    std::vector<std::uint8_t> out(3 * 257);
    lookup.conversion.Convert(in.data(), out.data(), 1);
    lookup.conversion.Convert(in.data() + bytesIn, out.data() + 3, 256);
    if (!inks) lookup.conversion.ConvertRows(in.data(), 3 * 16, 16, 16);
  }
  return 0;
}
