// What the speed-ups must not change: a picture decoded ahead on another thread gives the same
// file as one decoded in turn, and is the one used; a decode made for another size or an older
// file is not used; the reduced decode keeps the stretched picture within 50 dB of the exact area
// average of the full picture; and the stretch stays exact in its wider integer sums.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/convert_image.h"
#include "engine/start_command.h"
#include "imaging/read_ahead.h"
#include "imaging/run_scope.h"
#include "platform/controls.h"
#include "platform/picture.h"
#include "platform/runtime.h"
#include "support/colours.h"
#include "support/pictures.h"
#include "support/window_fixture.h"
#include "window/names.h"

namespace {

using namespace testpictures;
using testsupport::PanelImage;
using window::画板1;

// Something like a photograph: smooth light across the frame, hard-edged shapes in other
// colours, and grain, so that both the averaging and the colour planes matter.
Image PhotoLike(int width, int height, std::uint32_t seed) {
  Image image(width, height);
  std::uint32_t state = seed;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      double rgb[3] = {120 + 90 * std::sin(5 * u + 2 * v), 110 + 70 * std::cos(3 * v - 4 * u),
                       100 + 80 * std::sin(7 * u * v + 1)};
      const double dx = u - 0.4;
      const double dy = v - 0.55;
      if (dx * dx + dy * dy < 0.04) rgb[0] = 235, rgb[1] = 60, rgb[2] = 40;  // a red disc
      if (std::abs(u - 0.75) < 0.08 && v > 0.2) rgb[2] = 230;                // a blue post
      for (double& channel : rgb) {
        state = state * 1664525u + 1013904223u;
        channel += static_cast<double>(state >> 24) / 255.0 * 24 - 12;
      }
      for (int c = 0; c < 3; ++c) {
        image.At(x, y)[c] = static_cast<std::uint8_t>(std::clamp(rgb[c], 0.0, 255.0) + 0.5);
      }
    }
  }
  return image;
}

// The photograph with fine texture over it: a few pixels a period, in different colours and
// directions, as foliage or cloth give.
Image Textured(int width, int height, std::uint32_t seed) {
  Image image = PhotoLike(width, height, seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double texture[3] = {40 * std::sin(x / 1.3) * std::sin(y / 1.1),
                                 35 * std::sin((x + y) / 1.7), 30 * std::cos(x / 2.3 - y / 0.9)};
      for (int c = 0; c < 3; ++c) {
        image.At(x, y)[c] =
            static_cast<std::uint8_t>(std::clamp(image.At(x, y)[c] + texture[c], 0.0, 255.0) + 0.5);
      }
    }
  }
  return image;
}

class SpeedTest : public testsupport::MainWindowTest {
 protected:
  void TearDown() override {
    run.reset();
    MainWindowTest::TearDown();
  }

  // The file ConvertImage writes for the source, with nothing decoded ahead.
  Bytes ConvertedAlone(const std::string& source, int width, int height) {
    run.reset();
    const std::string target = dir / "alone.jpg";
    EXPECT_TRUE(engine::ConvertImage(source, width, height, target));
    return ReadFile(target);
  }

  // Starts reading the picture ahead, and encoding it ahead, as a folder run does for the picture
  // after the one it converts.
  void ReadAhead(const std::string& path, imaging::DrawnSize size) {
    if (!run) run.emplace();
    const std::string upcoming[] = {dir / "converted now", path};
    run->ReadAheadFrom(upcoming, size, engine::kOutputJpeg);
  }

  testsupport::TempDir dir;
  std::optional<imaging::RunScope> run;  // holds the pictures read ahead
};

struct PrefetchCase {
  const char* name;
  std::function<Bytes()> file;
  int width;
  int height;
};
void PrintTo(const PrefetchCase& c, std::ostream* out) { *out << c.name; }

class DecodedAhead : public SpeedTest, public testing::WithParamInterface<PrefetchCase> {};

// The picture and the file made ahead are the ones used, and the file is the one libjpeg makes of
// the pixels drawn, with the output's settings: quality 75, 4:2:0, optimised Huffman codes.
TEST_P(DecodedAhead, GivesTheSameFileAsADecodeInTurn) {
  const PrefetchCase& c = GetParam();
  WriteFile(dir / "source", c.file());
  const Bytes alone = ConvertedAlone(dir / "source", c.width, c.height);
  ReadAhead(dir / "source", {c.width, c.height});
  ASSERT_TRUE(engine::ConvertImage(dir / "source", c.width, c.height, dir / "ahead.jpg"));
  const imaging::ReadAheadCounts counts = run->ReadAhead().Counts();
  EXPECT_EQ(counts.taken, 1) << "the picture read ahead was not the one drawn";
  EXPECT_EQ(counts.handedOver, 1) << "the file encoded ahead was not the one written";
  const Bytes ahead = ReadFile(dir / "ahead.jpg");
  EXPECT_EQ(ahead, MakeJpeg(PanelImage(), {.quality = 75, .optimised = true}));
  EXPECT_EQ(ahead, alone);
}

const PrefetchCase kPrefetchCases[] = {
    {"JpegDecodedAtAHalf", [] { return MakeJpeg(PhotoLike(640, 480, 1)); }, 150, 100},
    {"JpegAtFullSizeReduced", [] { return MakeJpeg(PhotoLike(640, 480, 2)); }, 300, 200},
    {"JpegEnlarged", [] { return MakeJpeg(PhotoLike(64, 48, 3)); }, 100, 70},
    {"JpegTurnedByExif",
     [] {
       return MakeJpeg(PhotoLike(480, 640, 4), {90, false, ExifOrientationBlock(6, false)});
     },
     150, 100},
    {"Bmp", [] { return MakeBmp24(PhotoLike(301, 203, 5)); }, 97, 61},
    // Colours converted to sRGB on the thread that reads ahead give the same bytes too.
    {"JpegWithAProfile",
     [] { return MakeJpeg(PhotoLike(640, 480, 6), {.icc = DisplayP3Profile()}); }, 150, 100},
    {"JpegAdobeRgbInExif",
     [] { return MakeJpeg(PhotoLike(640, 480, 7), {.app1 = ExifAdobeRgbBlock(false)}); }, 150, 100},
    {"CmykJpegWithAProfile",
     [] {
       const Bytes cmyk = ProfileFile(std::string(kGhostscriptProfiles) + "default_cmyk.icc");
       const Image picture = PhotoLike(320, 240, 8);
       const std::vector<double> photo(picture.rgb.begin(), picture.rgb.end());
       return MakeCmykJpeg(320, 240, FromSrgb(cmyk, Samples::InvertedCmyk, photo), cmyk);
     },
     97, 61},
    {"BmpWithAProfile",
     [] { return MakeBmpV5(PhotoLike(301, 203, 9), kEmbeddedProfile, DisplayP3Profile()); }, 97,
     61},
};
INSTANTIATE_TEST_SUITE_P(Sources, DecodedAhead, testing::ValuesIn(kPrefetchCases), CaseName());

// A picture decoded ahead is also stretched ahead, for the whole rectangle of the size it was
// made for. Drawn elsewhere, in part off the panel, or at another size, it must still show what
// a picture loaded in turn shows.
TEST_F(SpeedTest, APictureDecodedAheadDrawsAnywhereLikeOneLoadedInTurn) {
  WriteFile(dir / "source.bmp", MakeBmp24(PhotoLike(301, 203, 9)));
  WriteFile(dir / "source.jpg", MakeJpeg(PhotoLike(640, 480, 10)));
  const imaging::DrawnSize size{97, 61};
  struct Rectangle {
    int left, top, width, height;
  };
  const Rectangle rectangles[] = {{0, 0, 97, 61},   {-5, 0, 97, 61}, {0, 3, 97, 61},
                                  {10, -7, 97, 61}, {0, 0, 60, 40},  {2, 2, 120, 80}};
  for (const std::string& source : {dir / "source.bmp", dir / "source.jpg"}) {
    for (const Rectangle& r : rectangles) {
      const auto drawn = [&](bool ahead) {
        run.reset();
        platform::WriteWidth(画板1, 1);  // back to the background
        platform::WriteWidth(画板1, size.width);
        platform::WriteHeight(画板1, size.height);
        if (ahead) ReadAhead(source, size);
        const platform::PictureHandle picture = platform::LoadPicture(source, size);
        EXPECT_TRUE(platform::DrawPicture(画板1, picture, r.left, r.top, r.width, r.height));
        platform::ReleasePicture(picture);
        return PanelImage();
      };
      EXPECT_EQ(drawn(true), drawn(false))
          << source << " at " << r.left << "," << r.top << " " << r.width << "x" << r.height;
    }
  }
}

// Made for a quarter-scale decode, the picture ahead is of no use to a size that needs a half.
TEST_F(SpeedTest, ADecodeAheadForAnotherSizeIsNotUsed) {
  WriteFile(dir / "source", MakeJpeg(PhotoLike(640, 480, 6)));
  const Bytes alone = ConvertedAlone(dir / "source", 150, 100);
  ReadAhead(dir / "source", {60, 40});
  ASSERT_TRUE(engine::ConvertImage(dir / "source", 150, 100, dir / "ahead.jpg"));
  EXPECT_EQ(ReadFile(dir / "ahead.jpg"), alone);
}

// The file is written over with another picture of the same byte count and its modification
// time put back: the picture decoded ahead must still not be used. Its decode has ended by then,
// and left untouched the file's picture decoded ahead is used, so that it is the writing over
// alone that keeps it out.
TEST_F(SpeedTest, ADecodeAheadOfAFileWrittenOverSinceIsNotUsed) {
  const std::string source = dir / "source.bmp";
  WriteFile(source, MakeBmp24(PhotoLike(64, 48, 7)));
  struct stat before {};
  ASSERT_EQ(::stat(source.c_str(), &before), 0);
  ReadAhead(source, {32, 24});
  run->ReadAhead().WaitUntilEnded(source, {32, 24});
  ASSERT_TRUE(engine::ConvertImage(source, 32, 24, dir / "untouched.jpg"));
  ASSERT_EQ(run->ReadAhead().Counts().taken, 1)
      << "the untouched file's picture ahead was not used";

  run.reset();
  ReadAhead(source, {32, 24});
  ASSERT_EQ(run->ReadAhead().Counts().started, 1) << "nothing was read ahead";
  run->ReadAhead().WaitUntilEnded(source, {32, 24});
  const Bytes replacement = MakeBmp24(PhotoLike(64, 48, 8));
  WriteFile(source, replacement);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  ASSERT_TRUE(engine::ConvertImage(source, 32, 24, dir / "ahead.jpg"));
  EXPECT_EQ(run->ReadAhead().Counts().taken, 0);
  const Bytes converted = ReadFile(dir / "ahead.jpg");

  WriteFile(dir / "fresh.bmp", replacement);
  EXPECT_EQ(converted, ConvertedAlone(dir / "fresh.bmp", 32, 24));
}

struct CoresCase {
  const char* name;
  bool oneCore;
};
void PrintTo(const CoresCase& c, std::ostream* out) { *out << c.name; }

class BatchOnCores : public SpeedTest, public testing::WithParamInterface<CoresCase> {
 protected:
  void SetUp() override {
    SpeedTest::SetUp();
    ASSERT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
    if (!GetParam().oneCore) return;
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &cores)) {
        CPU_SET(cpu, &first);
        break;
      }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof first, &first), 0);
  }
  void TearDown() override {
    SpeedTest::TearDown();
    (void)::sched_setaffinity(0, sizeof cores, &cores);
  }

  cpu_set_t cores{};
};

// A batch, which decodes pictures ahead, writes what each picture converted alone gives; a
// damaged picture among them fails alone. On one core (each test runs in a process of its own,
// whose threads then have that core alone) every decode but one waits for its turn, and is
// taken up by the thread that ends the decode before it. Every picture after the first is read
// ahead once, and used, the damaged one aside, with the file encoded ahead of it.
TEST_P(BatchOnCores, WritesWhatEachPictureGivesAlone) {
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  ASSERT_EQ(::mkdir(in.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
  const std::vector<std::string> names = {"1.jpg", "2.jpg", "3.bmp", "4.jpg", "5.jpg", "6.jpg"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The second takes long enough to decode that those after it are left waiting for a turn.
    const Image picture =
        i == 1 ? PhotoLike(2400, 1800, 11)
               : PhotoLike(320 + 16 * static_cast<int>(i), 240, static_cast<std::uint32_t>(10 + i));
    WriteFile(in + "/" + names[i],
              names[i].ends_with(".bmp") ? MakeBmp24(picture) : MakeJpeg(picture));
  }
  Bytes damaged = ReadFile(in + "/4.jpg");
  damaged.resize(damaged.size() / 2);
  WriteFile(in + "/4.jpg", damaged);

  platform::WriteText(window::编辑框_宽度, "150");
  platform::WriteText(window::编辑框_高度, "100");
  platform::WriteText(window::编辑框_多_源, in);
  platform::WriteText(window::编辑框_多_后, out);
  QTest::mouseClick(testsupport::Widget(window::单选框2), Qt::LeftButton);  // batch mode
  // The run lets events through after every picture; a timer due at once fires there.
  imaging::ReadAheadCounts counts;
  QTimer watch;
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&counts] {
    if (imaging::RunScope* batch = imaging::RunScope::Current()) {
      counts = batch->ReadAhead().Counts();
    }
  });
  watch.start();
  engine::StartCommand();
  watch.stop();
  EXPECT_EQ(counts.started, 5);
  EXPECT_EQ(counts.taken, 4);
  EXPECT_EQ(counts.handedOver, 4);
  EXPECT_EQ(platform::ReadText(window::透明标签7),
            "【正在处理第6个图片】【成功5个】【失败1个】【共有6个图片】");
  for (const std::string& name : names) {
    if (name == "4.jpg") {
      EXPECT_FALSE(Exists(out + "/" + name));
      continue;
    }
    EXPECT_EQ(ReadFile(out + "/" + name), ConvertedAlone(in + "/" + name, 150, 100)) << name;
  }
}

const CoresCase kCoresCases[] = {{"EveryCore", false}, {"OneCore", true}};
INSTANTIATE_TEST_SUITE_P(Cores, BatchOnCores, testing::ValuesIn(kCoresCases), CaseName());

struct QualityCase {
  const char* name;
  int width;
  int height;
  bool textured = false;
};
void PrintTo(const QualityCase& c, std::ostream* out) { *out << c.name; }

class ReducedDecodeQuality : public SpeedTest, public testing::WithParamInterface<QualityCase> {};

// From 1600 x 1200, decoded at full size with the colour planes repeated, at a half and at a
// quarter: at least twice the drawn size each time. The stretched picture on the panel, before
// any JPEG step, must stay within 50 dB of the exact area average of the full decode. A textured
// picture drawn at a size that is no whole fraction of the reduced one is where the edges of the
// output pixels cut through the reduced pixels most: taken as flat, they leave it at 47 dB.
TEST_P(ReducedDecodeQuality, StaysWithin50DbOfTheFullDecodesAreaAverage) {
  const QualityCase& c = GetParam();
  const Bytes file =
      MakeJpeg(c.textured ? Textured(1600, 1200, 21) : PhotoLike(1600, 1200, 20), {90});
  WriteFile(dir / "photo.jpg", file);
  ASSERT_TRUE(engine::ConvertImage(dir / "photo.jpg", c.width, c.height, dir / "out.jpg"));
  const double psnr = Psnr(PanelImage(), ReferenceStretch(DecodeJpeg(file), c.width, c.height));
  EXPECT_GE(psnr, 50.0);
  RecordProperty("psnr", std::to_string(psnr));
}

const QualityCase kQualityCases[] = {
    {"FullSize", 640, 480},
    {"Half", 400, 300},
    {"Quarter", 190, 140},
    {"TexturedHalf", 300, 225, true},
};
INSTANTIATE_TEST_SUITE_P(Scales, ReducedDecodeQuality, testing::ValuesIn(kQualityCases),
                         CaseName());

struct ExactCase {
  const char* name;
  int sourceWidth;
  int sourceHeight;
  int width;
  int height;
};
void PrintTo(const ExactCase& c, std::ostream* out) { *out << c.name; }

class WideSums : public SpeedTest, public testing::WithParamInterface<ExactCase> {};

// Sizes whose weights share no divisor push the sums past what the vector code across takes,
// past 16 bits down the rows, and past 32 bits for a pixel; the panel must still hold the exact
// stretch, rounding aside.
TEST_P(WideSums, StretchStaysExact) {
  const ExactCase& c = GetParam();
  const Image source = Noise(c.sourceWidth, c.sourceHeight, 30);
  WriteFile(dir / "in.bmp", MakeBmp24(source));
  ASSERT_TRUE(engine::ConvertImage(dir / "in.bmp", c.width, c.height, dir / "out.jpg"));
  EXPECT_LE(MaxAbsoluteError(PanelImage(), ReferenceStretch(source, c.width, c.height)), 0.5001);
}

const ExactCase kExactCases[] = {
    {"ColumnSumsPast15Bits", 301, 200, 7, 3},
    {"ColumnSumsOf32Bits", 23, 301, 5, 7},
    {"PixelSumsOf64Bits", 7, 301, 30001, 2},
};
INSTANTIATE_TEST_SUITE_P(Totals, WideSums, testing::ValuesIn(kExactCases), CaseName());

}  // namespace
