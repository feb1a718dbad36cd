#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pictures.h"

// Colour profiles for the tests and the colour benchmark, and the reference they compare with:
// a picture's samples converted to sRGB by Little CMS in floating point.
namespace testpictures {

// Where Debian's packages put their profiles: colord-data's under kColordProfiles,
// libgs-common's under kGhostscriptProfiles.
inline constexpr const char* kColordProfiles = "/usr/share/color/icc/colord/";
inline constexpr const char* kGhostscriptProfiles = "/usr/share/color/icc/ghostscript/";
// A profile file; throws, naming the file, when it is missing.
Bytes ProfileFile(const std::string& path);

// Profiles built with Little CMS.
Bytes DisplayP3Profile();         // the P3 primaries, D65 white, the sRGB curve
Bytes BuiltAdobeRgbProfile();     // the published primaries, D65 white, a power of 563 / 256
Bytes BuiltSrgbProfile();         // Little CMS's own sRGB, a version 4 profile
Bytes GreyProfile(double gamma);  // grey, D50 white, a pure power
Bytes LabProfile();               // an abstract Lab identity
// sRGB's primaries and white, and its curve with another power than 2.4.
Bytes SrgbWithPower(double power);
// sRGB's primaries and white, and a power of 2.2 whose black is a dark grey: 2% of white.
Bytes GreyBlackProfile();

// How the samples of a source lie: three bytes red, green, blue; one grey byte; four inks (the
// inverted ones 255 for none, as Adobe's JPEG files store them).
enum class Samples { Rgb, Grey, Cmyk, InvertedCmyk };
int BytesPerPixel(Samples samples);

// Samples converted to sRGB in doubles, 0..255, held within that range: red, green, blue a
// pixel. Profiles made of tables are read through their perceptual table, others relative
// colorimetric; black point compensation for both.
std::vector<double> ToSrgb(const Bytes& profile, Samples samples, const std::uint8_t* in,
                           std::size_t pixels);

// sRGB colours (red, green, blue, 0..255) as the samples of a source with that profile.
Bytes FromSrgb(const Bytes& profile, Samples samples, const std::vector<double>& rgb);

// CIE 1976 colour differences between pixels of sRGB, red, green, blue 0..255 a pixel.
std::vector<double> DeltaE76(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace testpictures
