// The road of one picture through the imaging library, without a window: the picture drawn on a
// raster where a panel would hold it, or stretched into pixels of its own; the raster's image as
// a BMP file read back; and both roads ending in the same JPEG file.
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/conversion.h"
#include "imaging/raster.h"
#include "imaging/run_scope.h"
#include "support/colours.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace {

using namespace testpictures;

constexpr imaging::JpegSettings kSettings{
    .greyscale = false, .quality = 75, .optimiseHuffman = true, .smoothing = 0};

struct RoadCase {
  const char* name;
  std::function<Bytes()> file;
  imaging::DrawnSize size;
};
void PrintTo(const RoadCase& c, std::ostream* out) { *out << c.name; }

const RoadCase kRoadCases[] = {
    {"JpegReducedFromAQuarter", [] { return MakeJpeg(CheckeredGradient(640, 480)); }, {150, 100}},
    {"JpegReducedByThreeAcross", [] { return MakeJpeg(Noise(600, 300, 2)); }, {200, 299}},
    {"JpegEnlarged", [] { return MakeJpeg(Noise(64, 48, 3)); }, {100, 70}},
    {"JpegTurnedByExif",
     [] {
       return MakeJpeg(Gradient(48, 64), {90, false, ExifOrientationBlock(6, false)});
     },
     {40, 30}},
    {"JpegWithAProfile",
     [] { return MakeJpeg(Noise(64, 48, 6), {.icc = DisplayP3Profile()}); },
     {50, 31}},
    {"Bmp", [] { return MakeBmp24(Noise(301, 203, 5)); }, {97, 61}},
};

class Road : public testing::TestWithParam<RoadCase> {
 protected:
  void SetUp() override { WriteFile(Source(), GetParam().file()); }
  std::string Source() const { return dir / "source"; }

  // The picture, as read ahead (stretched to the size already) or read in turn.
  imaging::HeldPicture Held(bool ahead) const {
    common::Result<imaging::HeldPicture> held =
        imaging::ReadPictureForDrawing(Source(), GetParam().size, nullptr);
    EXPECT_TRUE(held);
    if (!held) return {};
    if (ahead) held->stretched = imaging::StretchAhead(held->decoded, GetParam().size);
    EXPECT_EQ(held->stretched.width != 0, ahead);
    return std::move(*held);
  }

  testsupport::TempDir dir;
};

// Raster rows from the top, without their padding.
Bytes RasterPixels(const imaging::Raster& raster) {
  Bytes pixels;
  for (int y = 0; y < raster.Height(); ++y) {
    pixels.insert(pixels.end(), raster.Row(y), raster.Row(y) + 3 * raster.Width());
  }
  return pixels;
}

// A rectangle drawn where it lies partly or wholly off the raster gives the raster the bytes it
// would get from the picture stretched whole and cut, held ahead or not; one wholly off draws
// nothing.
TEST_P(Road, APictureDrawnAnywhereOnARasterIsThePartOfItsWholeStretch) {
  const imaging::DrawnSize size = GetParam().size;
  common::Result<imaging::StretchedAhead> whole = imaging::StretchHeld(Held(false), size);
  ASSERT_TRUE(whole);
  const imaging::Rgb background{1, 2, 3};
  const int places[][2] = {{0, 0},           {-7, 5},
                           {9, -4},          {size.width - 3, size.height - 2},
                           {-size.width, 0}, {0, size.height + 1}};
  for (const bool ahead : {false, true}) {
    const imaging::HeldPicture held = Held(ahead);
    for (const auto& [left, top] : places) {
      SCOPED_TRACE(testing::Message() << "ahead " << ahead << " at " << left << "," << top);
      imaging::Raster raster(size.width + 2, size.height + 1, background);
      imaging::Raster expected(size.width + 2, size.height + 1, background);
      bool any = false;
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
          if (left + x < 0 || left + x >= expected.Width() || top + y < 0 ||
              top + y >= expected.Height())
            continue;
          std::memcpy(expected.Row(top + y) + 3 * (left + x), whole->Rows().Row(y) + 3 * x, 3);
          any = true;
        }
      }
      const common::Result<bool> drawn =
          imaging::DrawOnRaster(held, raster, left, top, size.width, size.height);
      ASSERT_TRUE(drawn);
      EXPECT_EQ(*drawn, any);
      EXPECT_EQ(RasterPixels(raster), RasterPixels(expected));
    }
  }
}

// Pixels held ahead at another size are never taken for the size asked, however close it is:
// the picture is stretched anew, drawn or whole.
TEST_P(Road, PixelsHeldAheadAtAnotherSizeAreNotTaken) {
  const imaging::DrawnSize size = GetParam().size;
  for (const imaging::DrawnSize other :
       {imaging::DrawnSize{size.width + 3, size.height}, {size.width, size.height + 3}}) {
    SCOPED_TRACE(testing::Message() << other.width << " x " << other.height);
    common::Result<imaging::StretchedAhead> expected = imaging::StretchHeld(Held(false), other);
    ASSERT_TRUE(expected);
    imaging::HeldPicture held = Held(true);
    imaging::Raster raster(other.width, other.height, {0, 0, 0});
    const common::Result<bool> drawnOn =
        imaging::DrawOnRaster(held, raster, 0, 0, other.width, other.height);
    ASSERT_TRUE(drawnOn && *drawnOn);
    Bytes drawn;
    for (int y = 0; y < other.height; ++y) {
      drawn.insert(drawn.end(), raster.Row(y), raster.Row(y) + 3 * other.width);
    }
    const std::size_t bytes = 3 * static_cast<std::size_t>(other.width) * other.height;
    const Bytes whole(expected->pixels.get(), expected->pixels.get() + bytes);
    EXPECT_EQ(drawn, whole);
    common::Result<imaging::StretchedAhead> stretched =
        imaging::StretchHeld(std::move(held), other);
    ASSERT_TRUE(stretched);
    ASSERT_EQ(stretched->width, other.width);
    EXPECT_EQ(Bytes(stretched->pixels.get(), stretched->pixels.get() + bytes), whole);
  }
}

// The window's road (drawn on a raster, its image written as a BMP file and read back) and the
// command line's (stretched into pixels of its own) write the same JPEG file, read ahead or not.
TEST_P(Road, TheRasterRoadAndTheDirectRoadWriteTheSameFile) {
  const imaging::DrawnSize size = GetParam().size;
  {
    imaging::Raster raster(size.width, size.height, {255, 255, 255});
    const common::Result<bool> drawn =
        imaging::DrawOnRaster(Held(false), raster, 0, 0, size.width, size.height);
    ASSERT_TRUE(drawn && *drawn);
    common::Result<common::ByteBlock> bmp = imaging::BmpOfRaster(raster, 0, 0);
    ASSERT_TRUE(bmp);
    WriteFile(dir / "panel.bmp", Bytes(bmp->bytes.get(), bmp->bytes.get() + bmp->size));
    common::Result<imaging::PanelImage> image = imaging::ReadPanelImage(dir / "panel.bmp");
    ASSERT_TRUE(image);
    ASSERT_TRUE(imaging::ReplaceWithJpeg(image->rows, kSettings, dir / "window.jpg", nullptr));
  }
  {
    imaging::RunScope run;
    ASSERT_TRUE(imaging::ConvertPicture(run, Source(), size, dir / "direct.jpg", kSettings));
  }
  {
    imaging::RunScope run;
    const std::string upcoming[] = {dir / "converted now", Source()};
    run.ReadAheadFrom(upcoming, size, kSettings);
    ASSERT_TRUE(imaging::ConvertPicture(run, Source(), size, dir / "ahead.jpg", kSettings));
    EXPECT_EQ(run.ReadAhead().Counts().taken, 1) << "the picture read ahead was not the one used";
  }
  const Bytes window = ReadFile(dir / "window.jpg");
  EXPECT_EQ(DecodeJpeg(window).width, size.width);
  EXPECT_EQ(ReadFile(dir / "direct.jpg"), window);
  EXPECT_EQ(ReadFile(dir / "ahead.jpg"), window);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Road, testing::ValuesIn(kRoadCases), CaseName());

// A raster's image of another size than the raster's is its top-left corner, black beyond it.
TEST(BmpOfRaster, AnotherSizeGetsTheTopLeftCornerAndBlackBeyond) {
  imaging::Raster raster(3, 2, {10, 20, 30});
  raster.Row(0)[0] = 99;
  common::Result<common::ByteBlock> bmp = imaging::BmpOfRaster(raster, 5, 3);
  ASSERT_TRUE(bmp);
  const Image image = DecodeBmp24(Bytes(bmp->bytes.get(), bmp->bytes.get() + bmp->size));
  ASSERT_EQ(image.width, 5);
  ASSERT_EQ(image.height, 3);
  EXPECT_EQ(image.At(0, 0)[2], 99);
  EXPECT_EQ(image.At(2, 1)[0], 10);
  EXPECT_EQ(image.At(3, 0)[0], 0);
  EXPECT_EQ(image.At(0, 2)[1], 0);
}

}  // namespace
