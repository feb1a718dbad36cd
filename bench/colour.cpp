// How true to their colours pictures that carry a colour profile, or name their colour space in
// Exif data, come out of Trevanik. Each source, a 1600 x 1200 picture of flat patches and ramps,
// goes through the real ConvertImage, offscreen, to WIDTH x HEIGHT; the JPEG file it writes is
// compared with the reference: the source decoded at full size by libjpeg, its samples converted
// to sRGB by Little CMS in floating point (perceptual for profiles made of tables, otherwise
// relative colorimetric, black point compensation for both), held within sRGB, then the exact
// area average. The CIE 1976 colour difference is taken on the flat areas, the inner part of each
// patch; the untagged source, whose reference is its own decode, shows the noise of JPEG at
// quality 75 with 4:2:0 alone.
//
//   trevanik-colour [WIDTH HEIGHT]      (default 400 x 300)
//   trevanik-colour tag PROFILE SOURCE TARGET
//
// The first prints one table row a source: mean and 99th percentile of the difference, and what
// the sRGB green (30, 200, 40), made into each source's colours, comes out as. The second copies
// every file of SOURCE whose name ends in .jpg into TARGET with the ICC profile PROFILE (a file,
// or "display-p3", built here) embedded ahead of its other segments, its pixels untouched: a
// tagged twin of a corpus, which decodes with exactly the same work.
//
// Needs the profiles of Debian's colord-data and libgs-common (scripts/packages.sh).

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/convert_image.h"
#include "frame/program.h"
#include "platform/runtime.h"
#include "support.h"
#include "support/colours.h"
#include "support/headless.h"
#include "support/pictures.h"

namespace {

using testpictures::Bytes;
using testpictures::Samples;

constexpr int kSourceWidth = 1600;
constexpr int kSourceHeight = 1200;
constexpr int kPatch = 200;  // the patches fill the top 1600 x 1000, the ramps the rest
constexpr int kColumns = kSourceWidth / kPatch;
constexpr int kRows = 5;
constexpr int kRampsTop = kRows * kPatch;

int gWidth = 400;
int gHeight = 300;
int gExit = 0;

// The sRGB colours of the patches: saturated primaries and secondaries, the green of the
// table's last column, skin, sky and foliage, darks, pastels and greys. The last eight patches
// hold each source's own extremes instead (AddExtremes).
constexpr int kDesignPatches = kColumns * kRows - 8;
constexpr double kGreen[3] = {30, 200, 40};
std::vector<double> DesignColours() {
  std::vector<double> colours = {
      255, 0,   0,   0,   255, 0,   0,   0,   255, 255, 255, 0,   0,   255, 255, 255, 0,   255,
      30,  200, 40,  230, 120, 30,  225, 180, 150, 140, 90,  60,  90,  160, 230, 40,  90,  40,
      120, 30,  30,  20,  40,  90,  60,  60,  60,  250, 200, 210, 200, 240, 200, 180, 200, 250,
      0,   0,   0,   64,  64,  64,  128, 128, 128, 192, 192, 192, 255, 255, 255, 200, 30,  120,
      100, 50,  200, 240, 240, 120, 20,  120, 120, 170, 60,  20,  10,  10,  30,  250, 140, 0};
  colours.resize(3 * kDesignPatches, 128.0);
  return colours;
}

// The sRGB picture: patch colours, then four ramps from 0 to 255 (red, green, blue, grey).
std::vector<double> DesignPicture(const std::vector<double>& patches) {
  std::vector<double> rgb(3 * static_cast<std::size_t>(kSourceWidth) * kSourceHeight);
  for (int y = 0; y < kSourceHeight; ++y) {
    for (int x = 0; x < kSourceWidth; ++x) {
      double* p = &rgb[3 * (static_cast<std::size_t>(y) * kSourceWidth + x)];
      if (y < kRampsTop) {
        const int patch = y / kPatch * kColumns + x / kPatch;
        if (patch < kDesignPatches)
          std::copy_n(&patches[3 * static_cast<std::size_t>(patch)], 3, p);
        continue;
      }
      const int ramp = (y - kRampsTop) * 4 / (kSourceHeight - kRampsTop);
      const double value = 255.0 * x / (kSourceWidth - 1);
      for (int c = 0; c < 3; ++c) p[c] = ramp == 3 || ramp == c ? value : 0.0;
    }
  }
  return rgb;
}

// The source's own corners of its gamut in the last eight patches, in its samples: for RGB the
// primaries and secondaries and black and white, for inks each ink alone and some mixes, for grey
// eight levels.
void AddExtremes(Bytes& samples, Samples kind) {
  const int bytes = testpictures::BytesPerPixel(kind);
  const bool inverted = kind == Samples::InvertedCmyk;
  for (int i = 0; i < 8; ++i) {
    std::uint8_t value[4] = {};
    if (kind == Samples::Rgb) {
      for (int c = 0; c < 3; ++c) value[c] = (i >> c & 1) != 0 ? 255 : 0;
    } else if (kind == Samples::Grey) {
      value[0] = static_cast<std::uint8_t>(i * 255 / 7);
    } else {
      const std::uint8_t inks[8][4] = {{255, 0, 0, 0},   {0, 255, 0, 0},   {0, 0, 255, 0},
                                       {0, 0, 0, 255},   {255, 255, 0, 0}, {0, 255, 255, 0},
                                       {255, 0, 255, 0}, {60, 40, 40, 100}};
      for (int c = 0; c < 4; ++c) value[c] = inverted ? 255 - inks[i][c] : inks[i][c];
    }
    const int patch = kDesignPatches + i;
    const int left = patch % kColumns * kPatch;
    const int top = patch / kColumns * kPatch;
    for (int y = top; y < top + kPatch; ++y) {
      for (int x = left; x < left + kPatch; ++x) {
        std::memcpy(&samples[bytes * (static_cast<std::size_t>(y) * kSourceWidth + x)], value,
                    bytes);
      }
    }
  }
}

struct Source {
  std::string name;
  Bytes file;
  // The profile the reference reads the samples with; empty for the untagged source.
  Bytes profile;
  Samples samples;
};

Bytes MakeSource(const Bytes& profile, Samples kind, const Bytes& exif, bool embed) {
  const std::vector<double> design = DesignPicture(DesignColours());
  Bytes samples = profile.empty() ? Bytes() : testpictures::FromSrgb(profile, kind, design);
  if (profile.empty()) {
    samples.resize(design.size());
    std::transform(design.begin(), design.end(), samples.begin(),
                   [](double v) { return static_cast<std::uint8_t>(std::lround(v)); });
  }
  if (!profile.empty()) AddExtremes(samples, kind);
  const Bytes icc = embed ? profile : Bytes();
  switch (kind) {
    case Samples::Grey:
      return testpictures::MakeGreyJpeg(kSourceWidth, kSourceHeight, samples, icc);
    case Samples::Cmyk:
    case Samples::InvertedCmyk:
      return testpictures::MakeCmykJpeg(kSourceWidth, kSourceHeight, samples, icc);
    case Samples::Rgb: break;
  }
  testpictures::Image image(kSourceWidth, kSourceHeight);
  image.rgb = samples;
  return testpictures::MakeJpeg(image, {.quality = 95, .app1 = exif, .icc = icc});
}

std::vector<Source> Sources() {
  using testpictures::ProfileFile;
  const std::string colord = testpictures::kColordProfiles;
  const Bytes adobe = ProfileFile(colord + "AdobeRGB1998.icc");
  const Bytes none;
  // libjpeg marks four-ink files with Adobe's segment, whose inks are stored inverted.
  const Bytes cmyk =
      ProfileFile(std::string(testpictures::kGhostscriptProfiles) + "default_cmyk.icc");
  const Bytes grey = testpictures::GreyProfile(1.8);
  return {
      {"untagged (the noise floor)", MakeSource(none, Samples::Rgb, none, false), none,
       Samples::Rgb},
      {"Adobe RGB (1998) profile", MakeSource(adobe, Samples::Rgb, none, true), adobe,
       Samples::Rgb},
      {"Adobe RGB said in Exif only",
       MakeSource(adobe, Samples::Rgb, testpictures::ExifAdobeRgbBlock(false), false),
       testpictures::BuiltAdobeRgbProfile(), Samples::Rgb},
      {"ProPhoto RGB profile",
       MakeSource(ProfileFile(colord + "ProPhotoRGB.icc"), Samples::Rgb, none, true),
       ProfileFile(colord + "ProPhotoRGB.icc"), Samples::Rgb},
      {"Wide Gamut RGB profile",
       MakeSource(ProfileFile(colord + "WideGamutRGB.icc"), Samples::Rgb, none, true),
       ProfileFile(colord + "WideGamutRGB.icc"), Samples::Rgb},
      {"Display P3 profile", MakeSource(testpictures::DisplayP3Profile(), Samples::Rgb, none, true),
       testpictures::DisplayP3Profile(), Samples::Rgb},
      {"CMYK with its profile", MakeSource(cmyk, Samples::InvertedCmyk, none, true), cmyk,
       Samples::InvertedCmyk},
      {"grey with a gamma 1.8 profile", MakeSource(grey, Samples::Grey, none, true), grey,
       Samples::Grey},
  };
}

// The exact area average of a reduction, red, green, blue doubles a pixel.
std::vector<double> AreaAverage(const std::vector<double>& rgb, int width, int height, int toWidth,
                                int toHeight) {
  std::vector<double> out(3 * static_cast<std::size_t>(toWidth) * toHeight);
  const double across = static_cast<double>(width) / toWidth;
  const double down = static_cast<double>(height) / toHeight;
  for (int y = 0; y < toHeight; ++y) {
    for (int x = 0; x < toWidth; ++x) {
      double sum[3] = {};
      for (int sy = static_cast<int>(y * down); sy < std::min<double>(height, (y + 1) * down);
           ++sy) {
        const double wy = std::min<double>(sy + 1, (y + 1) * down) - std::max<double>(sy, y * down);
        for (int sx = static_cast<int>(x * across); sx < std::min<double>(width, (x + 1) * across);
             ++sx) {
          const double w =
              wy * (std::min<double>(sx + 1, (x + 1) * across) - std::max<double>(sx, x * across));
          for (int c = 0; c < 3; ++c)
            sum[c] += w * rgb[3 * (static_cast<std::size_t>(sy) * width + sx) + c];
        }
      }
      for (int c = 0; c < 3; ++c) {
        out[3 * (static_cast<std::size_t>(y) * toWidth + x) + c] = sum[c] / (across * down);
      }
    }
  }
  return out;
}

// The patch an output pixel lies well inside, or -1: its footprint and a margin of eight output
// pixels (JPEG's ringing and halved colour planes) within one patch.
int FlatPatch(int x, int y) {
  constexpr int kMargin = 8;
  const auto patchAt = [](double sx, double sy) {
    if (sx < 0 || sy < 0 || sx >= kSourceWidth || sy >= kRampsTop) return -1;
    return static_cast<int>(sy) / kPatch * kColumns + static_cast<int>(sx) / kPatch;
  };
  const double across = static_cast<double>(kSourceWidth) / gWidth;
  const double down = static_cast<double>(kSourceHeight) / gHeight;
  const int patch = patchAt((x - kMargin) * across, (y - kMargin) * down);
  return patch >= 0 &&
                 patch == patchAt((x + kMargin + 1) * across - 1, (y + kMargin + 1) * down - 1)
             ? patch
             : -1;
}

struct Spread {
  double mean = 0;
  double p99 = 0;
};

Spread SpreadOf(std::vector<double> differences) {
  std::sort(differences.begin(), differences.end());
  Spread spread;
  for (const double d : differences) spread.mean += d;
  spread.mean /= static_cast<double>(differences.size());
  spread.p99 = differences[differences.size() * 99 / 100];
  return spread;
}

int TableStartUp() {
  platform::InitialiseRunTime();
  platform::RegisterExitRoutine(frame::ExitRoutine);
  platform::LoadFirstWindow();
  char folder[] = "/tmp/trevanik-colour-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string source = std::string(folder) + "/source.jpg";
  const std::string target = std::string(folder) + "/out.jpg";
  std::printf("%d x %d -> %d x %d, CIE76 on the flat areas\n", kSourceWidth, kSourceHeight, gWidth,
              gHeight);
  std::printf(
      "| source | mean dE | 99th percentile | whole picture: mean, 99th | sRGB green (30, 200, "
      "40) comes out as |\n");
  std::printf("|---|---:|---:|---:|---|\n");
  const int greenPatch = 6;
  for (const Source& s : Sources()) {
    testpictures::WriteFile(source, s.file);
    if (!engine::ConvertImage(source, gWidth, gHeight, target)) {
      std::fprintf(stderr, "%s: not converted\n", s.name.c_str());
      gExit = 1;
      continue;
    }
    const testpictures::Image output = testpictures::DecodeJpeg(testpictures::ReadFile(target));
    const testpictures::JpegSamples decoded = testpictures::DecodeJpegSamples(s.file);
    const std::size_t pixels = static_cast<std::size_t>(decoded.width) * decoded.height;
    std::vector<double> full;
    if (s.profile.empty()) {
      full.assign(decoded.samples.begin(), decoded.samples.end());
    } else {
      full = testpictures::ToSrgb(s.profile, s.samples, decoded.samples.data(), pixels);
    }
    const std::vector<double> reference =
        AreaAverage(full, decoded.width, decoded.height, gWidth, gHeight);
    std::vector<double> flatOut;
    std::vector<double> flatReference;
    double green[3] = {};
    int greenCount = 0;
    for (int y = 0; y < gHeight; ++y) {
      for (int x = 0; x < gWidth; ++x) {
        const int patch = FlatPatch(x, y);
        if (patch < 0) continue;
        const std::size_t at = 3 * (static_cast<std::size_t>(y) * gWidth + x);
        for (int c = 0; c < 3; ++c) {
          flatOut.push_back(output.rgb[at + c]);
          flatReference.push_back(reference[at + c]);
          if (patch == greenPatch) green[c] += output.rgb[at + c];
        }
        greenCount += patch == greenPatch;
      }
    }
    const Spread flat = SpreadOf(testpictures::DeltaE76(flatOut, flatReference));
    const Spread whole = SpreadOf(testpictures::DeltaE76(
        std::vector<double>(output.rgb.begin(), output.rgb.end()), reference));
    std::printf("| %s | %.2f | %.2f | %.2f, %.2f | (%.0f, %.0f, %.0f) |\n", s.name.c_str(),
                flat.mean, flat.p99, whole.mean, whole.p99, green[0] / greenCount,
                green[1] / greenCount, green[2] / greenCount);
  }
  (void)std::remove(source.c_str());  // leftovers in /tmp do no harm
  (void)std::remove(target.c_str());
  (void)rmdir(folder);
  platform::DestroyWindows();
  return 0;
}

// A copy of a JPEG file with the profile in APP2 segments right after its start marker.
Bytes Tagged(const Bytes& file, const Bytes& profile) {
  constexpr std::size_t kMostPiece = 65519;  // a segment's most bytes less its name and numbers
  Bytes out(file.begin(), file.begin() + 2);
  for (const Bytes& body : testpictures::IccPieces(profile, kMostPiece)) {
    const std::size_t length = 2 + body.size();
    out.insert(out.end(), {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length)});
    out.insert(out.end(), body.begin(), body.end());
  }
  out.insert(out.end(), file.begin() + 2, file.end());
  return out;
}

int Tag(const std::string& profileName, const std::string& from, const std::string& to) {
  const Bytes profile = profileName == "display-p3" ? testpictures::DisplayP3Profile()
                                                    : testpictures::ProfileFile(profileName);
  std::filesystem::create_directories(to);
  int count = 0;
  for (const std::string& path : bench::PicturesIn(from)) {
    if (!path.ends_with(".jpg")) continue;
    const std::string name = std::filesystem::path(path).filename();
    testpictures::WriteFile(to + "/" + name, Tagged(testpictures::ReadFile(path), profile));
    ++count;
  }
  std::printf("%d pictures tagged into %s\n", count, to.c_str());
  return count > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "tag") == 0) return Tag(argv[2], argv[3], argv[4]);
  if (argc == 3) {
    gWidth = std::atoi(argv[1]);
    gHeight = std::atoi(argv[2]);
  }
  if (gWidth <= 0 || gHeight <= 0 || (argc != 1 && argc != 3)) {
    std::fprintf(stderr, "usage: %s [WIDTH HEIGHT] | tag PROFILE SOURCE TARGET\n", argv[0]);
    return 2;
  }
  const int status = testsupport::RunOffscreen(
      argc, argv, [] {}, TableStartUp);
  return status != 0 ? status : gExit;
}
