// The imaging library on its own, with no window: its stretch gives the reference pixels, every
// form of its vector loops that the processor runs gives the bytes of the plain loops, and the
// memory of its pictures is their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/jpeg.h"
#include "jpeg_chroma.h"
#include "resample/axis.h"
#include "resample/stretch.h"
#include "support/pictures.h"
#include "vector_level.h"

namespace {

using imaging::VectorLevel;

// The levels to try: every one the processor supports, the plain one first.
std::vector<VectorLevel> Levels() {
  std::vector<VectorLevel> levels;
  for (const VectorLevel level : {VectorLevel::Plain, VectorLevel::Ssse3, VectorLevel::Avx2}) {
    if (level <= imaging::SupportedVectorLevel()) levels.push_back(level);
  }
  return levels;
}

// Puts the loops back at their best level, however the test ends.
struct BestLevelAfterwards {
  ~BestLevelAfterwards() { imaging::UseVectorLevel(imaging::SupportedVectorLevel()); }
};

// Noise, so that every lane of every vector carries a value of its own; rows blue, green, red.
std::vector<std::uint8_t> Pixels(int width, int height) {
  const testpictures::Image noise = testpictures::Noise(width, height, 11);
  return noise.rgb;  // the order of the channels does not matter to a stretch
}

struct StretchCase {
  const char* name;
  int width, height;         // of the picture
  int outWidth, outHeight;   // stretched to
  int reducedBy;             // how many full pixels a pixel of the picture stands for
  int acrossTaps, downTaps;  // the taps of its axes, which pick the form of a loop
};
void PrintTo(const StretchCase& c, std::ostream* out) { *out << c.name; }

class EveryVectorLevel : public testing::TestWithParam<StretchCase> {};

// The picture `pixels` stretched as the case says into the rows from `out` on.
void StretchInto(const StretchCase& c, const std::uint8_t* pixels, std::uint8_t* out) {
  const imaging::PixelRows rows{c.width, c.height, pixels,
                                static_cast<std::ptrdiff_t>(3 * c.width)};
  const bool drawn =
      imaging::Stretch(rows, imaging::AxisFor(c.width, c.outWidth, 0, c.outWidth, c.reducedBy),
                       imaging::AxisFor(c.height, c.outHeight, 0, c.outHeight, c.reducedBy),
                       {out, static_cast<std::ptrdiff_t>(3 * c.outWidth)})
          .has_value();
  EXPECT_TRUE(drawn);
}

std::vector<std::uint8_t> Stretched(const StretchCase& c, const std::uint8_t* pixels) {
  std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(c.outWidth) * c.outHeight, 0);
  StretchInto(c, pixels, out.data());
  return out;
}

TEST_P(EveryVectorLevel, StretchesToTheBytesOfThePlainLoops) {
  const BestLevelAfterwards restore;
  const StretchCase& c = GetParam();
  // A case whose axes changed would no longer reach the form it is in the table for.
  ASSERT_EQ(imaging::AxisFor(c.width, c.outWidth, 0, c.outWidth, c.reducedBy).taps, c.acrossTaps);
  ASSERT_EQ(imaging::AxisFor(c.height, c.outHeight, 0, c.outHeight, c.reducedBy).taps, c.downTaps);
  const std::vector<std::uint8_t> pixels = Pixels(c.width, c.height);
  imaging::UseVectorLevel(VectorLevel::Plain);
  const std::vector<std::uint8_t> plain = Stretched(c, pixels.data());
  for (const VectorLevel level : Levels()) {
    imaging::UseVectorLevel(level);
    EXPECT_EQ(Stretched(c, pixels.data()), plain) << "at level " << static_cast<int>(level);
  }
}

// A stretch reads the picture's pixels and nothing beside them: laid against a page the process
// may not touch, before its first byte or after its last, the picture stretches to the same bytes
// at every level.
TEST_P(EveryVectorLevel, ReadsNothingBesideThePicture) {
  using Guard = testpictures::GuardedBytes::Guard;
  const BestLevelAfterwards restore;
  const StretchCase& c = GetParam();
  const std::vector<std::uint8_t> pixels = Pixels(c.width, c.height);
  const std::vector<std::uint8_t> expected = Stretched(c, pixels.data());
  for (const Guard guard : {Guard::Before, Guard::After}) {
    const testpictures::GuardedBytes guarded(pixels, guard);
    for (const VectorLevel level : Levels()) {
      imaging::UseVectorLevel(level);
      EXPECT_EQ(Stretched(c, guarded.Data()), expected) << "at level " << static_cast<int>(level);
    }
  }
}

// And it writes the output's rows and nothing beside them: laid against such a page, they take
// the same bytes at every level.
TEST_P(EveryVectorLevel, WritesNothingBesideItsRows) {
  using Guard = testpictures::GuardedBytes::Guard;
  const BestLevelAfterwards restore;
  const StretchCase& c = GetParam();
  const std::vector<std::uint8_t> pixels = Pixels(c.width, c.height);
  const std::vector<std::uint8_t> expected = Stretched(c, pixels.data());
  for (const Guard guard : {Guard::Before, Guard::After}) {
    for (const VectorLevel level : Levels()) {
      imaging::UseVectorLevel(level);
      testpictures::GuardedBytes out(std::vector<std::uint8_t>(expected.size(), 0), guard);
      StretchInto(c, pixels.data(), out.Data());
      EXPECT_EQ(std::vector<std::uint8_t>(out.View().begin(), out.View().end()), expected)
          << "at level " << static_cast<int>(level);
    }
  }
}

// Every form of the stretch's loops that pictures reach, each with the sizes of a real conversion
// (in a strip where the other axis does not matter), with odd sizes, so that the vector loops end
// in part-filled vectors, and with enough outputs against the total weight that a pixel sum one
// off shows in some byte. Which form runs is chosen by the sums the axes need and by the taps
// across:
// - 16-bit column sums whose pixel sums fit a float (most full-size conversions): the paired
//   weighing, SSSE3 one output at a time, AVX2 two at a time with the loop over pairs of taps
//   unrolled for 1 pair (1-2 taps), 2 pairs (3-4 taps), and not unrolled for more;
// - 32-bit column sums (totals too large for 16 bits): the portable weighing across;
// - signed 32-bit sums over a picture decoded reduced: AVX2 with the loop over the taps unrolled
//   for 4, 5, 6 and 7 taps (the only counts at a half and a quarter, where a footprint spans 2
//   to 4 decoded pixels and one more on either side), not unrolled for more (an eighth); the
//   portable loop where a pixel sum may pass 32 bits.
// The weighing down, AVX2 for every kind of column sum, is reached by 1, 2 and 3 rows started
// and 1, 2 and 3 rows added, which the taps down of the rows below take in between them.
// Double sums are left out: only a BMP of more than 2^24 rows, reduced, needs them.
const StretchCase kStretchCases[] = {
    // 16-bit paired, 1 pair: 640 x 480 enlarged to 1920 x 1080, odd sizes, and an odd width.
    {"Pairs1From640To1920", 640, 16, 1920, 36, 1, 2, 2},
    {"Pairs1Enlarged", 13, 7, 101, 53, 1, 2, 2},
    {"Pairs1OddWidth", 41, 31, 123, 93, 1, 2, 2},
    // 2 pairs: 4000 x 3000 to 1920 x 1080, the commonest reduction (3 taps across, 4 down), and
    // to 1280 x 720 (4 across, 5 down); an odd width.
    {"Pairs2From4000To1920", 4000, 50, 1920, 18, 1, 3, 4},
    {"Pairs2From4000To1280", 4000, 50, 1280, 12, 1, 4, 5},
    {"Pairs2OddWidth", 1923, 90, 641, 40, 1, 3, 3},
    // More pairs: a BMP of 4000 x 3000 to 640 x 480, odd sizes, an odd width, one output of all
    // the picture.
    {"Pairs4From4000To640", 4000, 50, 640, 8, 1, 7, 7},
    {"Pairs3OddSizes", 97, 61, 31, 23, 1, 5, 4},
    {"Pairs3OddWidth", 3205, 250, 641, 50, 1, 5, 5},
    {"Pairs19OneOutput", 37, 29, 1, 1, 1, 37, 29},
    // 32-bit column sums: reduced, and enlarged down, whose rows are weighed one or two at a time.
    {"Sums32Reduced", 1501, 401, 17, 3, 1, 90, 135},
    {"Sums32EnlargedDown", 64, 480, 64, 1079, 1, 1, 2},
    // Signed sums, 4000 x 3000 decoded at a half (2000 x 1500) to 1000 x 700, 800 x 600 and
    // 640 x 480, 6000 x 4000 at a half to 800 x 600, 8000 x 6000 at an eighth to 160 across
    // (halved down, which keeps the sums small); odd sizes, an odd width.
    {"Signed4From2000To1000", 2000, 30, 1000, 14, 2, 4, 5},
    {"Signed5From2000To800", 2000, 25, 800, 10, 2, 5, 5},
    {"Signed6From2000To640", 2000, 500, 640, 160, 2, 6, 6},
    {"Signed7From3000To800", 3000, 80, 800, 24, 2, 7, 6},
    {"Signed9From1000To160AtAnEighth", 1000, 48, 160, 24, 8, 9, 4},
    {"Signed7OddSizes", 301, 203, 97, 61, 2, 7, 7},
    {"Signed4OddWidth", 2002, 500, 1001, 200, 2, 4, 5},
    // Signed sums that may pass 32 bits: the portable loop at every level.
    {"SignedWideAtAnEighth", 83, 59, 23, 19, 8, 7, 7},
};
INSTANTIATE_TEST_SUITE_P(Sizes, EveryVectorLevel, testing::ValuesIn(kStretchCases),
                         testing::PrintToStringParamName());

// The stretch of a picture decoded whole is, rounding aside, the exact one: the area average
// where it reduces, bilinear between the two nearest source pixel centres where it enlarges. On a
// ramp, taps one source pixel off, or weighed wrongly, miss by more than the rounding.
TEST(Stretch, GivesTheReferencePixels) {
  using testpictures::Gradient;
  using testpictures::Image;
  using testpictures::Noise;
  const struct {
    const char* name;
    Image source;
    int width, height;
  } cases[] = {
      {"a ramp enlarged 100 to 900 across", Gradient(100, 9), 900, 9},
      {"a ramp enlarged 10 to 90 down", Gradient(9, 10), 9, 90},
      {"noise reduced by odd ratios", Noise(47, 33, 1), 20, 15},
      {"noise narrower and taller", Noise(47, 33, 2), 20, 70},
      {"noise wider and shorter", Noise(33, 47, 3), 101, 9},
      {"one pixel spread", Noise(1, 1, 4), 7, 5},
      {"a row to one pixel", Noise(50, 1, 5), 1, 1},
  };
  for (const auto& c : cases) {
    const StretchCase stretch{c.name, c.source.width, c.source.height, c.width, c.height, 1, 0, 0};
    Image out(c.width, c.height);
    out.rgb = Stretched(stretch, c.source.rgb.data());
    EXPECT_LE(testpictures::MaxAbsoluteError(
                  out, testpictures::ReferenceStretch(c.source, c.width, c.height)),
              0.5001)
        << c.name;
  }
}

// The colour planes of a half-size decode are smoothed by vector loops too.
TEST(EveryVectorLevelJpeg, DecodesAtAHalfToTheBytesOfThePlainLoops) {
  const BestLevelAfterwards restore;
  const testpictures::Bytes file = testpictures::MakeJpeg(testpictures::Noise(203, 151, 5));
  const auto decode = [&] {
    const imaging::Bitmap picture = imaging::DecodeJpeg(file, {49, 37}).value().pixels;
    EXPECT_EQ(picture.Width(), 102);  // a half, rounded up
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < picture.Height(); ++y) {
      bytes.insert(bytes.end(), picture.Row(y), picture.Row(y) + picture.Stride());
    }
    return bytes;
  };
  imaging::UseVectorLevel(VectorLevel::Plain);
  const std::vector<std::uint8_t> plain = decode();
  for (const VectorLevel level : Levels()) {
    imaging::UseVectorLevel(level);
    EXPECT_EQ(decode(), plain) << "at level " << static_cast<int>(level);
  }
}

// The colour planes' loops on their own, for each direction the planes may be halved in, a band
// at a time as libjpeg hands them to the JPEG reader: every form gives the bytes of the portable
// loops, and writes every pixel. Planes halved one way only come out of libjpeg at the size of the
// smoothing only where it sizes its inverse DCTs across and down apart (JPEG_LIB_VERSION 70 on),
// which the libjpeg of a build may not do; so the loops are driven here, not through a file.
struct ChromaCase {
  const char* name;
  bool across, down;  // halved
  int width, height;
};
void PrintTo(const ChromaCase& c, std::ostream* out) { *out << c.name; }

class EveryVectorLevelChroma : public testing::TestWithParam<ChromaCase> {};

TEST_P(EveryVectorLevelChroma, ConvertsToTheBytesOfThePlainLoops) {
  const BestLevelAfterwards restore;
  const ChromaCase& c = GetParam();
  constexpr int kBandRows = 8;  // as libjpeg hands over 4:2:0 at a half
  const auto width = static_cast<std::size_t>(c.width);
  // Luma, Cb and Cr of the whole picture, one sample a pixel, one plane after the other.
  const std::vector<std::uint8_t> samples = Pixels(c.width, c.height);
  const auto sample = [&](int component, int y) {
    return samples.data() + (static_cast<std::size_t>(component) * c.height + y) * width;
  };
  std::vector<JSAMPLE> bandSamples(2 * 3 * kBandRows * width);
  std::vector<JSAMPROW> bandRows(2 * 3 * kBandRows);
  std::vector<std::int16_t> sums(2 * (width + 2));
  imaging::ChromaBands bands{};
  for (int band = 0; band < 2; ++band) {
    for (int component = 0; component < 3; ++component) {
      const auto first = static_cast<std::size_t>(band * 3 + component) * kBandRows;
      JSAMPROW* rows = &bandRows[first];
      for (int r = 0; r < kBandRows; ++r) {
        rows[r] = &bandSamples[(first + static_cast<std::size_t>(r)) * width];
      }
      bands.planes[band][component] = rows;
    }
  }
  bands.bandRows = kBandRows;
  bands.across = c.across;
  bands.down = c.down;
  bands.blueSums = sums.data();
  bands.redSums = sums.data() + width + 2;
  const auto convert = [&] {
    imaging::Bitmap picture = imaging::Bitmap::Allocate(c.width, c.height, nullptr).value();
    std::memset(picture.Row(0), 0x5A, picture.Stride() * static_cast<std::size_t>(c.height));
    bands.converted = 0;
    for (int from = 0; from < c.height; from += kBandRows) {
      for (int y = from; y < std::min(from + kBandRows, c.height); ++y) {
        for (int component = 0; component < 3; ++component) {
          std::memcpy(bands.planes[from / kBandRows % 2][component][y % kBandRows],
                      sample(component, y), width);
        }
      }
      imaging::ConvertBands(bands, picture, std::min(from + kBandRows, c.height));
    }
    EXPECT_EQ(bands.converted, c.height);
    const std::uint8_t* pixels = picture.Row(0);
    return std::vector<std::uint8_t>(
        pixels, pixels + picture.Stride() * static_cast<std::size_t>(c.height));
  };
  imaging::UseVectorLevel(VectorLevel::Plain);
  const std::vector<std::uint8_t> plain = convert();
  for (const VectorLevel level : Levels()) {
    imaging::UseVectorLevel(level);
    EXPECT_EQ(convert(), plain) << "at level " << static_cast<int>(level);
  }
}

// A width that ends in part of a group of sixteen pixels, and the width of 4000 x 3000 decoded
// at a half for 800 x 600; the heights end in part of a band.
const ChromaCase kChromaCases[] = {
    {"HalvedBothWays", true, true, 102, 76},
    {"HalvedBothWaysFrom4000", true, true, 2000, 12},
    {"HalvedAcross", true, false, 102, 76},
    {"HalvedDown", false, true, 102, 76},
};
INSTANTIATE_TEST_SUITE_P(Halvings, EveryVectorLevelChroma, testing::ValuesIn(kChromaCases),
                         testing::PrintToStringParamName());

// A run that ends lets go of the pictures still being read ahead: their decode and their encode
// stop with nothing, where the same work not cancelled gives a picture and a file.
TEST(Cancellation, StopsADecodeAndAnEncodeWithNothing) {
  const testpictures::Image image = testpictures::Noise(203, 151, 6);
  const testpictures::Bytes file = testpictures::MakeJpeg(image);
  const testpictures::Bytes bmp = testpictures::MakeBmp24(image);
  const imaging::PixelRows rows{203, 151, bmp.data() + 54 + 612 * 150, -612};
  for (const bool cancel : {false, true}) {
    const std::atomic<bool> cancelled{cancel};
    const auto decoded =
        imaging::DecodeJpeg(file, {}, imaging::JpegColours::Srgb,
                            {.kept = nullptr, .profiles = nullptr, .cancelled = &cancelled});
    const auto encoded = imaging::EncodeJpeg(rows, {}, &cancelled);
    ASSERT_EQ(decoded.has_value(), !cancel);
    ASSERT_EQ(encoded.has_value(), !cancel);
    if (!cancel) continue;
    EXPECT_EQ(decoded.error().Kind(), common::Failure::Cancelled);
    EXPECT_EQ(encoded.error().Kind(), common::Failure::Cancelled);
  }
}

// While a batch keeps the mappings of released pictures for the next ones, each picture still
// gets memory of its own for all its rows: pictures larger and smaller than those released
// before them are filled whole, and the ones held at the end keep their bytes.
TEST(KeptPictureMappings, GiveEveryPictureMemoryOfItsOwn) {
  const auto kept = std::make_shared<imaging::KeptMappings>();
  const struct {
    int width, height;
  } sizes[] = {{1500, 1000}, {2000, 1500}, {1200, 1200}, {2000, 1600}, {1500, 1000}, {3000, 2000}};
  std::vector<std::pair<imaging::Bitmap, std::uint8_t>> held;
  std::uint8_t fill = 0;
  for (const auto& size : sizes) {
    common::Result<imaging::Bitmap> allocated =
        imaging::Bitmap::Allocate(size.width, size.height, kept);
    ASSERT_TRUE(allocated);
    imaging::Bitmap picture = std::move(*allocated);
    ++fill;
    std::memset(picture.Row(0), fill,
                picture.Stride() * static_cast<std::size_t>(picture.Height()));
    held.emplace_back(std::move(picture), fill);
    if (held.size() > 2) held.erase(held.begin());  // released, its mapping kept
  }
  for (const auto& [picture, value] : held) {
    const std::uint8_t* first = picture.Row(0);
    const std::uint8_t* end = first + picture.Stride() * static_cast<std::size_t>(picture.Height());
    EXPECT_TRUE(std::all_of(first, end, [value](std::uint8_t b) { return b == value; }));
  }
}

}  // namespace
