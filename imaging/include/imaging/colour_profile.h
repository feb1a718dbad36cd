#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// The imaging library's interface: colour profiles. The colours of a picture that carries an ICC
// profile, or whose Exif data names its colour space, are converted to sRGB with Little CMS.
// Output files carry no profile, so their samples must be sRGB, which a picture without a profile
// is taken to be.
namespace imaging {

// A larger profile is not read. Real ones take a few kilobytes (matrix and curves) up to two or
// three megabytes (printers' tables); a JPEG file could carry sixteen.
inline constexpr std::size_t kMostProfileBytes = std::size_t{8} << 20;

// How the samples to be converted lie in memory.
enum class SampleLayout {
  Bgr,           // blue, green, red
  GreyInBgr,     // a grey picture decoded to three equal bytes a pixel
  Cmyk,          // four inks, 0 for none
  InvertedCmyk,  // four inks stored inverted, 255 for none, as Adobe's files have them
};

class ColourTransform;

// The conversion to sRGB of the samples of one profile in one layout: made once, shared by every
// picture that carries the profile, and safe to run on any number of threads at once. An empty
// one converts nothing.
class SrgbConversion {
 public:
  SrgbConversion() = default;
  explicit SrgbConversion(std::shared_ptr<const ColourTransform> transform)
      : transform_(std::move(transform)) {}

  explicit operator bool() const { return transform_ != nullptr; }
  SampleLayout Layout() const;

  // Converts `count` pixels at `in`, laid out as Layout() says, to blue, green, red at `out`.
  // For three-byte layouts `in` may be `out`.
  void Convert(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const;

  // Converts a block of rows of three bytes a pixel in place: row y starts at first + y * step.
  void ConvertRows(std::uint8_t* first, std::ptrdiff_t step, int width, int height) const;

 private:
  std::shared_ptr<const ColourTransform> transform_;
};

// What a profile means for a picture whose samples are laid out as given.
enum class ProfileUse {
  Unusable,     // damaged, too large, of a class or colour space that cannot serve this picture
  AlreadySrgb,  // its conversion to sRGB changes no sample by more than one: nothing to do
  Converts,     // `conversion` takes the samples to sRGB
};
struct ProfileLookup {
  ProfileUse use = ProfileUse::Unusable;
  SrgbConversion conversion;
};

// The conversions made so far, found again by the bytes of their profile; any thread may use it.
class ProfileCache;

// The cache of this process. The process holds one reference to it until it exits, and every
// decode that may outlive the run that started it (a picture read ahead) holds one for as long as
// it runs (DecodeContext), so that a decode let go by a finished run can still look a profile up
// while the program exits.
std::shared_ptr<ProfileCache> ProfileCacheOfThisProcess();
// A cache of its own, empty, for tests.
std::shared_ptr<ProfileCache> NewProfileCache();
// How many profiles `cache` has read and built a conversion for so far, for tests: a lookup
// that finds its profile kept builds nothing.
int ProfilesBuilt(ProfileCache& cache);

// The conversion for a profile's bytes, made on the first call and then found by the bytes.
// Never throws: without memory for it the profile is Unusable.
ProfileLookup LookUpProfile(ProfileCache& cache, std::span<const std::uint8_t> profile,
                            SampleLayout layout);
// The same in the process's cache, for a caller that cannot be running as the program exits.
ProfileLookup LookUpProfile(std::span<const std::uint8_t> profile, SampleLayout layout);

// The conversion from Adobe RGB (1998), which a camera's Exif data names without a profile:
// its primaries, white point and gamma are published, and the profile is built from them. Empty
// when memory for it runs out.
SrgbConversion AdobeRgbConversion(ProfileCache& cache);

}  // namespace imaging
