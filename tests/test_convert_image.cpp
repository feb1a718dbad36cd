// ConvertImage on the real main window: the stretch on 画板1, the output file, and every way a
// conversion fails without harming the files at hand.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/convert_image.h"
#include "platform/controls.h"
#include "platform/picture.h"
#include "support/pictures.h"
#include "support/window_fixture.h"
#include "window/names.h"

namespace {

using namespace testpictures;
using testsupport::PanelImage;
using window::画板1;

class ConvertImageTest : public testsupport::MainWindowTest {
 protected:
  testsupport::TempDir dir;
};

struct StretchCase {
  const char* name;
  std::function<Image()> source;
  bool asJpeg;
  int width;
  int height;
  bool smooth;  // a smooth result survives quality 75 closely enough to compare
};
void PrintTo(const StretchCase& c, std::ostream* out) { *out << c.name; }

class Stretching : public ConvertImageTest, public testing::WithParamInterface<StretchCase> {};

// The panel holds the exact stretch of the decoded source (rounding aside), and the file is a
// JPEG of exactly the size asked for.
TEST_P(Stretching, GivesExactlyTheSizeAndTheReferencePixels) {
  const StretchCase& c = GetParam();
  const Image source = c.source();
  const Bytes file = c.asJpeg ? MakeJpeg(source) : MakeBmp24(source);
  WriteFile(dir / "source", file);
  ASSERT_TRUE(engine::ConvertImage(dir / "source", c.width, c.height, dir / "out.jpg"));

  const Image decodedSource = c.asJpeg ? DecodeJpeg(file) : source;
  const std::vector<double> reference = ReferenceStretch(decodedSource, c.width, c.height);
  EXPECT_LE(MaxAbsoluteError(PanelImage(), reference), 0.5001);
  const Bytes output = ReadFile(dir / "out.jpg");
  EXPECT_EQ(JpegSize(output), (Size{c.width, c.height}));
  if (c.smooth) {
    EXPECT_LT(MeanAbsoluteError(DecodeJpeg(output), reference), 2.0);
  }
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"out.jpg", "source"}));
}

const StretchCase kStretchCases[] = {
    {"Jpeg800x600To640x480", [] { return Gradient(800, 600); }, true, 640, 480, true},
    {"Jpeg100x100To900x100", [] { return Gradient(100, 100); }, true, 900, 100, true},
    {"NoiseReducedByOddRatios", [] { return Noise(47, 33, 1); }, false, 20, 15, false},
    {"NoiseNarrowerAndTaller", [] { return Noise(47, 33, 2); }, false, 20, 70, false},
    {"NoiseWiderAndShorter", [] { return Noise(33, 47, 3); }, false, 101, 9, false},
    {"SinglePixelSpread", [] { return Noise(1, 1, 4); }, false, 7, 5, false},
    {"RowToOnePixel", [] { return Noise(50, 1, 5); }, false, 1, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Sizes, Stretching, testing::ValuesIn(kStretchCases), CaseName());

// A one-pixel checkerboard on a gradient, halved: the area average removes the checkerboard
// exactly. The tolerance that the output meets is one that a wrong filter (every output pixel a
// single source pixel), red and blue swapped, or rows upside down all miss by far.
TEST_F(ConvertImageTest, OutputMatchesTheAreaAverageWithinJpegLoss) {
  const Image source = CheckeredGradient(1280, 960);
  WriteFile(dir / "in.bmp", MakeBmp24(source));
  ASSERT_TRUE(engine::ConvertImage(dir / "in.bmp", 640, 480, dir / "out.jpg"));
  const std::vector<double> reference = ReferenceStretch(source, 640, 480);
  constexpr double kTolerance = 2.0;
  EXPECT_LT(MeanAbsoluteError(DecodeJpeg(ReadFile(dir / "out.jpg")), reference), kTolerance);

  Image nearest(640, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) std::copy_n(source.At(2 * x, 2 * y), 3, nearest.At(x, y));
  Image exact(640, 480);
  for (std::size_t i = 0; i < reference.size(); ++i)
    exact.rgb[i] = static_cast<std::uint8_t>(reference[i] + 0.5);
  Image swapped = exact;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) std::swap(swapped.At(x, y)[0], swapped.At(x, y)[2]);
  EXPECT_GT(MeanAbsoluteError(nearest, reference), 5 * kTolerance);
  EXPECT_GT(MeanAbsoluteError(swapped, reference), 5 * kTolerance);
  EXPECT_GT(MeanAbsoluteError(MirrorDown(exact), reference), 5 * kTolerance);
}

class BmpSource : public ConvertImageTest, public testing::WithParamInterface<BmpKind> {};

// At the picture's own size the panel holds its pixels unchanged.
TEST_P(BmpSource, LoadsPixelExact) {
  const BmpFixture fixture = MakeBmp(GetParam().bits, 13, 7, GetParam().topDown);
  WriteFile(dir / "in.bmp", fixture.file);
  ASSERT_TRUE(engine::ConvertImage(dir / "in.bmp", 13, 7, dir / "out.jpg"));
  EXPECT_EQ(PanelImage(), fixture.picture);
  EXPECT_EQ(JpegSize(ReadFile(dir / "out.jpg")), (Size{13, 7}));
}
INSTANTIATE_TEST_SUITE_P(Depths, BmpSource, testing::ValuesIn(kBmpKinds), CaseName());

// The quality is the conversion's own: its output holds libjpeg's tables for quality 75.
TEST_F(ConvertImageTest, WritesQuality75Tables) {
  WriteFile(dir / "source", MakeBmp24(Noise(19, 11, 6)));
  ASSERT_TRUE(engine::ConvertImage(dir / "source", 30, 20, dir / "out.jpg"));
  EXPECT_EQ(JpegQuantTables(ReadFile(dir / "out.jpg")),
            (std::vector<std::pair<int, std::vector<int>>>{{0, LuminanceTable75()},
                                                           {1, ChrominanceTable75()}}));
}

TEST_F(ConvertImageTest, TargetNamedBmpHoldsJpegData) {
  WriteFile(dir / "in.jpg", MakeJpeg(Gradient(40, 30)));
  ASSERT_TRUE(engine::ConvertImage(dir / "in.jpg", 20, 10, dir / "a.bmp"));
  const Bytes output = ReadFile(dir / "a.bmp");
  ASSERT_GE(output.size(), 2u);
  EXPECT_EQ(output[0], 0xFF);
  EXPECT_EQ(output[1], 0xD8);
}

TEST_F(ConvertImageTest, TargetSameAsSourceIsReplacedByTheResizedPicture) {
  WriteFile(dir / "in.jpg", MakeJpeg(Gradient(100, 80)));
  ASSERT_TRUE(engine::ConvertImage(dir / "in.jpg", 50, 40, dir / "in.jpg"));
  EXPECT_EQ(JpegSize(ReadFile(dir / "in.jpg")), (Size{50, 40}));
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"in.jpg"}));
}

TEST_F(ConvertImageTest, WidthAboveThePanelLimitIsClamped) {
  WriteFile(dir / "in.jpg", MakeJpeg(Gradient(64, 8)));
  ASSERT_TRUE(engine::ConvertImage(dir / "in.jpg", 40000, 1, dir / "out.jpg"));
  EXPECT_EQ(JpegSize(ReadFile(dir / "out.jpg")), (Size{32627, 1}));
}

// Every size up to the panel's limit converts when memory allows: the panel's own image is no
// source picture and is not held to the pixel bound of those. This one passes 2^28 pixels.
TEST_F(ConvertImageTest, AnOutputOfMorePixelsThanAnySourceMayHaveConverts) {
  WriteFile(dir / "in.bmp", MakeBmp24(Gradient(4, 3)));
  ASSERT_TRUE(engine::ConvertImage(dir / "in.bmp", 32627, 8228, dir / "out.jpg"));
  EXPECT_EQ(JpegSize(ReadFile(dir / "out.jpg")), (Size{32627, 8228}));
  platform::WriteWidth(画板1, 1);  // gives the large raster back
  platform::WriteHeight(画板1, 1);
}

TEST_F(ConvertImageTest, GreyscaleJpegGivesEqualChannels) {
  std::vector<std::uint8_t> grey(64 * 48);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i % 64 * 4);
  WriteFile(dir / "in.jpg", MakeGreyJpeg(64, 48, grey));
  ASSERT_TRUE(engine::ConvertImage(dir / "in.jpg", 32, 24, dir / "out.jpg"));
  const Image output = DecodeJpeg(ReadFile(dir / "out.jpg"));
  ASSERT_EQ(output.width, 32);
  for (int y = 0; y < output.height; ++y) {
    for (int x = 0; x < output.width; ++x) {
      EXPECT_NEAR(output.At(x, y)[0], output.At(x, y)[1], 1);
      EXPECT_NEAR(output.At(x, y)[2], output.At(x, y)[1], 1);
    }
  }
}

TEST_F(ConvertImageTest, CmykJpegComesOutInItsColours) {
  // Stored inverted, as libjpeg's Adobe segment says: cyan ink 0.8 under black 0.2 and so on.
  const std::uint8_t stored[4] = {51, 153, 255, 204};
  std::vector<std::uint8_t> inks;
  for (int i = 0; i < 32 * 16; ++i) inks.insert(inks.end(), stored, stored + 4);
  WriteFile(dir / "in.jpg", MakeCmykJpeg(32, 16, inks));
  ASSERT_TRUE(engine::ConvertImage(dir / "in.jpg", 16, 8, dir / "out.jpg"));
  const Image output = DecodeJpeg(ReadFile(dir / "out.jpg"));
  ASSERT_EQ(output.width, 16);
  EXPECT_NEAR(output.At(8, 4)[0], 51 * 204 / 255.0, 4);
  EXPECT_NEAR(output.At(8, 4)[1], 153 * 204 / 255.0, 4);
  EXPECT_NEAR(output.At(8, 4)[2], 255 * 204 / 255.0, 4);
}

// Stored turned a quarter to the left with Orientation 6: red must end up on the left.
TEST_F(ConvertImageTest, ExifOrientationSixComesOutUpright) {
  Image upright(32, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      upright.At(x, y)[0] = x < 16 ? 240 : 10;
      upright.At(x, y)[2] = x < 16 ? 10 : 240;
    }
  }
  WriteFile(dir / "in.jpg",
            MakeJpeg(MirrorDown(Transpose(upright)), {95, true, ExifOrientationBlock(6, false)}));
  ASSERT_TRUE(engine::ConvertImage(dir / "in.jpg", 32, 16, dir / "out.jpg"));
  const Image output = DecodeJpeg(ReadFile(dir / "out.jpg"));
  ASSERT_EQ(output.width, 32);
  EXPECT_GT(output.At(4, 8)[0], 200);
  EXPECT_LT(output.At(4, 8)[2], 50);
  EXPECT_LT(output.At(27, 8)[0], 50);
  EXPECT_GT(output.At(27, 8)[2], 200);
}

struct FailureCase {
  const char* name;
  // Prepares the folder and returns the source path, the target, the width and the height.
  std::function<std::tuple<std::string, std::string, int, int>(const testsupport::TempDir&)>
      prepare;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailedConversion : public ConvertImageTest,
                         public testing::WithParamInterface<FailureCase> {};

// False, and the folder exactly as before: no file created, an old target kept byte for byte,
// no temporary file left.
TEST_P(FailedConversion, LeavesEveryFileAsItWas) {
  WriteFile(dir / "old.jpg", {'o', 'l', 'd'});
  const auto [source, target, width, height] = GetParam().prepare(dir);
  const auto before = FolderNames(dir.Path());
  const Bytes old = IsRegularFile(target) ? ReadFile(target) : Bytes{};
  EXPECT_FALSE(engine::ConvertImage(source, width, height, target));
  EXPECT_EQ(FolderNames(dir.Path()), before);
  if (!old.empty()) {
    EXPECT_EQ(ReadFile(target), old);
  }
}

std::tuple<std::string, std::string, int, int> From(const testsupport::TempDir& d,
                                                    const Bytes& source, std::string target,
                                                    int width = 20, int height = 10) {
  WriteFile(d / "in.jpg", source);
  return {d / "in.jpg", std::move(target), width, height};
}

Bytes GoodJpeg() { return MakeJpeg(Gradient(30, 20)); }

const FailureCase kFailureCases[] = {
    {"PngNamedJpg",
     [](const auto& d) {
       return From(d,
                   {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
                   d / "old.jpg");
     }},
    {"RunLengthBmp",
     [](const auto& d) {
       Bytes bmp = MakeBmp(8, 8, 8, false).file;
       Put32(bmp, bmpfield::kCompression, 1);
       return From(d, bmp, d / "old.jpg");
     }},
    {"SixteenBitBmp",
     [](const auto& d) {
       Bytes bmp = MakeBmp(24, 8, 8, false).file;
       Put16(bmp, bmpfield::kBits, 16);
       return From(d, bmp, d / "old.jpg");
     }},
    {"JpegCutShort",
     [](const auto& d) {
       Bytes jpeg = MakeJpeg(Noise(64, 64, 1));
       jpeg.resize(jpeg.size() * 2 / 3);
       return From(d, jpeg, d / "old.jpg");
     }},
    {"UnloadableSourceIsItsOwnTarget",
     [](const auto& d) {
       return From(d, {'B', 'M', 0, 0}, d / "in.jpg");
     }},
    {"MissingSource",
     [](const auto& d) {
       return std::tuple{d / "none.jpg", d / "old.jpg", 20, 10};
     }},
    {"EmptySourcePath",
     [](const auto& d) {
       return std::tuple{std::string(), d / "old.jpg", 20, 10};
     }},
    {"TargetFolderMissing", [](const auto& d) { return From(d, GoodJpeg(), d / "none/out.jpg"); }},
    {"ReadOnlyTarget",
     [](const auto& d) {
       ::chmod((d / "old.jpg").c_str(), 0444);
       return From(d, GoodJpeg(), d / "old.jpg");
     }},
    {"TargetIsAFolder",
     [](const auto& d) {
       ::mkdir((d / "out.jpg").c_str(), 0755);
       return From(d, GoodJpeg(), d / "out.jpg");
     }},
    {"ZeroWidth", [](const auto& d) { return From(d, GoodJpeg(), d / "old.jpg", 0, 10); }},
    {"ZeroHeight", [](const auto& d) { return From(d, GoodJpeg(), d / "out.jpg", 10, 0); }},
    {"NegativeWidth", [](const auto& d) { return From(d, GoodJpeg(), d / "out.jpg", -5, 10); }},
    {"NegativeHeight", [](const auto& d) { return From(d, GoodJpeg(), d / "old.jpg", 10, -5); }},
};
INSTANTIATE_TEST_SUITE_P(Cases, FailedConversion, testing::ValuesIn(kFailureCases), CaseName());

TEST_F(ConvertImageTest, WriteFailingHalfwayKeepsTheOldTargetAndLeavesNoFileBehind) {
  WriteFile(dir / "in.jpg", MakeJpeg(Gradient(300, 200)));
  WriteFile(dir / "out.jpg", {'o', 'l', 'd'});
  {
    const FileSizeLimit limit(8192);
    EXPECT_FALSE(engine::ConvertImage(dir / "in.jpg", 300, 200, dir / "out.jpg"));
  }
  EXPECT_EQ(ReadFile(dir / "out.jpg"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"in.jpg", "out.jpg"}));
}

// The panel's image is a whole BMP file of the size asked for, 0 standing for the raster's own
// side: its headers give that size and the file's length, and its pixels are the raster's
// top-left corner, black where the raster ends.
TEST_F(ConvertImageTest, TheTakenImageIsAWholeBmpFileOfTheSizeAsked) {
  const Image noise = Noise(7, 5, 9);
  WriteFile(dir / "in.bmp", MakeBmp24(noise));
  ASSERT_TRUE(engine::ConvertImage(dir / "in.bmp", 7, 5, dir / "out.jpg"));
  for (const Size asked :
       {Size{0, 0}, Size{7, 3}, Size{7, 8}, Size{4, 5}, Size{9, 5}, Size{10, 2}}) {
    const common::ByteBlock block = platform::TakeImage(画板1, asked.width, asked.height);
    const Bytes file(block.bytes.get(), block.bytes.get() + block.size);
    const Size size{asked.width == 0 ? 7 : asked.width, asked.height == 0 ? 5 : asked.height};
    const std::size_t pixelBytes =
        (3 * static_cast<std::size_t>(size.width) + 3) / 4 * 4 * size.height;
    ASSERT_EQ(file.size(), 54 + pixelBytes) << testing::PrintToString(asked);
    const auto field = [&file](std::size_t at) {
      return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24;
    };
    EXPECT_EQ(field(2), static_cast<int>(file.size())) << "the file's length";
    EXPECT_EQ(field(10), 54) << "where the pixels start";
    EXPECT_EQ(field(34), static_cast<int>(pixelBytes)) << "the pixels' length";
    Image expected(size.width, size.height);
    for (int y = 0; y < std::min(size.height, 5); ++y) {
      for (int x = 0; x < std::min(size.width, 7); ++x)
        std::copy_n(noise.At(x, y), 3, expected.At(x, y));
    }
    EXPECT_EQ(DecodeBmp24(file), expected) << testing::PrintToString(asked);
  }
}

// Arguments refused at once leave everything as it was: the panel, the target's folder, and the
// current folder, which an empty target would name (the test's own folder while it runs).
TEST_F(ConvertImageTest, RefusedArgumentsTouchNeitherThePanelNorAnyFile) {
  WriteFile(dir / "in.bmp", MakeBmp24(Noise(6, 4, 3)));
  ASSERT_TRUE(engine::ConvertImage(dir / "in.bmp", 6, 4, dir / "first.jpg"));
  const Image panel = PanelImage();
  const auto before = FolderNames(dir.Path());
  char current[4096];
  ASSERT_NE(::getcwd(current, sizeof current), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  const struct {
    int width;
    int height;
    std::string target;
  } refused[] = {{20, 10, ""}, {0, 10, dir / "out.jpg"}, {20, -3, dir / "out.jpg"}};
  for (const auto& c : refused) {
    EXPECT_FALSE(engine::ConvertImage(dir / "in.bmp", c.width, c.height, c.target))
        << c.width << " x " << c.height << " to '" << c.target << "'";
    EXPECT_EQ(PanelImage(), panel);
    EXPECT_EQ(FolderNames(dir.Path()), before);
  }
  ASSERT_EQ(::chdir(current), 0);
}

// Handles live from LoadPicture to ReleasePicture; any other draws nothing.
TEST_F(ConvertImageTest, OnlyALoadedPictureIsDrawn) {
  WriteFile(dir / "in.bmp", MakeBmp24(Noise(6, 4, 8)));
  platform::WriteWidth(画板1, 6);
  platform::WriteHeight(画板1, 4);
  const Image before = PanelImage();
  const platform::PictureHandle picture = platform::LoadPicture(dir / "in.bmp");
  ASSERT_NE(picture, 0u);
  platform::ReleasePicture(picture);
  platform::ReleasePicture(0);
  EXPECT_FALSE(platform::DrawPicture(画板1, picture, 0, 0, 6, 4));
  EXPECT_FALSE(platform::DrawPicture(画板1, 0, 0, 0, 6, 4));
  EXPECT_FALSE(platform::DrawPicture(画板1, picture + 1, 0, 0, 6, 4));
  EXPECT_EQ(PanelImage(), before);

  const platform::PictureHandle again = platform::LoadPicture(dir / "in.bmp");
  EXPECT_NE(again, picture) << "a released handle is never given out again";
  EXPECT_TRUE(platform::DrawPicture(画板1, again, 0, 0, 6, 4));
  EXPECT_EQ(PanelImage(), Noise(6, 4, 8));
  platform::ReleasePicture(again);
}

// The panel still holds the last picture; it must not come out under the new target's name.
TEST_F(ConvertImageTest, UnloadableSourceAfterASuccessFailsInsteadOfRepeatingThePanel) {
  WriteFile(dir / "in.jpg", MakeJpeg(Gradient(30, 20)));
  WriteFile(dir / "bad.jpg", {'G', 'I', 'F', '8', '9', 'a'});
  ASSERT_TRUE(engine::ConvertImage(dir / "in.jpg", 30, 20, dir / "first.jpg"));
  EXPECT_FALSE(engine::ConvertImage(dir / "bad.jpg", 30, 20, dir / "second.jpg"));
  EXPECT_FALSE(Exists(dir / "second.jpg"));
}

}  // namespace
