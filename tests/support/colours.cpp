/*
 * Builds ICC profiles with Little CMS and saves them as bytes, and converts samples between a
 * profile and sRGB in doubles to give the tests their reference colours. Profile handles and
 * transforms are held in unique_ptrs whose deleters free them through Little CMS, so a throw
 * releases them. Save takes the profile it is given and closes it, and BuildRgb frees the tone
 * curve it is handed.
 */
#include "support/colours.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace testpictures {

namespace {

struct ProfileCloser {
  void operator()(void* profile) const { (void)cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

Profile Open(const Bytes& bytes) {
  // Little CMS returns null for bytes it cannot read as a profile, which becomes the throw.
  Profile profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  if (!profile) throw std::runtime_error("a test profile does not open");
  return profile;
}

Bytes Save(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  // Two calls are needed: the first, with no buffer, only reports the size, and the second fills
  // the buffer of that size.
  if (!cmsSaveProfileToMem(profile, nullptr, &size)) throw std::runtime_error("no profile size");
  Bytes bytes(size);
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) throw std::runtime_error("no profile");
  (void)cmsCloseProfile(profile);
  return bytes;
}

Bytes BuildRgb(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};  // D65
  // The same curve serves all three channels. The profile keeps its own copies of the curves, so
  // the curve can be freed just after.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return Save(profile);
}

const cmsCIExyYTRIPLE kSrgbPrimaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};

// Maps each layout to a Little CMS pixel format. The return after the switch is reached only for a
// value outside the enum.
cmsUInt32Number Format(Samples samples) {
  switch (samples) {
    case Samples::Rgb: return TYPE_RGB_8;
    case Samples::Grey: return TYPE_GRAY_8;
    case Samples::Cmyk: return TYPE_CMYK_8;
    case Samples::InvertedCmyk: return TYPE_CMYK_8_REV;
  }
  return TYPE_RGB_8;
}

cmsUInt32Number IntentOf(cmsHPROFILE profile) {
  // A profile with a perceptual lookup table for input is read through it; a matrix-shaper profile
  // falls back to relative colorimetric.
  return cmsIsCLUT(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT) ? INTENT_PERCEPTUAL
                                                                   : INTENT_RELATIVE_COLORIMETRIC;
}

struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

}  // namespace

Bytes ProfileFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error(path + " is missing: scripts/packages.sh installs the package of it");
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes DisplayP3Profile() {
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  // Parametric type 4 is Y = (aX + b)^g for X >= d and Y = cX below d, with the parameters in the
  // order g, a, b, c, d. At X = 1 this gives (1/1.055 + 0.055/1.055)^2.4 = 1.
  const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return BuildRgb(primaries, cmsBuildParametricToneCurve(nullptr, 4, srgbCurve));
}

Bytes BuiltAdobeRgbProfile() {
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  return BuildRgb(primaries, cmsBuildGamma(nullptr, 563.0 / 256.0));
}

Bytes BuiltSrgbProfile() { return Save(cmsCreate_sRGBProfile()); }

Bytes GreyProfile(double gamma) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  // The grey profile keeps its own copy of the curve, so the curve is freed right after.
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return Save(profile);
}

Bytes LabProfile() { return Save(cmsCreateLab4Profile(nullptr)); }

Bytes SrgbWithPower(double power) {
  // The parameters are those of the sRGB curve with only g replaced; a power of 2.4 gives back
  // sRGB's own curve.
  const double curve[5] = {power, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return BuildRgb(kSrgbPrimaries, cmsBuildParametricToneCurve(nullptr, 4, curve));
}

Bytes GreyBlackProfile() {
  // (a x + b)^2.2 from 0.02 at 0 to 1 at 1.
  const double black = std::pow(0.02, 1 / 2.2);
  // Parametric type 2 is Y = (aX + b)^g, with a = 1 - black and b = black. At X = 0 this gives
  // black^2.2 = 0.02; at X = 1 it gives (1 - black + black)^2.2 = 1. Here black is about 0.169.
  const double curve[3] = {2.2, 1 - black, black};
  return BuildRgb(kSrgbPrimaries, cmsBuildParametricToneCurve(nullptr, 2, curve));
}

// Matches the layouts Format gives; both kinds of CMYK are four bytes.
int BytesPerPixel(Samples samples) {
  switch (samples) {
    case Samples::Rgb: return 3;
    case Samples::Grey: return 1;
    case Samples::Cmyk:
    case Samples::InvertedCmyk: return 4;
  }
  return 3;
}

std::vector<double> ToSrgb(const Bytes& profileBytes, Samples samples, const std::uint8_t* in,
                           std::size_t pixels) {
  // Little CMS reads inverted inks into floating point only when it is told nothing of them.
  Bytes inverted;
  // Each ink becomes 255 minus itself, so a stored 0 (full ink) is read as 255 in plain CMYK.
  if (samples == Samples::InvertedCmyk) {
    inverted.assign(in, in + 4 * pixels);
    for (std::uint8_t& ink : inverted) ink = static_cast<std::uint8_t>(255 - ink);
    in = inverted.data();
    samples = Samples::Cmyk;
  }
  const Profile profile = Open(profileBytes);
  const Profile srgb(cmsCreate_sRGBProfile());
  const Transform transform(cmsCreateTransform(
      profile.get(), Format(samples), srgb.get(), TYPE_RGB_DBL, IntentOf(profile.get()),
      cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE));
  if (!transform) throw std::runtime_error("no reference transform");
  // TYPE_RGB_DBL writes three doubles per pixel.
  std::vector<double> out(3 * pixels);
  cmsDoTransform(transform.get(), in, out.data(), static_cast<cmsUInt32Number>(pixels));
  // Colours outside sRGB come out below 0 or above 1; they are held to that range and then scaled,
  // so 1.03 gives 255 and 0.5 gives 127.5.
  for (double& value : out) value = std::clamp(value, 0.0, 1.0) * 255.0;
  return out;
}

Bytes FromSrgb(const Bytes& profileBytes, Samples samples, const std::vector<double>& rgb) {
  const Profile profile = Open(profileBytes);
  const Profile srgb(cmsCreate_sRGBProfile());
  const Transform transform(cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, profile.get(),
                                               Format(samples), IntentOf(profile.get()),
                                               cmsFLAGS_BLACKPOINTCOMPENSATION));
  if (!transform) throw std::runtime_error("no transform into the source's profile");
  std::vector<double> unit(rgb.size());
  // TYPE_RGB_DBL takes values in 0..1, so each 0..255 value is divided by 255.
  std::transform(rgb.begin(), rgb.end(), unit.begin(), [](double v) { return v / 255.0; });
  // Values left over past a multiple of three are ignored.
  const std::size_t pixels = rgb.size() / 3;
  Bytes out(pixels * static_cast<std::size_t>(BytesPerPixel(samples)));
  cmsDoTransform(transform.get(), unit.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
  return out;
}

std::vector<double> DeltaE76(const std::vector<double>& a, const std::vector<double>& b) {
  const Profile srgb(cmsCreate_sRGBProfile());
  const Profile lab(cmsCreateLab4Profile(nullptr));
  const Transform toLab(cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE));
  // Only the pixels that both inputs hold are compared; sizes of 9 and 7 values give 2 pixels.
  const std::size_t pixels = std::min(a.size(), b.size()) / 3;
  const auto labOf = [&](const std::vector<double>& rgb) {
    std::vector<double> unit(3 * pixels);
    for (std::size_t i = 0; i < unit.size(); ++i) unit[i] = rgb[i] / 255.0;
    std::vector<cmsCIELab> out(pixels);
    cmsDoTransform(toLab.get(), unit.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
    return out;
  };
  const std::vector<cmsCIELab> labA = labOf(a);
  const std::vector<cmsCIELab> labB = labOf(b);
  std::vector<double> differences(pixels);
  // cmsDeltaE gives the CIE 1976 distance between two Lab colours.
  for (std::size_t i = 0; i < pixels; ++i) differences[i] = cmsDeltaE(&labA[i], &labB[i]);
  return differences;
}

}  // namespace testpictures
