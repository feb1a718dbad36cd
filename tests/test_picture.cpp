// The platform's JPEG conversion command: the file it writes, and its results.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/convert_file.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace {

using namespace testpictures;

// ---- The conversion command and its output file ------------------------------------------

// Code counts per length of the four standard Huffman tables of Annex K.3.
const Bytes kStandardHuffmanCounts[4] = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                         {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                         {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
                                         {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};

// The file the conversion command writes for a BMP of an odd size.
struct Output {
  // The whole output file as written, read back before the temporary folder is removed.
  Bytes file;
  // The file's marker segments in file order, as JpegSegments splits them; the tests check their
  // markers and bodies.
  std::vector<Segment> segments;
};

// A 37 x 23 gradient is used because neither side is a multiple of 8 or 16, so the encoder must
// pad partial blocks. `greyscale` goes in as the first option and quality 75 as the second. Any
// result other than kJpegWritten is reported, but the file is still read back.
Output ConvertGradient(bool greyscale) {
  testsupport::TempDir dir;
  WriteFile(dir / "in.bmp", MakeBmp24(Gradient(37, 23)));
  EXPECT_EQ(platform::ConvertFileToJpeg(dir / "in.bmp", dir / "out.jpg", {greyscale, 75, true, 0}),
            platform::kJpegWritten);
  Output output{ReadFile(dir / "out.jpg"), {}};
  output.segments = JpegSegments(output.file);
  return output;
}

TEST(JpegOutput, IsBaselineJfif420WithQuality75TablesAndOptimisedCodes) {
  const Output output = ConvertGradient(false);
  // Four bytes is the least that can hold both the start marker and the end marker.
  ASSERT_GE(output.file.size(), 4u);
  EXPECT_EQ(output.file[output.file.size() - 2], 0xFF);
  EXPECT_EQ(output.file[output.file.size() - 1], 0xD9);

  std::vector<std::uint8_t> order;
  for (const Segment& segment : output.segments) {
    order.push_back(segment.marker);
    const Bytes& b = segment.body;
    switch (segment.marker) {
      // The JFIF body holds the identifier with its terminating zero, version 1.1, density units
      // 0, a density of 1 by 1 and no thumbnail.
      case 0xE0: EXPECT_EQ(b, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0})); break;
      case 0xC0:
        // The frame body gives precision 8, height 23 and width 37 as big-endian pairs, and three
        // components. Component 1 samples 2x2 with table 0, while components 2 and 3 sample 1x1
        // with table 1, which makes the file 4:2:0.
        EXPECT_EQ(b, (Bytes{8, 0, 23, 0, 37, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
        break;
      case 0xC4:
        // One DHT segment may hold several tables. Each table is one class and id byte, then 16
        // count bytes, then as many values as the counts sum to. For example, counts summing to 12
        // move `at` on by 29 to the next table.
        for (std::size_t at = 0; at + 17 <= b.size();) {
          const Bytes counts(b.begin() + static_cast<std::ptrdiff_t>(at + 1),
                             b.begin() + static_cast<std::ptrdiff_t>(at + 17));
          // Optimised codes come from the picture's own statistics, so no count row may equal a
          // standard table's row.
          for (const Bytes& standard : kStandardHuffmanCounts) EXPECT_NE(counts, standard);
          int values = 0;
          for (std::uint8_t n : counts) values += n;
          at += 17 + static_cast<std::size_t>(values);
        }
        break;
      default: break;
    }
  }
  // SOI, JFIF, the two tables, the frame, Huffman tables, one scan: nothing else, no restart
  // interval, no other application segment, no comment.
  ASSERT_GE(order.size(), 6u);
  // The first five markers are SOI, APP0, two DQT and SOF0. Every marker after them except the
  // last must be DHT, and the last must be SOS.
  EXPECT_EQ(std::vector<std::uint8_t>(order.begin(), order.begin() + 5),
            (std::vector<std::uint8_t>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0}));
  EXPECT_EQ(order.back(), 0xDA);
  for (std::size_t i = 5; i + 1 < order.size(); ++i) EXPECT_EQ(order[i], 0xC4);
  // Two tables of 8-bit entries, numbered 0 and 1.
  EXPECT_EQ(JpegQuantTables(output.file), (std::vector<std::pair<int, std::vector<int>>>{
                                              {0, LuminanceTable75()}, {1, ChrominanceTable75()}}));
}

// The coefficients are those of libjpeg's accurate integer DCT at quality 75: the output decodes
// to the very pixels of the file libjpeg writes with its defaults at that quality. Noise, so that
// a less exact transform would move many coefficients to another step of the tables.
TEST(JpegOutput, HoldsTheAccurateDctsCoefficients) {
  testsupport::TempDir dir;
  // Noise rather than a gradient puts many coefficients near the boundaries between quantisation
  // steps.
  const Image noise = Noise(37, 23, 12);
  WriteFile(dir / "in.bmp", MakeBmp24(noise));
  ASSERT_EQ(platform::ConvertFileToJpeg(dir / "in.bmp", dir / "out.jpg", {false, 75, true, 0}),
            platform::kJpegWritten);
  EXPECT_EQ(MaxAbsoluteError(DecodeJpeg(ReadFile(dir / "out.jpg")),
                             AsDoubles(DecodeJpeg(MakeJpeg(noise, {75})))),
            0);
}

TEST(JpegOutput, GreyscaleHasOneComponent) {
  const Output output = ConvertGradient(true);
  bool sawFrame = false;
  for (const Segment& segment : output.segments) {
    if (segment.marker != 0xC0) continue;
    sawFrame = true;
    // A greyscale frame has one component, id 1, sampling 1x1, using quantisation table 0.
    EXPECT_EQ(segment.body, (Bytes{8, 0, 23, 0, 37, 1, 1, 0x11, 0}));
  }
  EXPECT_TRUE(sawFrame);
  EXPECT_EQ(DecodeJpeg(output.file).width, 37);
}

// One failure case for the conversion command. `prepare` builds the folder, and the other fields
// are the quality, the smoothing and the code the command must return.
struct CommandCase {
  const char* name;
  // Prepares the folder and returns {source, target}.
  std::function<std::pair<std::string, std::string>(const testsupport::TempDir&)> prepare;
  int quality;
  int smoothing;
  int expected;
};
// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class ConversionCommand : public testing::TestWithParam<CommandCase> {};

// Whatever fails leaves the folder as it was, an old target included.
TEST_P(ConversionCommand, ReturnsItsCodeAndLeavesTheTargetAlone) {
  testsupport::TempDir dir;
  WriteFile(dir / "old.jpg", {1, 2, 3});
  // `prepare` runs after old.jpg exists, so cases can aim at it or change its mode.
  const auto [source, target] = GetParam().prepare(dir);
  const auto before = FolderNames(dir.Path());
  // When the target is missing, is a folder or is an empty path, there is no old content to
  // compare.
  const Bytes old = IsRegularFile(target) ? ReadFile(target) : Bytes{};
  EXPECT_EQ(platform::ConvertFileToJpeg(source, target,
                                        {false, GetParam().quality, true, GetParam().smoothing}),
            GetParam().expected);
  // The same names must remain, so a failed run leaves neither a partial target nor any temporary
  // file.
  EXPECT_EQ(FolderNames(dir.Path()), before);
  if (!old.empty()) {
    EXPECT_EQ(ReadFile(target), old);
  }
}

// Writes a valid 5 x 4 BMP so that only the target decides the outcome.
std::pair<std::string, std::string> GoodBmpOver(const testsupport::TempDir& dir,
                                                const std::string& target) {
  WriteFile(dir / "in.bmp", MakeBmp24(Gradient(5, 4)));
  return {dir / "in.bmp", target};
}

const CommandCase kCommandCases[] = {
    {"EmptySource",
     [](const auto& d) {
       return std::pair{std::string(), d / "old.jpg"};
     },
     75, 0, platform::kJpegBadArguments},
    {"EmptyTarget", [](const auto& d) { return GoodBmpOver(d, ""); }, 75, 0,
     platform::kJpegBadArguments},
    {"QualityZero", [](const auto& d) { return GoodBmpOver(d, d / "old.jpg"); }, 0, 0,
     platform::kJpegBadArguments},
    {"Quality101", [](const auto& d) { return GoodBmpOver(d, d / "old.jpg"); }, 101, 0,
     platform::kJpegBadArguments},
    {"SmoothingNegative", [](const auto& d) { return GoodBmpOver(d, d / "old.jpg"); }, 75, -1,
     platform::kJpegBadArguments},
    {"Smoothing101", [](const auto& d) { return GoodBmpOver(d, d / "old.jpg"); }, 75, 101,
     platform::kJpegBadArguments},
    {"NoSource",
     [](const auto& d) {
       return std::pair{d / "none.bmp", d / "old.jpg"};
     },
     75, 0, platform::kJpegNoSource},
    {"PngSource",
     [](const auto& d) {
       // The bytes are the PNG signature followed by the start of a chunk length. The file exists
       // and can be read, yet it is neither BMP nor JPEG, so the command returns
       // kJpegUnreadableSource and not kJpegNoSource.
       WriteFile(d / "in.bmp", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
       return std::pair{d / "in.bmp", d / "old.jpg"};
     },
     75, 0, platform::kJpegUnreadableSource},
    {"EightBitBmpSource",
     [](const auto& d) {
       WriteFile(d / "in.bmp", MakeBmp(8, 5, 4, false).file);
       return std::pair{d / "in.bmp", d / "old.jpg"};
     },
     75, 0, platform::kJpegUnreadableSource},
    {"EmptySourceFile",
     [](const auto& d) {
       // A source that exists but is empty counts as unreadable, not as missing.
       WriteFile(d / "in.bmp", {});
       return std::pair{d / "in.bmp", d / "old.jpg"};
     },
     75, 0, platform::kJpegUnreadableSource},
    {"TargetIsAFolder",
     [](const auto& d) {
       ::mkdir((d / "out.jpg").c_str(), 0755);
       // A folder already holds the target's name, so the write must fail and the folder must
       // stay.
       return GoodBmpOver(d, d / "out.jpg");
     },
     75, 0, platform::kJpegCannotWrite},
    {"ReadOnlyTarget",
     [](const auto& d) {
       ::chmod((d / "old.jpg").c_str(), 0444);
       return GoodBmpOver(d, d / "old.jpg");
     },
     75, 0, platform::kJpegCannotWrite},
    {"TargetFolderMissing", [](const auto& d) { return GoodBmpOver(d, d / "none/out.jpg"); }, 75, 0,
     platform::kJpegCannotWrite},
};
// CaseName() names each instance, which keeps failure reports readable by case.
INSTANTIATE_TEST_SUITE_P(Results, ConversionCommand, testing::ValuesIn(kCommandCases), CaseName());

TEST(ConversionCommand, ReplacesAWritableTargetAndReadsJpegToo) {
  testsupport::TempDir dir;
  // A non-ASCII target name checks that paths pass through unchanged.
  const std::string target = dir / "输出.jpg";
  WriteFile(dir / "in.jpg", MakeJpeg(Gradient(30, 20)));
  WriteFile(target, {1, 2, 3});
  EXPECT_EQ(platform::ConvertFileToJpeg(dir / "in.jpg", target, {false, 75, true, 0}),
            platform::kJpegWritten);
  EXPECT_EQ(JpegSize(ReadFile(target)), (Size{30, 20}));
  // Exactly the source and the target remain, with nothing left over from the write.
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"in.jpg", "输出.jpg"}));
}

// Quality 1 to 100 and smoothing 0 to 100 are taken, their ends included.
TEST(ConversionCommand, TakesQualityAndSmoothingUpToTheirEnds) {
  testsupport::TempDir dir;
  WriteFile(dir / "in.bmp", MakeBmp24(Gradient(5, 4)));
  // Both extreme pairs are tried: quality 1 with smoothing 0, and quality 100 with smoothing 100.
  for (const auto& [quality, smoothing] : {std::pair{1, 0}, std::pair{100, 100}}) {
    EXPECT_EQ(platform::ConvertFileToJpeg(dir / "in.bmp", dir / "out.jpg",
                                          {false, quality, true, smoothing}),
              platform::kJpegWritten)
        << quality << " " << smoothing;
  }
}

TEST(ConversionCommand, WriteFailingHalfwayKeepsTheOldTargetAndLeavesNoFileBehind) {
  testsupport::TempDir dir;
  // A 200 x 200 noise picture encodes to far more than 4096 bytes, so the write cannot finish
  // within the limit.
  WriteFile(dir / "in.bmp", MakeBmp24(Noise(200, 200, 3)));
  WriteFile(dir / "out.jpg", {1, 2, 3});
  const auto before = FolderNames(dir.Path());
  {
    // The limit lives only inside the braces, so reading and listing the folder below are not held
    // to it.
    const FileSizeLimit limit(4096);
    EXPECT_EQ(platform::ConvertFileToJpeg(dir / "in.bmp", dir / "out.jpg", {false, 75, true, 0}),
              platform::kJpegCannotWrite);
  }
  // The old three-byte target must survive unchanged, which means the new file was never written
  // over it.
  EXPECT_EQ(ReadFile(dir / "out.jpg"), (Bytes{1, 2, 3}));
  EXPECT_EQ(FolderNames(dir.Path()), before);
}

}  // namespace
