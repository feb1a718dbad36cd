// Reading picture files: a picture costs what its pixels and the bytes its decoder reads cost,
// never what the length of its file, or a place its headers name far into it, would make it
// cost. A JPEG file is read to its end marker; a BMP file's headers, pixels and profile are read
// wherever they lie, without the bytes between them. The files are in memory, their far parts
// sparse: a file of gigabytes takes a few pages.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "files/folder.h"
#include "imaging/bitmap.h"
#include "imaging/bmp.h"
#include "imaging/colour_profile.h"
#include "imaging/decoded_picture.h"
#include "imaging/jpeg.h"
#include "imaging/picture_file.h"
#include "support/colours.h"
#include "support/pictures.h"

namespace {

using namespace testpictures;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

common::Result<imaging::PictureFile> Read(const MemoryFile& file) {
  return imaging::ReadPictureFile(files::PathAt::AsItStands(file.Path()), {});
}

Bytes BytesOf(const imaging::PictureFile& file) {
  return Bytes(file.bytes.bytes.get(), file.bytes.bytes.get() + file.bytes.size);
}

std::span<const std::uint8_t> View(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// The pixels libjpeg decodes from a file in memory, blue, green, red; empty when it fails.
Bytes JpegPixels(const Bytes& file) {
  const common::Result<imaging::JpegPicture> picture = imaging::DecodeJpeg(View(file), {});
  if (!picture) return {};
  const imaging::Bitmap& pixels = picture->pixels;
  const std::size_t size = pixels.Stride() * static_cast<std::size_t>(pixels.Height());
  return Bytes(pixels.Row(0), pixels.Row(0) + size);
}

// The picture of a file as a conversion draws it at `size`: decoded, stretched and converted to
// sRGB; empty when it cannot be read.
Bytes Drawn(const MemoryFile& file, imaging::DrawnSize size) {
  common::Result<imaging::PictureFile> read = Read(file);
  if (!read) return {};
  const common::Result<imaging::Decoded> decoded =
      imaging::DecodeForDrawing(std::move(*read), size, {});
  if (!decoded) return {};
  const common::Result<imaging::StretchedAhead> whole = imaging::StretchWhole(*decoded, size);
  if (!whole) return {};
  return Bytes(whole->pixels.get(),
               whole->pixels.get() + 3 * static_cast<std::size_t>(size.width) * size.height);
}

// ---- JPEG: read to the end marker --------------------------------------------------------------

struct JpegKind {
  const char* name;
  std::function<Bytes()> make;
};
void PrintTo(const JpegKind& kind, std::ostream* out) { *out << kind.name; }

// Every way a marker can stand in a file before its end: in the scans' data with stuffed FFs and
// restarts, between the scans of a progressive file, and inside segments, where the bytes of an
// end marker may lie (a thumbnail in the Exif block, a profile).
const JpegKind kJpegKinds[] = {
    {"Baseline", [] { return MakeJpeg(Gradient(61, 47)); }},
    {"Progressive", [] { return MakeJpeg(Gradient(61, 47), {.progressive = true}); }},
    {"Arithmetic", [] { return MakeJpeg(Gradient(61, 47), {.arithmetic = true}); }},
    {"ArithmeticProgressive",
     [] { return MakeJpeg(Gradient(61, 47), {.arithmetic = true, .progressive = true}); }},
    {"RestartAfterEveryRow", [] { return MakeJpeg(Gradient(61, 47), {.restartRows = 1}); }},
    {"NoiseAtQuality100Unsubsampled",
     [] { return MakeJpeg(Noise(61, 47, 5), {.quality = 100, .fullChroma = true}); }},
    {"ThumbnailInAnApplicationSegment",
     [] { return MakeJpeg(Gradient(61, 47), {.app1 = MakeJpeg(Gradient(8, 6))}); }},
    {"ProfileInPieces",
     [] { return MakeJpeg(Gradient(61, 47), {.icc = DisplayP3Profile(), .iccPiece = 200}); }},
    // 255 pieces of 65519 bytes, the most a profile can take, ahead of the frame header, and
    // each piece full of end markers; the file is read in more than one piece.
    {"ProfileOfAllThePiecesThereCanBe",
     [] {
       Bytes profile(255 * 65519, 0xFF);
       for (std::size_t i = 1; i < profile.size(); i += 2) profile[i] = 0xD9;
       return MakeJpeg(Gradient(61, 47), {.icc = profile});
     }},
};

struct Trailer {
  const char* name;
  Bytes bytes;
  std::uint64_t zerosBefore;  // sparse, between the picture's end and `bytes`
};
void PrintTo(const Trailer& trailer, std::ostream* out) { *out << trailer.name; }

const Trailer kTrailers[] = {
    // As a phone appends the video of a moving photo, or a camera a larger preview.
    {"AnotherPicture", MakeJpeg(Noise(40, 30, 2)), 0},
    {"MarkersAndStrayBytes", {0xFF, 0xD9, 0x12, 0xFF, 0x00, 0xFF, 0xDA, 0x00, 0x02, 0xFF}, 0},
    {"ZerosFarOn", {0xFF, 0xD9}, 256 * kMiB},
};

class JpegFileRead : public testing::TestWithParam<std::tuple<JpegKind, Trailer>> {};

// The block holds the file up to its end marker, not a byte more, and libjpeg decodes it to the
// pixels it decoded from the whole file.
TEST_P(JpegFileRead, StopsAtTheEndMarker) {
  const Bytes picture = std::get<0>(GetParam()).make();
  const Trailer& trailer = std::get<1>(GetParam());
  const MemoryFile file;
  const std::uint64_t trailerAt = picture.size() + trailer.zerosBefore;
  WriteSparseFile(file.Path(), trailerAt + trailer.bytes.size(),
                  {{0, picture}, {trailerAt, trailer.bytes}});

  const common::Result<imaging::PictureFile> read = Read(file);
  ASSERT_TRUE(read.has_value()) << read.error().Describe();
  EXPECT_EQ(read->kind, imaging::PictureKind::Jpeg);
  ASSERT_EQ(read->bytes.size, picture.size());
  EXPECT_EQ(BytesOf(*read), picture);
  if (trailer.zerosBefore == 0) {
    Bytes whole = picture;
    whole.insert(whole.end(), trailer.bytes.begin(), trailer.bytes.end());
    const Bytes pixels = JpegPixels(whole);
    EXPECT_FALSE(pixels.empty());
    EXPECT_EQ(JpegPixels(BytesOf(*read)), pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegFileRead,
                         testing::Combine(testing::ValuesIn(kJpegKinds),
                                          testing::ValuesIn(kTrailers)),
                         [](const testing::TestParamInfo<std::tuple<JpegKind, Trailer>>& testCase) {
                           return std::string(std::get<0>(testCase.param).name) + "_" +
                                  std::get<1>(testCase.param).name;
                         });

// A file cut short is read whole, as far as it goes, and fails to decode as it did; one that runs
// on into zeros without its end marker is read no further than its picture could go, however
// long the file, and fails alike.
TEST(JpegFileCutShort, IsReadAsFarAsThePictureCouldGoAndFails) {
  const Bytes picture = MakeJpeg(Gradient(61, 47), {.icc = DisplayP3Profile()});
  const std::size_t scan = ScanStart(picture);
  const struct {
    const char* name;
    std::size_t length;
  } cuts[] = {
      {"in the profile", 300},
      {"in the frame header", FrameBody(picture) + 3},
      {"in the scan", scan + (picture.size() - scan) / 2},
      {"before the end marker", picture.size() - 2},
      {"in the end marker", picture.size() - 1},
  };
  constexpr std::uint64_t kLength = 512 * kMiB;
  for (const auto& cut : cuts) {
    const Bytes cutShort(picture.begin(),
                         picture.begin() + static_cast<std::ptrdiff_t>(cut.length));
    const MemoryFile alone(cutShort);
    const common::Result<imaging::PictureFile> whole = Read(alone);
    ASSERT_TRUE(whole.has_value()) << cut.name << ": " << whole.error().Describe();
    EXPECT_EQ(BytesOf(*whole), cutShort) << cut.name;
    EXPECT_EQ(Drawn(alone, {16, 12}), Bytes{}) << cut.name;

    const MemoryFile runningOn;
    WriteSparseFile(runningOn.Path(), kLength, {{0, cutShort}});
    const common::Result<imaging::PictureFile> read = Read(runningOn);
    ASSERT_TRUE(read.has_value()) << cut.name << ": " << read.error().Describe();
    // The headers' allowance and what 61 x 47 pixels could take: a small part of the file.
    ASSERT_LE(read->bytes.size, kLength / 4) << cut.name;
    ASSERT_GE(read->bytes.size, cutShort.size()) << cut.name;
    EXPECT_TRUE(std::equal(cutShort.begin(), cutShort.end(), read->bytes.bytes.get())) << cut.name;
    EXPECT_EQ(Drawn(runningOn, {16, 12}), Bytes{}) << cut.name;
  }
}

// ---- BMP: headers, pixels and profile wherever they lie ----------------------------------------

constexpr int kBmpWidth = 32;  // rows of 96 bytes, which need no padding
constexpr int kBmpHeight = 16;
constexpr imaging::DrawnSize kBmpDrawn{16, 8};
constexpr std::size_t kV5Headers = 14 + 124;
constexpr std::size_t kPixelBytes = 3 * kBmpWidth * kBmpHeight;

// A version 5 BMP file laid out as the case says: its headers at its start, its pixels and its
// embedded profile where their offsets point, zeros between, and as long as `length`, at least
// as long as its parts.
struct BmpLayout {
  const char* name;
  std::uint64_t pixelsAt;
  std::uint64_t profileAt;
  std::uint64_t length = 0;
  std::uint32_t profileSize = 0;  // when not 0, the size its header gives the profile
  bool profileRead = true;
};
void PrintTo(const BmpLayout& layout, std::ostream* out) { *out << layout.name; }

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
const BmpLayout kBmpLayouts[] = {
    {"AsUsual", kV5Headers, kV5Headers + kPixelBytes},
    {"ProfileFarPastThePixels", kV5Headers, 4'000'000'000},
    {"PixelsFarPastTheHeaders", 3 * kGiB, 3 * kGiB + kPixelBytes},
    {"ProfileBeforeThePixelsFarApart", 3 * kGiB, 1 * kGiB},
    {"ProfileAmongTheHeadersAndThePixels", kV5Headers + 4096, kV5Headers},
    // As today, a profile the file does not hold whole, or larger than any profile read, is
    // passed over, and the picture is read without it.
    {"ProfileOffsetPastTheEnd", kV5Headers, 4'000'000'000, kV5Headers + kPixelBytes, 0, false},
    {"ProfileRunningPastTheEnd", kV5Headers, 2 * kGiB, 2 * kGiB + 100, 0, false},
    {"ProfileLargerThanAnyRead", kV5Headers, 2 * kGiB, 3 * kGiB,
     static_cast<std::uint32_t>(imaging::kMostProfileBytes + 1), false},
};

class BmpFileRead : public testing::TestWithParam<BmpLayout> {};

TEST_P(BmpFileRead, TakesWhatThePictureNeedsWithoutTheBytesBetween) {
  const BmpLayout& layout = GetParam();
  const Image picture = Gradient(kBmpWidth, kBmpHeight);
  const Bytes profile = BuiltAdobeRgbProfile();
  const Bytes usual = MakeBmpV5(picture, kEmbeddedProfile, profile);
  Bytes headers(usual.begin(), usual.begin() + kV5Headers);
  Put32(headers, bmpfield::kPixelOffset, static_cast<std::uint32_t>(layout.pixelsAt));
  Put32(headers, 14 + 112, static_cast<std::uint32_t>(layout.profileAt - 14));
  if (layout.profileSize != 0) Put32(headers, 14 + 116, layout.profileSize);
  const Bytes pixels(usual.begin() + kV5Headers, usual.begin() + kV5Headers + kPixelBytes);
  const MemoryFile file;
  std::vector<PlacedBytes> parts = {{layout.pixelsAt, pixels}, {layout.profileAt, profile}};
  // The headers go last, over whatever part the case lays on them.
  parts.push_back({0, headers});
  std::uint64_t length = layout.length;
  if (length == 0) {
    for (const PlacedBytes& part : parts) {
      length = std::max(length, part.offset + part.bytes.size());
    }
  }
  WriteSparseFile(file.Path(), length, parts);

  const common::Result<imaging::PictureFile> read = Read(file);
  ASSERT_TRUE(read.has_value()) << read.error().Describe();
  ASSERT_LE(read->bytes.size, usual.size() + 4096) << "nothing far from the parts is read";
  const Bytes bytes = BytesOf(*read);
  const std::span<const std::uint8_t> found = imaging::BmpEmbeddedProfile(View(bytes));
  EXPECT_EQ(Bytes(found.begin(), found.end()), layout.profileRead ? profile : Bytes{});

  const MemoryFile withProfile(usual);
  const MemoryFile without(MakeBmp24(picture));
  const Bytes drawn = Drawn(file, kBmpDrawn);
  ASSERT_FALSE(drawn.empty());
  ASSERT_NE(Drawn(withProfile, kBmpDrawn), Drawn(without, kBmpDrawn)) << "the profile counts";
  EXPECT_EQ(drawn, Drawn(layout.profileRead ? withProfile : without, kBmpDrawn));
}

INSTANTIATE_TEST_SUITE_P(Layouts, BmpFileRead, testing::ValuesIn(kBmpLayouts), CaseName());

}  // namespace
