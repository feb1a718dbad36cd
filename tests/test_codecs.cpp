// The picture files of the imaging library: the BMP reader, the JPEG reader with its Exif
// orientation and colour space and its reduced decodes, what each makes of a damaged file, and
// the JPEG writer's output and the blocks it takes for it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "imaging/bitmap.h"
#include "imaging/bmp.h"
#include "imaging/jpeg.h"
#include "support/colours.h"
#include "support/pictures.h"

namespace {

using namespace testpictures;

// How many blocks of bytes this thread has allocated (common::ByteBlock, through new[] that does
// not throw) while a BlocksCounted lives on it.
thread_local int gBlocksAllocated = -1;  // -1: not counted

class BlocksCounted {
 public:
  BlocksCounted() { gBlocksAllocated = 0; }
  ~BlocksCounted() { gBlocksAllocated = -1; }
  BlocksCounted(const BlocksCounted&) = delete;
  BlocksCounted& operator=(const BlocksCounted&) = delete;
  int Count() const { return gBlocksAllocated; }
};

}  // namespace

// New[] without throwing, as common::ByteBlock allocates: as usual, and counted on a thread that
// counts.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (gBlocksAllocated >= 0) ++gBlocksAllocated;
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

std::span<const std::uint8_t> View(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

Image ToImage(const imaging::Bitmap& picture) {
  if (!picture.IsPresent()) return {};
  Image image(picture.Width(), picture.Height());
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* bgr = picture.Row(y) + 3 * x;
      image.At(x, y)[0] = bgr[2];
      image.At(x, y)[1] = bgr[1];
      image.At(x, y)[2] = bgr[0];
    }
  }
  return image;
}

Image ToImage(const common::Result<imaging::Bitmap>& picture) {
  return picture ? ToImage(*picture) : Image{};
}

Image ToImage(const common::Result<imaging::JpegPicture>& picture) {
  return picture ? ToImage(picture->pixels) : Image{};
}

// ---- BMP reading -------------------------------------------------------------------------

class BmpReading : public testing::TestWithParam<BmpKind> {};

// 13 x 7 makes every row need padding at every depth.
TEST_P(BmpReading, GivesThePixelsUprightInEitherRowOrder) {
  const BmpFixture fixture = MakeBmp(GetParam().bits, 13, 7, GetParam().topDown);
  EXPECT_EQ(ToImage(imaging::DecodeBmp(View(fixture.file), imaging::BmpKinds::Any)),
            fixture.picture);
}

// Rows are padded to whole 32-bit words, but a file may end right after the last row's pixels:
// it reads as if padded, while a file one byte shorter is cut short. The file lies against a page
// the process may not touch, so a row read past its end stops the test.
TEST_P(BmpReading, TheLastRowNeedsNoPadding) {
  const BmpFixture fixture = MakeBmp(GetParam().bits, 13, 7, GetParam().topDown);
  const std::size_t rowBytes = (static_cast<std::size_t>(GetParam().bits) * 13 + 7) / 8;
  const std::size_t padding = (rowBytes + 3) / 4 * 4 - rowBytes;
  Bytes file(fixture.file.begin(), fixture.file.end() - static_cast<std::ptrdiff_t>(padding));
  {
    const GuardedBytes unpadded(file);
    const auto decoded = imaging::DecodeBmp(unpadded.View(), imaging::BmpKinds::Any);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Describe();
    EXPECT_EQ(ToImage(decoded), fixture.picture);
  }
  file.pop_back();
  const GuardedBytes cut(file);
  const auto decoded = imaging::DecodeBmp(cut.View(), imaging::BmpKinds::Any);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().Kind(), common::Failure::DamagedBmp) << decoded.error().Describe();
}

INSTANTIATE_TEST_SUITE_P(Depths, BmpReading, testing::ValuesIn(kBmpKinds), CaseName());

// The same pictures under the longer headers and under the 12-byte OS/2 core header.
TEST(BmpHeaders, LongerAndCoreHeadersReadAlike) {
  const BmpFixture eight = MakeBmp(8, 9, 5, false);
  Bytes v5 = eight.file;  // a 124-byte header: 84 more bytes before the colour table
  v5.insert(v5.begin() + 54, 84, 0);
  Put32(v5, 14, 124);
  Put32(v5, bmpfield::kPixelOffset, 54 + 84 + 4 * 256);
  EXPECT_EQ(ToImage(imaging::DecodeBmp(View(v5), imaging::BmpKinds::Any)), eight.picture);

  Bytes core = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 9, 0, 5, 0, 1, 0, 8, 0};
  for (int i = 0; i < 256; ++i)
    core.insert(core.end(), &eight.file[54 + 4 * i], &eight.file[57 + 4 * i]);
  Put32(core, bmpfield::kPixelOffset, static_cast<std::uint32_t>(core.size()));
  core.insert(core.end(), eight.file.begin() + 54 + 4 * 256, eight.file.end());
  EXPECT_EQ(ToImage(imaging::DecodeBmp(View(core), imaging::BmpKinds::Any)), eight.picture);

  // 32 bits with bit fields that spell plain blue, green, red bytes read as without them.
  const BmpFixture wide = MakeBmp(32, 9, 5, true);
  Bytes fields = wide.file;
  const Bytes masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
  fields.insert(fields.begin() + 54, masks.begin(), masks.end());
  Put32(fields, bmpfield::kCompression, 3);
  Put32(fields, bmpfield::kPixelOffset, 54 + 12);
  EXPECT_EQ(ToImage(imaging::DecodeBmp(View(fields), imaging::BmpKinds::Any)), wide.picture);
}

struct BmpDamage {
  const char* name;
  int bits;
  common::Failure refusal;
  std::function<void(Bytes&)> damage;
};
void PrintTo(const BmpDamage& c, std::ostream* out) { *out << c.name; }

class DamagedBmp : public testing::TestWithParam<BmpDamage> {};

TEST_P(DamagedBmp, IsRefused) {
  Bytes file = MakeBmp(GetParam().bits, 13, 7, false).file;
  GetParam().damage(file);
  const auto decoded = imaging::DecodeBmp(View(file), imaging::BmpKinds::Any);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().Kind(), GetParam().refusal) << decoded.error().Describe();
}

// A colour table of `count` entries, more than `bits` can index, with room made for it before
// the pixels: nothing but its length is wrong.
void LengthenColourTable(Bytes& f, unsigned bits, std::uint32_t count) {
  const std::uint32_t usual = 1u << bits;
  f.insert(f.begin() + 54 + 4 * usual, 4 * (count - usual), 0x40);
  Put32(f, bmpfield::kPixelOffset, 54 + 4 * count);
  Put32(f, bmpfield::kColourCount, count);
}

// A colour table of `count` entries and pixels all of colour 0 but the first stored, of colour
// `count`: the one index past the table is the table's size.
void IndexOneEntryPastTheTable(Bytes& f, unsigned bits, std::uint32_t count) {
  const std::size_t pixels = 54 + 4 * (std::size_t{1} << bits);
  Put32(f, bmpfield::kColourCount, count);
  std::fill(f.begin() + static_cast<std::ptrdiff_t>(pixels), f.end(), 0);
  f[pixels] = static_cast<std::uint8_t>(count << (8 - bits));
}

constexpr common::Failure kBmpDamaged = common::Failure::DamagedBmp;
constexpr common::Failure kBmpUnread = common::Failure::UnreadBmpKind;
constexpr common::Failure kBmpTooBig = common::Failure::TooManyPixels;
const BmpDamage kBmpDamages[] = {
    {"TwentyBytesClaimingHugeSides", 24, kBmpDamaged,
     [](Bytes& f) {
       Put32(f, bmpfield::kWidth, 100000);
       Put32(f, bmpfield::kHeight, 100000);
       f.resize(20);
     }},
    {"HeadersClaimingHugeSides", 24, kBmpTooBig,
     [](Bytes& f) {
       Put32(f, bmpfield::kWidth, 100000);
       Put32(f, bmpfield::kHeight, 100000);
     }},
    {"JustPastThePixelBound", 1, kBmpTooBig,
     [](Bytes& f) {
       Put32(f, bmpfield::kWidth, 16385);
       Put32(f, bmpfield::kHeight, 16384);
     }},
    {"PixelDataCutShort", 24, kBmpDamaged, [](Bytes& f) { f.resize(f.size() - 10); }},
    {"ColourCountAboveTheDepth", 4, kBmpDamaged, [](Bytes& f) { LengthenColourTable(f, 4, 17); }},
    // One entry more than a byte can index, which a table of 256 must not take in.
    {"ColourCountAboveEightBits", 8, kBmpDamaged, [](Bytes& f) { LengthenColourTable(f, 8, 257); }},
    {"PaletteIndexPastTheTable", 8, kBmpDamaged,
     [](Bytes& f) { Put32(f, bmpfield::kColourCount, 2); }},
    {"PaletteIndexEqualToTheTableSize1Bit", 1, kBmpDamaged,
     [](Bytes& f) { IndexOneEntryPastTheTable(f, 1, 1); }},
    {"PaletteIndexEqualToTheTableSize4Bits", 4, kBmpDamaged,
     [](Bytes& f) { IndexOneEntryPastTheTable(f, 4, 9); }},
    {"PaletteIndexEqualToTheTableSize8Bits", 8, kBmpDamaged,
     [](Bytes& f) { IndexOneEntryPastTheTable(f, 8, 200); }},
    {"ZeroWidth", 24, kBmpDamaged, [](Bytes& f) { Put32(f, bmpfield::kWidth, 0); }},
    {"NegativeWidth", 24, kBmpDamaged,
     [](Bytes& f) { Put32(f, bmpfield::kWidth, static_cast<std::uint32_t>(-13)); }},
    {"ZeroHeight", 24, kBmpDamaged, [](Bytes& f) { Put32(f, bmpfield::kHeight, 0); }},
    {"SmallestHeight", 24, kBmpDamaged, [](Bytes& f) { Put32(f, bmpfield::kHeight, 0x80000000u); }},
    {"TwoPlanes", 24, kBmpDamaged, [](Bytes& f) { Put16(f, bmpfield::kPlanes, 2); }},
    {"SixteenBits", 24, kBmpUnread, [](Bytes& f) { Put16(f, bmpfield::kBits, 16); }},
    {"RunLength8", 8, kBmpUnread, [](Bytes& f) { Put32(f, bmpfield::kCompression, 1); }},
    {"RunLength4", 4, kBmpUnread, [](Bytes& f) { Put32(f, bmpfield::kCompression, 2); }},
    {"EmbeddedPng", 24, kBmpUnread, [](Bytes& f) { Put32(f, bmpfield::kCompression, 5); }},
    {"BitFieldsOnTwentyFourBits", 24, kBmpUnread,
     [](Bytes& f) { Put32(f, bmpfield::kCompression, 3); }},
    {"PixelOffsetPastTheEnd", 24, kBmpDamaged,
     [](Bytes& f) { Put32(f, bmpfield::kPixelOffset, static_cast<std::uint32_t>(f.size() + 1)); }},
    {"PixelOffsetInsideTheColourTable", 8, kBmpDamaged,
     [](Bytes& f) { Put32(f, bmpfield::kPixelOffset, 54); }},
    // After a 40-byte header each colour takes four bytes, the last of them padding: pixels
    // cannot start on that byte of the last colour.
    {"PixelOffsetOnTheColourTablesLastByte", 8, kBmpDamaged,
     [](Bytes& f) { Put32(f, bmpfield::kPixelOffset, 54 + 4 * 256 - 1); }},
    // After a 40-byte header the three bit fields take the next 12 bytes: pixels cannot start
    // at 54.
    {"PixelOffsetOnTheBitFields", 32, kBmpDamaged,
     [](Bytes& f) {
       const Bytes masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
       f.insert(f.begin() + 54, masks.begin(), masks.end());
       Put32(f, bmpfield::kCompression, 3);
     }},
    {"UnknownHeaderSize", 24, kBmpUnread, [](Bytes& f) { Put32(f, 14, 64); }},
};
INSTANTIATE_TEST_SUITE_P(Headers, DamagedBmp, testing::ValuesIn(kBmpDamages), CaseName());

// ---- JPEG reading ------------------------------------------------------------------------

TEST(JpegReading, GreyscaleGivesThreeEqualChannels) {
  std::vector<std::uint8_t> grey(40 * 24);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i % 40 * 6);
  const Image image = ToImage(imaging::DecodeJpeg(View(MakeGreyJpeg(40, 24, grey)), {}));
  ASSERT_EQ(image.width, 40);
  ASSERT_EQ(image.height, 24);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 40; ++x) {
      const std::uint8_t* p = image.At(x, y);
      ASSERT_EQ(p[0], p[1]);
      ASSERT_EQ(p[1], p[2]);
      EXPECT_NEAR(p[0], grey[static_cast<std::size_t>(y * 40 + x)], 4);
    }
  }
}

// libjpeg marks CMYK files with an Adobe segment, whose inks are stored inverted: a channel is
// then ink x black / 255 of the stored values.
TEST(JpegReading, AdobeCmykBecomesRgb) {
  constexpr int kWidth = 32, kHeight = 16;
  std::vector<std::uint8_t> inks;
  std::vector<double> expected;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int c = 255 - 4 * x, m = 100 + 8 * y, ye = 60 + 5 * x, k = 255 - 6 * y;
      inks.insert(inks.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(m),
                               static_cast<std::uint8_t>(ye), static_cast<std::uint8_t>(k)});
      expected.insert(expected.end(), {c * k / 255.0, m * k / 255.0, ye * k / 255.0});
    }
  }
  const Image image = ToImage(imaging::DecodeJpeg(View(MakeCmykJpeg(kWidth, kHeight, inks)), {}));
  EXPECT_LT(MaxAbsoluteError(image, expected), 6);
}

class ExifOrientation : public testing::TestWithParam<int> {};

// Six solid 8 x 8 blocks survive JPEG nearly unchanged, so the layout is plain to check. The
// stored picture is made from the upright one by the turns each orientation names.
TEST_P(ExifOrientation, PictureComesOutUpright) {
  Image upright(24, 16);
  const std::uint8_t colours[6][3] = {{250, 10, 10},  {10, 250, 10},  {10, 10, 250},
                                      {250, 250, 10}, {10, 250, 250}, {250, 10, 250}};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) std::copy_n(colours[y / 8 * 3 + x / 8], 3, upright.At(x, y));
  const int orientation = GetParam();
  Image stored;
  switch (orientation) {
    case 1: stored = upright; break;
    case 2: stored = MirrorAcross(upright); break;
    case 3: stored = MirrorAcross(MirrorDown(upright)); break;
    case 4: stored = MirrorDown(upright); break;
    case 5: stored = Transpose(upright); break;
    case 6: stored = MirrorDown(Transpose(upright)); break;  // turned a quarter to the left
    case 7: stored = MirrorAcross(MirrorDown(Transpose(upright))); break;
    default: stored = MirrorAcross(Transpose(upright)); break;  // a quarter to the right
  }
  const Bytes file =
      MakeJpeg(stored, {100, true, ExifOrientationBlock(orientation, orientation % 2 == 0)});
  EXPECT_EQ(imaging::ExifOrientation(View(file)), orientation);
  EXPECT_LT(MaxAbsoluteError(ToImage(imaging::DecodeJpeg(View(file), {})), AsDoubles(upright)), 8);
}
INSTANTIATE_TEST_SUITE_P(AllEight, ExifOrientation, testing::Range(1, 9));

// A file that ends in an Exif segment whose first directory holds Orientation 6 and, as its last
// entry, a pointer to the Exif directory; the file lies against a page the process may not touch.
// A segment claiming more bytes than the file has is passed over, and an entry that its segment
// does not hold whole is not read.
TEST(ExifReading, GoesNoFurtherThanTheFile) {
  const Bytes tiff = {'I', 'I', 42, 0, 8, 0,    0,    0, 2, 0, 0x12, 0x01, 3, 0,    1, 0, 0,
                      0,   6,   0,  0, 0, 0x69, 0x87, 4, 0, 1, 0,    0,    0, 0x26, 0, 0, 0};
  const auto endingInExif = [&tiff](std::size_t held, std::size_t claimed) {
    const std::size_t length = 2 + 6 + claimed;
    Bytes file = {0xFF,
                  0xD8,
                  0xFF,
                  0xE1,
                  static_cast<std::uint8_t>(length >> 8),
                  static_cast<std::uint8_t>(length),
                  'E',
                  'x',
                  'i',
                  'f',
                  0,
                  0};
    file.insert(file.end(), tiff.begin(), tiff.begin() + static_cast<std::ptrdiff_t>(held));
    return file;
  };
  const struct {
    const char* name;
    Bytes file;
    int orientation;
  } cases[] = {
      {"whole", endingInExif(tiff.size(), tiff.size()), 6},
      {"segment two bytes longer than the file", endingInExif(tiff.size() - 2, tiff.size()), 1},
      {"last entry two bytes longer than the segment",
       endingInExif(tiff.size() - 2, tiff.size() - 2), 6},
  };
  for (const auto& c : cases) {
    const GuardedBytes guarded(c.file);
    EXPECT_EQ(imaging::ExifOrientation(guarded.View()), c.orientation) << c.name;
  }
}

// What libjpeg passes over on its way through the headers hides no segment after it: the Exif
// block that follows still turns the picture.
TEST(ExifReading, LooksPastWhatLibjpegPassesOver) {
  const Bytes file = MakeJpeg(Gradient(16, 8), {.app1 = ExifOrientationBlock(6, false)});
  const struct {
    const char* name;
    Bytes before;  // put right after the start marker
  } cases[] = {
      {"stray bytes", {0x12, 0x34, 0x56}},
      {"a stuffed zero", {0xFF, 0x00}},
      {"a TEM marker", {0xFF, 0x01}},
      {"a restart marker", {0xFF, 0xD3}},
      {"a segment whose length is too short to be one", {0xFF, 0xE3, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    Bytes odd = file;
    odd.insert(odd.begin() + 2, c.before.begin(), c.before.end());
    EXPECT_EQ(imaging::ExifOrientation(View(odd)), 6) << c.name;
    const auto decoded = imaging::DecodeJpeg(View(odd), {});
    ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error().Describe();
    EXPECT_EQ(decoded->pixels.Width(), 8) << c.name;
  }
}

// Exif data says Adobe RGB the cameras' way: ColorSpace "uncalibrated" (0xFFFF) and the
// interoperability index "R03". A picture that says so is converted to sRGB; one whose colour
// space is sRGB, or whose index is sRGB's "R98", keeps its samples, whatever the other says.
TEST(ExifReading, TakesAdobeRgbOnlyFromUncalibratedWithItsIndex) {
  // ExifAdobeRgbBlock(false) holds ColorSpace's value at 42, little-endian, and the index's text
  // at 72.
  const auto changed = [](std::size_t at, Bytes bytes) {
    Bytes block = ExifAdobeRgbBlock(false);
    std::copy(bytes.begin(), bytes.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    return block;
  };
  const struct {
    const char* name;
    Bytes exif;
    bool converted;
  } cases[] = {
      {"uncalibrated with R03, little-endian", ExifAdobeRgbBlock(false), true},
      {"uncalibrated with R03, big-endian", ExifAdobeRgbBlock(true), true},
      {"sRGB with R03", changed(42, {1, 0}), false},
      {"uncalibrated with R98", changed(72, {'R', '9', '8'}), false},
  };
  for (const auto& c : cases) {
    const Bytes file = MakeJpeg(Gradient(16, 16), {.app1 = c.exif});
    const auto decoded = imaging::DecodeJpeg(View(file), {}, imaging::JpegColours::Srgb);
    ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error().Describe();
    EXPECT_EQ(static_cast<bool>(decoded->toSrgb), c.converted) << c.name;
  }
}

// A profile split over APP2 segments is joined only from pieces 1 to their count, each there
// once, in whatever order they are stored; any other set of pieces is taken for no profile at
// all, never joined from those that happen to fit.
TEST(JpegReading, JoinsAProfileOnlyFromEachOfItsPiecesOnce) {
  const Bytes p3 = DisplayP3Profile();
  const std::vector<Bytes> pieces = IccPieces(p3, (p3.size() + 2) / 3);
  ASSERT_EQ(pieces.size(), 3u);
  // The body of an APP2 piece: its name, sequence number and count, then the profile's bytes.
  const Bytes lastBytes(pieces[2].begin() + 14, pieces[2].end());
  const struct {
    const char* name;
    std::vector<Bytes> segments;
    bool joined;
  } cases[] = {
      {"in order", {pieces[0], pieces[1], pieces[2]}, true},
      {"last first", {pieces[2], pieces[1], pieces[0]}, true},
      {"the last piece twice", {pieces[0], pieces[1], pieces[2], pieces[2]}, false},
      {"a fourth piece of three",
       {pieces[0], pieces[1], pieces[2], IccPiece(4, 3, lastBytes)},
       false},
      {"the second missing", {pieces[0], pieces[2]}, false},
  };
  const Bytes plain = MakeJpeg(Gradient(16, 16));
  for (const auto& c : cases) {
    Bytes file(plain.begin(), plain.begin() + 2);  // the start marker
    for (const Bytes& body : c.segments) {
      const std::size_t length = body.size() + 2;
      file.insert(file.end(), {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length)});
      file.insert(file.end(), body.begin(), body.end());
    }
    file.insert(file.end(), plain.begin() + 2, plain.end());
    const auto decoded = imaging::DecodeJpeg(View(file), {}, imaging::JpegColours::Srgb);
    ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error().Describe();
    EXPECT_EQ(static_cast<bool>(decoded->toSrgb), c.joined) << c.name;
  }
}

// A progressive file of a few hundred scans reads; one of more than a thousand is refused
// rather than read scan after scan.
TEST(JpegReading, ScanCountIsBounded) {
  const Image image = Noise(16, 16, 9);
  const Bytes usual = MakeJpeg(image, {90, false, {}, 0});
  const Bytes endless = MakeJpeg(image, {90, false, {}, 5});
  const auto scans = [](const Bytes& f) {
    int count = 0;
    for (std::size_t i = 0; i + 1 < f.size(); ++i) count += f[i] == 0xFF && f[i + 1] == 0xDA;
    return count;
  };
  EXPECT_EQ(scans(usual), 1 + 3 * 63);
  EXPECT_EQ(scans(endless), 1 + 3 * 63 * 6);
  EXPECT_LT(
      MaxAbsoluteError(ToImage(imaging::DecodeJpeg(View(usual), {})), AsDoubles(DecodeJpeg(usual))),
      0.5);
  const auto refused = imaging::DecodeJpeg(View(endless), {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Describe(), "damaged JPEG: too many scans");
  EXPECT_TRUE(DecodeJpeg(endless).width == 16) << "libjpeg itself reads it";
}

// A progressive picture of 16 million pixels with libjpeg's own scan script passes over its
// blocks about five times, more than small pictures may ever take: its scans are not refused, and
// the whole picture comes out, an eighth of its size, each pixel the average of a block of the
// gradient, which lies on the gradient of that size within JPEG's loss and rounding. Missing or
// misplaced rows, or channels out of order, miss it by far more.
TEST(HostileLimits, LargeProgressivePictureReads) {
  const Bytes file = MakeJpeg(Gradient(4096, 4096), {.quality = 75, .progressive = true});
  const auto picture = imaging::DecodeJpeg({file.data(), file.size()}, imaging::DrawnSize{64, 64});
  ASSERT_TRUE(picture) << picture.error().Describe();
  const imaging::Bitmap& pixels = picture->pixels;
  ASSERT_EQ(pixels.Width(), 512);
  ASSERT_EQ(pixels.Height(), 512);
  const Image expected = Gradient(512, 512);
  int most = 0;
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 512; ++x) {
      const std::uint8_t* bgr = pixels.Row(y) + 3 * x;
      for (int c = 0; c < 3; ++c)
        most = std::max(most, std::abs(bgr[2 - c] - expected.At(x, y)[c]));
    }
  }
  EXPECT_LE(most, 6) << "the largest difference of a sample";
}

struct JpegDamage {
  const char* name;
  std::optional<common::Failure> refusal;  // none: the picture loads
  std::function<void(Bytes&)> damage;
};
constexpr std::optional<common::Failure> kLoads;
constexpr common::Failure kDamaged = common::Failure::DamagedJpeg;
void PrintTo(const JpegDamage& c, std::ostream* out) { *out << c.name; }

class DamagedJpeg : public testing::TestWithParam<JpegDamage> {};

// A failure keeps libjpeg's reason, or the program's own, for whoever looks into it.
TEST_P(DamagedJpeg, FailsUnlessTheDamageIsHarmless) {
  Bytes file = MakeJpeg(Noise(128, 128, 7), {90, false, {}});
  GetParam().damage(file);
  const bool loads = !GetParam().refusal;
  const auto full = imaging::DecodeJpeg(View(file), {});
  ASSERT_EQ(full.has_value(), loads) << (full ? "" : full.error().Describe());
  if (!full) {
    EXPECT_EQ(full.error().Kind(), *GetParam().refusal);
    EXPECT_FALSE(full.error().Detail().empty());
  }
  EXPECT_EQ(imaging::DecodeJpeg(View(file), {8, 8}).has_value(), loads);
}

const JpegDamage kJpegDamages[] = {
    {"Intact", kLoads, [](Bytes&) {}},
    {"StrayBytesBeforeAMarker", kLoads,
     [](Bytes& f) {
       const std::size_t afterApp0 = 2 + 4 + JpegSegments(f)[1].body.size();
       f.insert(f.begin() + static_cast<std::ptrdiff_t>(afterApp0), {0x12, 0x34, 0x56});
     }},
    {"CutShortInTheScan", kDamaged,
     [](Bytes& f) { f.resize(ScanStart(f) + (f.size() - ScanStart(f)) / 2); }},
    {"EndOfImageMissing", kDamaged, [](Bytes& f) { f.resize(f.size() - 2); }},
    {"MarkerInsideTheScan", kDamaged,
     [](Bytes& f) {
       const std::size_t middle = ScanStart(f) + (f.size() - ScanStart(f)) / 2;
       std::size_t at = middle;
       while (f[at - 1] == 0xFF) ++at;
       f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, 0xD3});
     }},
    // A run of one bits is no Huffman code. libjpeg checks codes one by one only near the end
    // of the data, and elsewhere reads on out of step; both places must fail.
    {"BadHuffmanCodeNearTheEnd", kDamaged, [](Bytes& f) { PutOneBits(f, f.size() - 200); }},
    {"BadHuffmanCodeEarly", kDamaged, [](Bytes& f) { PutOneBits(f, ScanStart(f) + 40); }},
    {"PaddingBeforeTheEndMarker", kLoads,
     [](Bytes& f) {
       f.insert(f.end() - 2, {0x00, 0x00});
     }},
    {"FrameClaimingHugeSides", common::Failure::TooManyPixels,
     [](Bytes& f) {
       const std::size_t frame = FrameBody(f);
       f[frame + 1] = 0xFD;  // height 65000
       f[frame + 2] = 0xE8;
       f[frame + 3] = 0xFD;  // width 65000
       f[frame + 4] = 0xE8;
     }},
    {"TwelveBitSamples", kDamaged, [](Bytes& f) { f[FrameBody(f)] = 12; }},
    {"OnlyTheFirstBytes", kDamaged, [](Bytes& f) { f.resize(2); }},
    {"GarbageAfterTheFirstBytes", kDamaged,
     [](Bytes& f) { std::fill(f.begin() + 2, f.end(), 0x5A); }},
};
INSTANTIATE_TEST_SUITE_P(Data, DamagedJpeg, testing::ValuesIn(kJpegDamages), CaseName());

struct ScaleCase {
  const char* name;
  int orientation;
  imaging::DrawnSize drawn;
  Size decoded;
};
void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.name; }

class ReducedDecoding : public testing::TestWithParam<ScaleCase> {};

// From an 800 x 600 picture: the smallest of 1/8, 1/4, 1/2 that stays at least twice the drawn
// size each way, or the full size.
TEST_P(ReducedDecoding, StaysAtLeastTwiceTheDrawnSize) {
  const ScaleCase& c = GetParam();
  const Bytes file =
      MakeJpeg(Gradient(800, 600), {75, false, ExifOrientationBlock(c.orientation, false)});
  const Image picture = ToImage(imaging::DecodeJpeg(View(file), c.drawn));
  EXPECT_EQ((Size{picture.width, picture.height}), c.decoded);
}

const ScaleCase kScaleCases[] = {
    {"UnknownSize", 1, {0, 0}, {800, 600}},
    {"OneSideUnknown", 1, {50, 0}, {800, 600}},
    {"NearlyFullSize", 1, {640, 480}, {800, 600}},
    {"JustTooWideForAHalf", 1, {201, 10}, {800, 600}},
    {"Half", 1, {200, 10}, {400, 300}},
    {"Quarter", 1, {100, 75}, {200, 150}},
    {"Eighth", 1, {50, 30}, {100, 75}},
    // Stored 800 x 600, shown 600 x 800: each side of the drawn size bounds the reduction of the
    // stored side it stands on. Drawn tall and narrow, the drawn height alone allows no more
    // than a half.
    {"TurnedPictureWeighsTheSidesTurned", 6, {50, 90}, {150, 200}},
    {"TurnedPictureDrawnTallAndNarrow", 6, {10, 150}, {300, 400}},
};
INSTANTIATE_TEST_SUITE_P(Sizes, ReducedDecoding, testing::ValuesIn(kScaleCases), CaseName());

struct HalfScaleCase {
  const char* name;
  int blockWidth;   // pixels; 0 when the colour does not change across
  int blockHeight;  // pixels; 0 when it does not change down
};
void PrintTo(const HalfScaleCase& c, std::ostream* out) { *out << c.name; }

class HalfScaleColour : public testing::TestWithParam<HalfScaleCase> {};

// Two saturated colours of about the same luma in blocks four pixels (two colour samples of a
// 4:2:0 file) wide, tall or both. The full-size decode interpolates the colour planes, pulling
// each two-by-two block of pixels towards the colour of its neighbours. Decoded at a half and
// averaged down to exactly half that size, the picture must match the full decode averaged down
// to the same size. Its 30 rows at a half end in a band of rows that is not full.
TEST_P(HalfScaleColour, AveragesLikeTheFullDecode) {
  const HalfScaleCase& c = GetParam();
  constexpr int kWidth = 96, kHeight = 60;
  constexpr std::uint8_t kColours[2][3] = {{230, 40, 200}, {40, 200, 60}};
  Image blocks(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int across = c.blockWidth > 0 ? x / c.blockWidth : 0;
      const int down = c.blockHeight > 0 ? y / c.blockHeight : 0;
      std::copy_n(kColours[(across + down) % 2], 3, blocks.At(x, y));
    }
  }
  const Bytes file = MakeJpeg(blocks, {100});
  const imaging::DrawnSize drawn{kWidth / 4, kHeight / 4};
  const Image half = ToImage(imaging::DecodeJpeg(View(file), drawn));
  ASSERT_EQ((Size{half.width, half.height}), (Size{kWidth / 2, kHeight / 2}));
  const std::vector<double> averaged = ReferenceStretch(half, drawn.width, drawn.height);
  const std::vector<double> expected =
      ReferenceStretch(DecodeJpeg(file), drawn.width, drawn.height);
  double most = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    most = std::max(most, std::abs(averaged[i] - expected[i]));
  }
  EXPECT_LT(most, 2.0);
}

const HalfScaleCase kHalfScaleCases[] = {
    {"Checkerboard", 4, 4},
    {"ColumnsAlternating", 4, 0},
    {"RowsAlternating", 0, 4},
};
INSTANTIATE_TEST_SUITE_P(Patterns, HalfScaleColour, testing::ValuesIn(kHalfScaleCases), CaseName());

// ---- JPEG writing ------------------------------------------------------------------------

// Code counts per length of the four standard Huffman tables of Annex K.3.
const Bytes kStandardHuffmanCounts[4] = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                         {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                         {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
                                         {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};

// The output's settings give a baseline file with luma at full size and both colour planes
// halved each way (4:2:0), libjpeg's tables for quality 75, and Huffman codes made for the
// picture rather than the standard ones: the very file libjpeg writes with those settings.
TEST(JpegWriting, WritesBaseline420WithQuality75TablesAndOptimisedCodes) {
  const Image noise = Noise(37, 23, 12);
  Bytes bgr = noise.rgb;
  for (std::size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  const imaging::PixelRows rows{noise.width, noise.height, bgr.data(), 3 * noise.width};
  const auto encoded = imaging::EncodeJpeg(rows, {.quality = 75, .optimiseHuffman = true});
  ASSERT_TRUE(encoded.has_value()) << encoded.error().Describe();
  const Bytes file(encoded->bytes.get(), encoded->bytes.get() + encoded->size);

  int huffmanTables = 0;
  for (const Segment& segment : JpegSegments(file)) {
    const Bytes& b = segment.body;
    if (segment.marker == 0xC0) {
      // Precision, height, width, then each component's number, sampling factors and table.
      EXPECT_EQ(b, (Bytes{8, 0, 23, 0, 37, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
    }
    if (segment.marker != 0xC4) continue;
    for (std::size_t at = 0; at + 17 <= b.size(); ++huffmanTables) {
      const Bytes counts(b.begin() + static_cast<std::ptrdiff_t>(at + 1),
                         b.begin() + static_cast<std::ptrdiff_t>(at + 17));
      for (const Bytes& standard : kStandardHuffmanCounts) EXPECT_NE(counts, standard);
      int values = 0;
      for (const std::uint8_t n : counts) values += n;
      at += 17 + static_cast<std::size_t>(values);
    }
  }
  EXPECT_EQ(huffmanTables, 4);
  EXPECT_EQ(JpegQuantTables(file), (std::vector<std::pair<int, std::vector<int>>>{
                                       {0, LuminanceTable75()}, {1, ChrominanceTable75()}}));
  EXPECT_EQ(file, MakeJpeg(noise, {.quality = 75, .optimised = true}));
}

// The encoder writes into a block that doubles when full: an output beyond the block first taken
// costs a few more blocks, each copied once into the next, never one for every few kilobytes.
// Noise at quality 100 takes nearly three times the block sized for a photograph of as many
// pixels; doubling from at least 64 KiB reaches its size within log2(size / 64 KiB) + 1 blocks.
TEST(JpegWriting, TheOutputBlockDoublesWhenFull) {
  const Image noise = Noise(1024, 1024, 11);
  const imaging::PixelRows rows{noise.width, noise.height, noise.rgb.data(), 3 * noise.width};
  const BlocksCounted blocks;
  const auto file = imaging::EncodeJpeg(rows, {.quality = 100});
  ASSERT_TRUE(file.has_value()) << file.error().Describe();
  EXPECT_GE(blocks.Count(), 2) << "the first block is outgrown";
  EXPECT_LE(blocks.Count(), 1 + std::ceil(std::log2(static_cast<double>(file->size) / 65536)))
      << file->size << " bytes";
}

}  // namespace
