// Reading picture files: a picture costs what its pixels and the bytes its decoder reads cost,
// never what a place its headers name far into its file would make it cost. A BMP file's
// headers, pixels and profile are read wherever they lie, without the bytes between them. The
// files are in memory, their far parts sparse: a file of gigabytes takes a few pages.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "files/folder.h"
#include "imaging/bitmap.h"
#include "imaging/bmp.h"
#include "imaging/colour_profile.h"
#include "imaging/decoded_picture.h"
#include "imaging/picture_file.h"
#include "tests/support/colours.h"
#include "tests/support/pictures.h"

namespace {

using namespace testpictures;

common::Result<imaging::PictureFile> Read(const MemoryFile& file) {
  return imaging::ReadPictureFile(files::PathAt::AsItStands(file.Path()), {});
}

Bytes BytesOf(const imaging::PictureFile& file) {
  return Bytes(file.bytes.bytes.get(), file.bytes.bytes.get() + file.bytes.size);
}

std::span<const std::uint8_t> View(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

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
