// Pictures that carry a colour profile, or name Adobe RGB in their Exif data, come out in sRGB:
// each against Little CMS's own conversion of its samples. Pictures whose profile is sRGB, or
// cannot be used, come out exactly as the same pixels without one.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/convert_image.h"
#include "platform/controls.h"
#include "platform/picture.h"
#include "support/colours.h"
#include "support/pictures.h"
#include "support/window_fixture.h"
#include "window/names.h"

namespace {

using namespace testpictures;

// 4 x 3 patches of 32 x 32, which the conversion halves to 16 x 16: each output patch fills
// whole blocks of the output's 4:2:0 file, so its inner part is flat but for JPEG's noise.
constexpr int kPatch = 32;
constexpr int kColumns = 4;
constexpr int kRows = 3;
constexpr int kWidth = kColumns * kPatch;
constexpr int kHeight = kRows * kPatch;
constexpr int kOutPatch = kPatch / 2;

// Saturated and everyday sRGB colours: primaries, the green (30, 200, 40), skin, sky, darks.
const std::vector<double> kPatchColours = {
    255, 0,   0,   0,  255, 0,   0,   0,  255, 30, 200, 40, 255, 255, 0,   0,   255, 255,
    225, 180, 150, 90, 160, 230, 120, 30, 30,  20, 40,  90, 250, 200, 210, 128, 128, 128};

std::vector<double> PatchPicture() {
  std::vector<double> rgb;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t patch = static_cast<std::size_t>(y / kPatch * kColumns + x / kPatch);
      const auto colour = kPatchColours.begin() + static_cast<std::ptrdiff_t>(3 * patch);
      rgb.insert(rgb.end(), colour, colour + 3);
    }
  }
  return rgb;
}

Image AsImage(const Bytes& rgb) {
  Image image(kWidth, kHeight);
  image.rgb = rgb;
  return image;
}

// A source: its file, and how the reference reads its samples, which are those a JPEG file's
// decode gives, or those given.
struct Tagged {
  Bytes file;
  Bytes profile;
  Samples samples;
  Bytes stored = {};
};

Tagged RgbJpeg(const Bytes& profile, JpegOptions options = {}) {
  const Bytes samples = FromSrgb(profile, Samples::Rgb, PatchPicture());
  options.icc = profile;
  return {MakeJpeg(AsImage(samples), options), profile, Samples::Rgb};
}

struct TaggedCase {
  const char* name;
  std::function<Tagged()> source;
};
void PrintTo(const TaggedCase& c, std::ostream* out) { *out << c.name; }

class ColourTest : public testsupport::MainWindowTest {
 protected:
  Bytes Converted(const Bytes& source, int width = kWidth / 2, int height = kHeight / 2) {
    WriteFile(dir / "source", source);
    EXPECT_TRUE(engine::ConvertImage(dir / "source", width, height, dir / "out.jpg"));
    return ReadFile(dir / "out.jpg");
  }

  testsupport::TempDir dir;
};

class TaggedSource : public ColourTest, public testing::WithParamInterface<TaggedCase> {};

// The inner 8 x 8 of each output patch against the source's samples converted by Little CMS in
// floating point and averaged over the patch's inner part: within the colour goals of mean 1.5
// and 99th percentile 6 (CIE 1976).
TEST_P(TaggedSource, ComesOutInItsColoursAsSrgb) {
  const Tagged source = GetParam().source();
  const Image output = DecodeJpeg(Converted(source.file));
  ASSERT_EQ(output.width, kWidth / 2);
  const Bytes stored =
      source.stored.empty() ? DecodeJpegSamples(source.file).samples : source.stored;
  const std::vector<double> full = ToSrgb(source.profile, source.samples, stored.data(),
                                          static_cast<std::size_t>(kWidth) * kHeight);
  std::vector<double> got;
  std::vector<double> expected;
  for (int patch = 0; patch < kColumns * kRows; ++patch) {
    const int left = patch % kColumns * kOutPatch;
    const int top = patch / kColumns * kOutPatch;
    double mean[3] = {};
    int count = 0;
    for (int y = 2 * top + 8; y < 2 * top + 24; ++y) {
      for (int x = 2 * left + 8; x < 2 * left + 24; ++x, ++count) {
        for (int c = 0; c < 3; ++c)
          mean[c] += full[3 * (static_cast<std::size_t>(y) * kWidth + x) + c];
      }
    }
    for (int y = top + 4; y < top + 12; ++y) {
      for (int x = left + 4; x < left + 12; ++x) {
        got.insert(got.end(), output.At(x, y), output.At(x, y) + 3);
        expected.insert(expected.end(), {mean[0] / count, mean[1] / count, mean[2] / count});
      }
    }
  }
  std::vector<double> differences = DeltaE76(got, expected);
  std::sort(differences.begin(), differences.end());
  double total = 0;
  for (const double d : differences) total += d;
  EXPECT_LE(total / static_cast<double>(differences.size()), 1.5);
  EXPECT_LE(differences[differences.size() * 99 / 100], 6.0);
}

const TaggedCase kTaggedCases[] = {
    {"AdobeRgb",
     [] { return RgbJpeg(ProfileFile(std::string(kColordProfiles) + "AdobeRGB1998.icc")); }},
    // Split into pieces of 1000 bytes, stored last first.
    {"ProPhotoInPieces",
     [] {
       return RgbJpeg(ProfileFile(std::string(kColordProfiles) + "ProPhotoRGB.icc"),
                      {.iccPiece = 1000});
     }},
    {"WideGamut",
     [] { return RgbJpeg(ProfileFile(std::string(kColordProfiles) + "WideGamutRGB.icc")); }},
    {"DisplayP3Progressive", [] { return RgbJpeg(DisplayP3Profile(), {.progressive = true}); }},
    {"AdobeRgbSaidInExifOnly",
     [] {
       const Bytes adobe = BuiltAdobeRgbProfile();
       const Bytes samples = FromSrgb(adobe, Samples::Rgb, PatchPicture());
       return Tagged{MakeJpeg(AsImage(samples), {.app1 = ExifAdobeRgbBlock(true)}), adobe,
                     Samples::Rgb};
     }},
    // libjpeg marks four inks with Adobe's segment, whose inks are stored inverted.
    {"CmykWithItsProfile",
     [] {
       const Bytes cmyk = ProfileFile(std::string(kGhostscriptProfiles) + "default_cmyk.icc");
       const Bytes inks = FromSrgb(cmyk, Samples::InvertedCmyk, PatchPicture());
       return Tagged{MakeCmykJpeg(kWidth, kHeight, inks, cmyk), cmyk, Samples::InvertedCmyk};
     }},
    {"GreyWithItsProfile",
     [] {
       const Bytes grey = GreyProfile(1.8);
       const Bytes samples = FromSrgb(grey, Samples::Grey, PatchPicture());
       return Tagged{MakeGreyJpeg(kWidth, kHeight, samples, grey), grey, Samples::Grey};
     }},
    {"BmpWithAnEmbeddedProfile",
     [] {
       const Bytes adobe = ProfileFile(std::string(kColordProfiles) + "AdobeRGB1998.icc");
       const Bytes samples = FromSrgb(adobe, Samples::Rgb, PatchPicture());
       return Tagged{MakeBmpV5(AsImage(samples), kEmbeddedProfile, adobe), adobe, Samples::Rgb,
                     samples};
     }},
};
INSTANTIATE_TEST_SUITE_P(Profiles, TaggedSource, testing::ValuesIn(kTaggedCases), CaseName());

// ---- sources that keep today's bytes ----------------------------------------------------------

// A source, and the same pixels with no profile and no colour space said.
struct Plain {
  Bytes source;
  Bytes untagged;
};

struct PlainCase {
  const char* name;
  std::function<Plain()> source;
};
void PrintTo(const PlainCase& c, std::ostream* out) { *out << c.name; }

class UntouchedSource : public ColourTest, public testing::WithParamInterface<PlainCase> {};

TEST_P(UntouchedSource, GivesTheBytesOfTheSamePixelsWithoutAProfile) {
  const Plain plain = GetParam().source();
  const Bytes untagged = Converted(plain.untagged);
  EXPECT_EQ(Converted(plain.source), untagged);
}

// The photograph-like patches, tagged.
Image Patches() {
  Bytes rgb;
  for (const double v : PatchPicture()) rgb.push_back(static_cast<std::uint8_t>(v));
  return AsImage(rgb);
}

Plain JpegWith(const Bytes& profile, JpegOptions options = {}) {
  JpegOptions plain = options;
  plain.app1 = {};
  options.icc = profile;
  return {MakeJpeg(Patches(), options), MakeJpeg(Patches(), plain)};
}

Bytes Adobe() { return ProfileFile(std::string(kColordProfiles) + "AdobeRGB1998.icc"); }

// The profile's device class, at bytes 12..15 of its header.
Bytes WithClass(Bytes profile, const char (&deviceClass)[5]) {
  std::copy_n(deviceClass, 4, profile.begin() + 12);
  return profile;
}

const PlainCase kPlainCases[] = {
    // sRGB from several makers and versions.
    {"SrgbOfIccProfilesFree",
     [] { return JpegWith(ProfileFile("/usr/share/color/icc/sRGB.icc")); }},
    {"SrgbOfColord",
     [] { return JpegWith(ProfileFile(std::string(kColordProfiles) + "sRGB.icc")); }},
    {"SrgbOfGhostscript",
     [] { return JpegWith(ProfileFile(std::string(kGhostscriptProfiles) + "srgb.icc")); }},
    {"SrgbOfLittleCmsVersion4", [] { return JpegWith(BuiltSrgbProfile()); }},
    // An embedded profile says more than Exif data: here that the picture is sRGB.
    {"SrgbProfileOverAdobeRgbInExif",
     [] { return JpegWith(BuiltSrgbProfile(), {.app1 = ExifAdobeRgbBlock(false)}); }},
    // Profiles that cannot be used.
    {"TruncatedProfile",
     [] {
       Bytes profile = Adobe();
       profile.resize(profile.size() / 2);
       return JpegWith(profile);
     }},
    {"GarbageAfterTheHeader",
     [] {
       Bytes profile = Adobe();
       std::fill(profile.begin() + 128, profile.end(), 0xA5);
       return JpegWith(profile);
     }},
    {"DeviceLinkClass", [] { return JpegWith(WithClass(Adobe(), "link")); }},
    {"AbstractClass", [] { return JpegWith(WithClass(Adobe(), "abst")); }},
    {"NamedColourClass", [] { return JpegWith(WithClass(Adobe(), "nmcl")); }},
    {"LabProfile", [] { return JpegWith(LabProfile()); }},
    {"CmykProfileOnRgb",
     [] { return JpegWith(ProfileFile(std::string(kGhostscriptProfiles) + "default_cmyk.icc")); }},
    {"GreyProfileOnRgb", [] { return JpegWith(GreyProfile(1.8)); }},
    {"RgbProfileOnGrey",
     [] {
       const std::vector<std::uint8_t> grey(kWidth * kHeight, 90);
       return Plain{MakeGreyJpeg(kWidth, kHeight, grey, Adobe()),
                    MakeGreyJpeg(kWidth, kHeight, grey)};
     }},
    {"APieceMissing",
     [] {
       Plain plain = JpegWith(Adobe(), {.iccPiece = 8000});
       // The pieces are written last first: the second segment is piece 2 of 3.
       std::vector<Segment> segments = JpegSegments(plain.source);
       std::size_t at = 2;
       int app2 = 0;
       for (const Segment& segment : segments) {
         if (segment.marker == 0xE2 && ++app2 == 2) {
           plain.source.erase(
               plain.source.begin() + static_cast<std::ptrdiff_t>(at),
               plain.source.begin() + static_cast<std::ptrdiff_t>(at + 4 + segment.body.size()));
           break;
         }
         at += 4 + segment.body.size();
       }
       return plain;
     }},
    {"ExifSaysSrgbCamerasWay",
     [] {
       Bytes exif = ExifAdobeRgbBlock(false);
       const auto index =
           std::search(exif.begin(), exif.end(), std::begin("R03"), std::end("R03") - 1);
       std::copy_n("R98", 3, index);
       return JpegWith({}, {.app1 = exif});
     }},
    {"BmpWithAnSrgbProfile",
     [] {
       return Plain{MakeBmpV5(Patches(), kEmbeddedProfile, BuiltSrgbProfile()),
                    MakeBmp24(Patches())};
     }},
    {"BmpWithACutProfile",
     [] {
       Bytes bmp = MakeBmpV5(Patches(), kEmbeddedProfile, Adobe());
       bmp.resize(bmp.size() - 100);
       return Plain{bmp, MakeBmp24(Patches())};
     }},
};
INSTANTIATE_TEST_SUITE_P(Profiles, UntouchedSource, testing::ValuesIn(kPlainCases), CaseName());

// A BMP may name a profile file instead of holding one: the picture must not make the program
// read whatever file it names, so it comes out as untagged even when the file is there.
TEST_F(ColourTest, ALinkedProfileIsNeverOpened) {
  WriteFile(dir / "adobe.icc", Adobe());
  const std::string name = dir / "adobe.icc";
  Bytes linked(name.begin(), name.end());
  linked.push_back(0);
  EXPECT_EQ(Converted(MakeBmpV5(Patches(), kLinkedProfile, linked)),
            Converted(MakeBmp24(Patches())));
}

// A picture drawn in part off the panel shows, converted, that part of the picture drawn whole:
// the conversion runs on each pixel alone, wherever the drawing starts, and on nothing else of
// the panel, which keeps what it held.
TEST_F(ColourTest, APartlyDrawnPictureShowsThatPartOfTheWholeConverted) {
  WriteFile(dir / "source", RgbJpeg(DisplayP3Profile()).file);
  constexpr int kDrawnWidth = 40;
  constexpr int kDrawnHeight = 30;
  const auto drawnAt = [&](int left, int top) {
    platform::WriteWidth(window::画板1, kDrawnWidth);
    platform::WriteHeight(window::画板1, kDrawnHeight);
    const platform::PictureHandle picture = platform::LoadPicture(dir / "source");
    EXPECT_TRUE(
        platform::DrawPicture(window::画板1, picture, left, top, kDrawnWidth, kDrawnHeight));
    platform::ReleasePicture(picture);
    return testsupport::PanelImage();
  };
  const Image whole = drawnAt(0, 0);
  const Image part = drawnAt(-5, -3);
  for (int y = 0; y < kDrawnHeight; ++y) {
    for (int x = 0; x < kDrawnWidth; ++x) {
      const bool drawn = x + 5 < kDrawnWidth && y + 3 < kDrawnHeight;
      const std::uint8_t* shown = drawn ? whole.At(x + 5, y + 3) : whole.At(x, y);
      ASSERT_TRUE(std::equal(part.At(x, y), part.At(x, y) + 3, shown)) << "at " << x << "," << y;
    }
  }
}

}  // namespace
