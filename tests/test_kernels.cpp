// The imaging library on its own, with no window: every form of its vector loops that the
// processor runs gives the bytes of the plain loops, and the memory of its pictures is their own.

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
#include "resample/axis.h"
#include "resample/stretch.h"
#include "tests/support/pictures.h"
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
  int width, height;            // of the picture
  int outWidth, outHeight;      // stretched to
  int reducedBy;                // how many full pixels a pixel of the picture stands for
};
void PrintTo(const StretchCase& c, std::ostream* out) { *out << c.name; }

class EveryVectorLevel : public testing::TestWithParam<StretchCase> {};

std::vector<std::uint8_t> Stretched(const StretchCase& c, const std::uint8_t* pixels) {
  const imaging::PixelRows rows{c.width, c.height, pixels,
                                static_cast<std::ptrdiff_t>(3 * c.width)};
  std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(c.outWidth) * c.outHeight, 0);
  const bool drawn =
      imaging::Stretch(rows, imaging::AxisFor(c.width, c.outWidth, 0, c.outWidth, c.reducedBy),
                       imaging::AxisFor(c.height, c.outHeight, 0, c.outHeight, c.reducedBy),
                       {out.data(), static_cast<std::ptrdiff_t>(3 * c.outWidth)})
          .has_value();
  EXPECT_TRUE(drawn);
  return out;
}

TEST_P(EveryVectorLevel, StretchesToTheBytesOfThePlainLoops) {
  const BestLevelAfterwards restore;
  const StretchCase& c = GetParam();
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

// Odd sizes, so that the vector loops end in part-filled vectors, for each way the sums are
// kept: 16-bit column sums (the paired weighing), 32-bit ones, and the signed sums of a picture
// decoded reduced.
const StretchCase kStretchCases[] = {
    {"Reduced16BitSums", 97, 61, 31, 23, 1},
    {"ReducedOneOutput", 37, 29, 1, 1, 1},
    {"Enlarged", 13, 7, 101, 53, 1},
    {"Reduced32BitSums", 1501, 401, 17, 3, 1},
    {"ReducedOverAHalfSizeDecode", 301, 203, 97, 61, 2},
    {"ReducedOverAnEighthSizeDecode", 83, 59, 23, 19, 8},
};
INSTANTIATE_TEST_SUITE_P(Sizes, EveryVectorLevel, testing::ValuesIn(kStretchCases),
                         testing::PrintToStringParamName());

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

// A run that ends lets go of the pictures still being read ahead: their decode and their encode
// stop with nothing, where the same work not cancelled gives a picture and a file.
TEST(Cancellation, StopsADecodeAndAnEncodeWithNothing) {
  const testpictures::Image image = testpictures::Noise(203, 151, 6);
  const testpictures::Bytes file = testpictures::MakeJpeg(image);
  const testpictures::Bytes bmp = testpictures::MakeBmp24(image);
  const imaging::PixelRows rows{203, 151, bmp.data() + 54 + 612 * 150, -612};
  for (const bool cancel : {false, true}) {
    const std::atomic<bool> cancelled{cancel};
    const auto decoded = imaging::DecodeJpeg(file, {}, imaging::JpegColours::Srgb,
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
    std::memset(picture.Row(0), fill, picture.Stride() * static_cast<std::size_t>(picture.Height()));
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
