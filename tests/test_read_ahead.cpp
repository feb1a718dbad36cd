// What reading pictures ahead promises beyond the bytes it gives, which only the speed of a run
// would show otherwise: the pictures it reads are the ones used, decoded in the order they come,
// it reads no more at once than its bound, its end and a run moving on stop the work let go,
// and it encodes ahead only outputs of up to 4 Mpixels, each given only for the pixels and
// settings it was made from, keeping those of the latest pictures taken; and a picture read
// ahead counts for its run as one read. The pictures are files in memory, named through /proc,
// but where the run's own bookkeeping needs a folder, or a test changes a file.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/error.h"
#include "files/file_status.h"
#include "files/replace.h"
#include "imaging/bitmap.h"
#include "imaging/conversion.h"
#include "imaging/jpeg.h"
#include "imaging/read_ahead.h"
#include "imaging/run_scope.h"
#include "read_ahead/decode_turns.h"
#include "read_ahead/threads.h"
#include "support/latch.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace {

using imaging::PictureReadAhead;
using testpictures::Bytes;
using testpictures::MemoryFile;

constexpr imaging::JpegSettings kSettings{
    .greyscale = false, .quality = 75, .optimiseHuffman = true, .smoothing = 0};
constexpr imaging::DrawnSize kSize{31, 23};
constexpr int kMostReads = PictureReadAhead::kPicturesDecodedAhead + 1;

// Small pictures, each a file of its own.
struct Pictures {
  explicit Pictures(int count) {
    for (int i = 0; i < count; ++i) {
      files.push_back(std::make_unique<MemoryFile>(
          testpictures::MakeJpeg(testpictures::Noise(64 + i, 48, static_cast<std::uint32_t>(i)))));
      paths.push_back(files.back()->Path());
    }
  }
  std::vector<std::unique_ptr<MemoryFile>> files;
  std::vector<std::string> paths;
};

// Read-aheads of their own threads' state, so that no other test's reads count with theirs.
std::shared_ptr<imaging::ReadAheadThreads> NewThreads(int cores = 2) {
  return std::make_shared<imaging::ReadAheadThreads>(cores);
}

// Waits until every thread that `threads` served has ended: each holds it until then. Looked at
// every millisecond, leaving the processor to the threads awaited meanwhile.
bool AllThreadsEnded(const std::shared_ptr<imaging::ReadAheadThreads>& threads) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (threads.use_count() > 1) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Holds the turn of a single core on a thread of its own until released, or until it goes; the
// decodes left waiting meanwhile then run on that thread, in their turn, before it ends.
class HeldTurn {
 public:
  explicit HeldTurn(imaging::DecodeTurns& turns)
      : holder_([this, &turns] {
          turns.Run(turns.Ticket(), [this]() noexcept {
            holding_.count_down();
            release_.wait();
          });
        }) {
    holding_.wait();
  }
  ~HeldTurn() { Release(); }
  HeldTurn(const HeldTurn&) = delete;
  HeldTurn& operator=(const HeldTurn&) = delete;

  // Lets the decodes waiting run, and waits until they have.
  void Release() {
    if (!holder_.joinable()) return;
    release_.count_down();
    holder_.join();
  }

 private:
  testsupport::Latch holding_{1};
  testsupport::Latch release_{1};
  std::thread holder_;
};

// With every core busy, the decodes left waiting run in the order their pictures were started,
// the earliest first, whatever the order they came to wait in.
TEST(DecodeTurns, TheWaitingDecodesRunEarliestPictureFirst) {
  imaging::DecodeTurns turns(1);
  HeldTurn held(turns);
  std::vector<std::uint64_t> tickets;
  for (int i = 0; i < 4; ++i) tickets.push_back(turns.Ticket());
  std::vector<std::uint64_t> ran;  // on the holding thread, read once it has ended
  for (const std::size_t i : {2, 0, 3, 1}) {
    turns.Run(tickets[i], [&ran, ticket = tickets[i]]() noexcept { ran.push_back(ticket); });
  }
  EXPECT_TRUE(ran.empty()) << "every core busy";
  held.Release();
  EXPECT_EQ(ran, tickets);
}

// As a run goes through its pictures: with each, the read-ahead is given the pictures from it on
// and the picture is then taken. The two after the first are started at once, each later one as
// the run reaches the picture before it; none twice, and each is the one used.
TEST(ReadAhead, ReadsEachPictureAfterTheFirstOnceAndItIsTheOneUsed) {
  const Pictures pictures(6);
  const std::span<const std::string> all(pictures.paths);
  PictureReadAhead readAhead(std::make_shared<imaging::KeptMappings>(), NewThreads());
  for (std::size_t current = 0; current < all.size(); ++current) {
    readAhead.ReadAheadFrom(all.subspan(current), kSize, kSettings, nullptr);
    if (current == 0) {
      EXPECT_EQ(readAhead.Counts().started, PictureReadAhead::kPicturesDecodedAhead);
    }
    const std::optional<imaging::PictureTaken> taken = readAhead.Take(all[current], kSize);
    EXPECT_EQ(taken.has_value(), current > 0) << "picture " << current;
    if (taken) {
      EXPECT_EQ(taken->picture.stretched.width, kSize.width);
      EXPECT_FALSE(readAhead.TakeEncoded(taken->picture.stretched.Rows(), kSettings).empty());
    }
  }
  const imaging::ReadAheadCounts counts = readAhead.Counts();
  EXPECT_EQ(counts.started, 5);
  EXPECT_EQ(counts.taken, 5);
  EXPECT_EQ(counts.handedOver, 5);
}

// Reads stuck in a slow file system go on after their run let them go. While as many as the
// bound are still running, nothing more starts: the pictures are read in turn instead.
TEST(ReadAhead, StartsNoReadWhileAsManyAsItsBoundAreRunning) {
  const Pictures pictures(2);
  const auto threads = NewThreads();
  for (int stuck = 0; stuck < kMostReads; ++stuck) ASSERT_TRUE(threads->StartRead(kMostReads));
  PictureReadAhead readAhead(std::make_shared<imaging::KeptMappings>(), threads);
  readAhead.ReadAheadFrom(pictures.paths, kSize, kSettings, nullptr);
  EXPECT_EQ(readAhead.Counts().started, 0);
  threads->EndRead();  // one stuck read ends at last
  readAhead.ReadAheadFrom(pictures.paths, kSize, kSettings, nullptr);
  EXPECT_EQ(readAhead.Counts().started, 1);
  EXPECT_TRUE(readAhead.Take(pictures.paths[1], kSize));
  for (int stuck = 1; stuck < kMostReads; ++stuck) threads->EndRead();
}

// With the only core's turn held, the picture read ahead waits for it to be decoded. A read-ahead
// that ends meanwhile leaves its decode to stop as soon as it has its turn; one whose picture is
// taken has it decoded.
TEST(ReadAhead, ItsEndStopsTheDecodesItLeaves) {
  const Pictures pictures(2);
  for (const bool taken : {true, false}) {
    const auto threads = NewThreads(1);
    testsupport::Latch holding(1);
    testsupport::Latch release(1);
    std::thread holder([&] {
      threads->Turns().Run(threads->Turns().Ticket(), [&]() noexcept {
        holding.count_down();
        release.wait();
      });
    });
    holding.wait();
    {
      PictureReadAhead readAhead(std::make_shared<imaging::KeptMappings>(), threads);
      readAhead.ReadAheadFrom(pictures.paths, kSize, std::nullopt, nullptr);
      ASSERT_EQ(readAhead.Counts().started, 1);
      if (taken) {
        release.count_down();
        EXPECT_TRUE(readAhead.Take(pictures.paths[1], kSize));
      }
    }
    if (!taken) release.count_down();
    holder.join();
    ASSERT_TRUE(AllThreadsEnded(threads));
    EXPECT_EQ(threads->PicturesDecoded(), taken ? 1 : 0) << (taken ? "taken" : "let go");
  }
}

// A run that moves on lets go of the pictures it no longer wants, and their decodes stop: with
// the only core's turn held, the run moves past the pictures read ahead, or draws at another
// size, and only the picture it still wants is decoded once the turn is let go.
TEST(ReadAhead, PicturesNoLongerWantedAreNotDecoded) {
  const imaging::DrawnSize otherSize{kSize.width + 1, kSize.height};
  const struct {
    const char* name;
    int pictures;
    // Moves the run on from the first picture, and gives the picture it still reads ahead.
    std::function<std::string(PictureReadAhead&, std::span<const std::string>)> moveOn;
    imaging::DrawnSize takenAt;
  } cases[] = {
      {"moved past them", 5,
       [](PictureReadAhead& readAhead, std::span<const std::string> all) {
         readAhead.ReadAheadFrom(all.subspan(3), kSize, std::nullopt, nullptr);
         return all[4];
       },
       kSize},
      {"drawn at another size", 3,
       [otherSize](PictureReadAhead& readAhead, std::span<const std::string> all) {
         readAhead.ReadAheadFrom(all.subspan(1), otherSize, std::nullopt, nullptr);
         return all[2];
       },
       otherSize},
  };
  for (const auto& c : cases) {
    const Pictures pictures(c.pictures);
    const auto threads = NewThreads(1);
    {
      HeldTurn held(threads->Turns());
      PictureReadAhead readAhead(std::make_shared<imaging::KeptMappings>(), threads);
      readAhead.ReadAheadFrom(pictures.paths, kSize, std::nullopt, nullptr);
      ASSERT_EQ(readAhead.Counts().started, 2) << c.name;
      const std::string wanted = c.moveOn(readAhead, pictures.paths);
      ASSERT_EQ(readAhead.Counts().started, 3) << c.name;
      held.Release();
      EXPECT_TRUE(readAhead.Take(wanted, c.takenAt)) << c.name;
    }
    ASSERT_TRUE(AllThreadsEnded(threads)) << c.name;
    EXPECT_EQ(threads->PicturesDecoded(), 1) << c.name;
  }
}

// A picture read ahead is given only for the path and the size it was read for: asked at another
// size, or for a picture not read ahead, it gives nothing, and stays for its own path and size.
TEST(ReadAhead, GivesAPictureOnlyForThePathAndSizeItWasReadFor) {
  const Pictures pictures(3);
  PictureReadAhead readAhead(std::make_shared<imaging::KeptMappings>(), NewThreads());
  readAhead.ReadAheadFrom(pictures.paths, kSize, std::nullopt, nullptr);
  ASSERT_EQ(readAhead.Counts().started, 2);
  EXPECT_FALSE(readAhead.Take(pictures.paths[1], {kSize.width + 1, kSize.height}));
  EXPECT_FALSE(readAhead.Take(pictures.paths[1], {kSize.width, kSize.height + 1}));
  EXPECT_FALSE(readAhead.Take(pictures.paths[0], kSize)) << "the first is read in turn";
  // Picture i is 64 + i pixels wide.
  for (const int i : {2, 1}) {
    const std::optional<imaging::PictureTaken> taken =
        readAhead.Take(pictures.paths[static_cast<std::size_t>(i)], kSize);
    ASSERT_TRUE(taken) << "picture " << i;
    EXPECT_EQ(taken->picture.decoded.rows.width, 64 + i) << "picture " << i;
  }
}

// A picture read ahead is taken only while its file is still the one read. Written over in place
// since (the same inode, with another size), given other times, or replaced by another file under
// its name, it is read again in turn.
TEST(ReadAhead, APictureWhoseFileChangedSinceItWasReadIsNotTaken) {
  const testsupport::TempDir dir;
  const Bytes read = testpictures::MakeJpeg(testpictures::Noise(64, 48, 1));
  const Bytes other = testpictures::MakeJpeg(testpictures::Noise(64, 48, 2));
  ASSERT_NE(read.size(), other.size());
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
    bool taken;
  } cases[] = {
      {"unchanged", [](const std::string&) {}, true},
      {"written over in place",
       [&other](const std::string& path) {
         const auto before = files::StatusOf(files::PathAt::AsItStands(path));
         testpictures::WriteFile(path, other);
         const auto after = files::StatusOf(files::PathAt::AsItStands(path));
         ASSERT_TRUE(before && after);
         ASSERT_EQ(after->identity.id, before->identity.id);
       },
       false},
      {"given other times",
       [](const std::string& path) {
         std::error_code error;
         std::filesystem::last_write_time(testpictures::PathOf(path),
                                          std::filesystem::file_time_type{}, error);
         ASSERT_FALSE(error) << error.message();
       },
       false},
      {"replaced by a rename",
       [&read](const std::string& path) {
         testpictures::WriteFile(path + ".new", read);
         std::filesystem::rename(testpictures::PathOf(path + ".new"), testpictures::PathOf(path));
       },
       false},
  };
  for (const auto& c : cases) {
    const std::string path = dir / "picture.jpg";
    testpictures::WriteFile(path, read);
    const std::string upcoming[] = {dir / "converted now", path};
    PictureReadAhead readAhead(std::make_shared<imaging::KeptMappings>(), NewThreads());
    readAhead.ReadAheadFrom(upcoming, kSize, std::nullopt, nullptr);
    readAhead.WaitUntilEnded(path, kSize);
    c.change(path);
    EXPECT_EQ(readAhead.Take(path, kSize).has_value(), c.taken) << c.name;
    ASSERT_TRUE(std::filesystem::remove(testpictures::PathOf(path)));
  }
}

// In a folder run the pictures read ahead come from the source folder the run holds, as those
// read in turn do, whatever is put at the folder's name once the run has taken hold of it.
TEST(ReadAhead, AFolderRunReadsAheadFromTheFolderItHolds) {
  const testsupport::TempDir dir;
  const std::string source = dir / "source";
  const std::string names[] = {"a.jpg", "b.jpg"};
  // Those the run holds are 64 + i pixels wide, those put in their place 40.
  ASSERT_TRUE(testsupport::MakeFolder(source));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    testpictures::WriteFile(source + "/" + names[i],
                            testpictures::MakeJpeg(testpictures::Noise(
                                64 + static_cast<int>(i), 48, static_cast<std::uint32_t>(i))));
  }
  imaging::RunScope run;
  ASSERT_TRUE(run.Files().HoldSourceFolder(source));
  std::filesystem::rename(testpictures::PathOf(source), testpictures::PathOf(dir / "moved"));
  ASSERT_TRUE(testsupport::MakeFolder(source));
  for (const std::string& name : names) {
    testpictures::WriteFile(source + "/" + name,
                            testpictures::MakeJpeg(testpictures::Noise(40, 48, 9)));
  }
  const std::string upcoming[] = {source + "/" + names[0], source + "/" + names[1]};
  for (std::size_t current = 0; current < std::size(upcoming); ++current) {
    run.ReadAheadFrom(std::span<const std::string>(upcoming).subspan(current), kSize, std::nullopt);
    const common::Result<imaging::HeldPicture> held =
        imaging::ReadPictureForDrawing(upcoming[current], kSize, &run);
    ASSERT_TRUE(held) << current;
    EXPECT_EQ(held->decoded.rows.width, 64 + static_cast<int>(current)) << "picture " << current;
  }
  EXPECT_EQ(run.ReadAhead().Counts().taken, 1) << "the second picture was not read ahead";
}

// The files encoded ahead are kept for the picture in hand and the one taken before it: once a
// third picture is taken, the first one's file has gone, and the latest two are still given.
TEST(ReadAhead, KeepsTheFilesEncodedForTheLatestPicturesTaken) {
  const Pictures pictures(5);
  const std::span<const std::string> all(pictures.paths);
  PictureReadAhead readAhead(std::make_shared<imaging::KeptMappings>(), NewThreads());
  std::vector<imaging::PictureTaken> taken;
  for (std::size_t current = 0; current < 4; ++current) {
    readAhead.ReadAheadFrom(all.subspan(current), kSize, kSettings, nullptr);
    if (current == 0) continue;
    std::optional<imaging::PictureTaken> picture = readAhead.Take(all[current], kSize);
    ASSERT_TRUE(picture) << "picture " << current;
    taken.push_back(std::move(*picture));
  }
  const auto given = [&](std::size_t i) {
    return !readAhead.TakeEncoded(taken[i].picture.stretched.Rows(), kSettings).empty();
  };
  EXPECT_FALSE(given(0)) << "the first picture's";
  EXPECT_TRUE(given(1)) << "the second picture's";
  EXPECT_TRUE(given(2)) << "the third picture's";
}

// A file encoded ahead keeps the pixels it was made from until the conversion compares them, and
// the encoder keeps a whole picture's coefficients: beyond 4 Mpixels (2^22) the output is encoded
// in turn, though it is still stretched ahead.
TEST(ReadAhead, EncodesAheadOnlyOutputsOfUpTo4Megapixels) {
  const MemoryFile before(testpictures::MakeBmp24(testpictures::Gradient(8, 8)));
  const MemoryFile large(testpictures::MakeBmp24(testpictures::Gradient(4100, 1030)));
  const std::string upcoming[] = {before.Path(), large.Path()};
  for (const auto& [size, encodedAhead] :
       {std::pair{imaging::DrawnSize{4096, 1024}, true}, {imaging::DrawnSize{4097, 1024}, false}}) {
    PictureReadAhead readAhead(std::make_shared<imaging::KeptMappings>(), NewThreads());
    readAhead.ReadAheadFrom(upcoming, size, kSettings, nullptr);
    const std::optional<imaging::PictureTaken> taken = readAhead.Take(large.Path(), size);
    ASSERT_TRUE(taken && taken->picture.stretched.width == size.width) << size.width;
    EXPECT_EQ(readAhead.TakeEncoded(taken->picture.stretched.Rows(), kSettings).empty(),
              !encodedAhead)
        << size.width << " x " << size.height;
  }
}

// The JPEG file encoded ahead is given for exactly the pixels and settings it was made from,
// wherever their rows lie, once; for anything else the conversion must encode what it has.
TEST(ReadAhead, GivesAFileEncodedAheadOnlyForItsOwnPixelsAndSettings) {
  const MemoryFile source(testpictures::MakeJpeg(testpictures::Noise(640, 480, 12)));
  const std::string upcoming[] = {"converted now", source.Path()};
  const int width = 150;
  const int height = 100;
  const auto rowBytes = static_cast<std::size_t>(3 * width);
  imaging::JpegSettings otherQuality = kSettings;
  otherQuality.quality = 74;
  // Lays the stretched pixels out as the case has them, and names the rows.
  using Layout = std::function<imaging::PixelRows(const imaging::PixelRows&, Bytes&)>;
  const Layout packed = [&](const imaging::PixelRows& from, Bytes& block) {
    block.assign(from.top, from.top + rowBytes * height);
    return imaging::PixelRows{width, height, block.data(), static_cast<std::ptrdiff_t>(rowBytes)};
  };
  // The packed rows, then changed.
  const auto packedAnd = [&packed](std::function<void(imaging::PixelRows&, Bytes&)> change) {
    return Layout([&packed, change](const imaging::PixelRows& from, Bytes& block) {
      imaging::PixelRows rows = packed(from, block);
      change(rows, block);
      return rows;
    });
  };
  struct Case {
    const char* name;
    Layout layout;
    imaging::JpegSettings settings;
    bool given;
  };
  const Case cases[] = {
      {"the same", packed, kSettings, true},
      {"bottom-up with padded rows, as in a BMP file",
       [&](const imaging::PixelRows& from, Bytes& block) {
         const std::size_t stride = rowBytes + 2;
         block.assign(stride * height, 0xEE);
         for (int y = 0; y < height; ++y) {
           std::copy_n(from.Row(y), rowBytes,
                       &block[stride * static_cast<std::size_t>(height - 1 - y)]);
         }
         return imaging::PixelRows{width, height, &block[stride * (height - 1)],
                                   -static_cast<std::ptrdiff_t>(stride)};
       },
       kSettings, true},
      {"one byte changed", packedAnd([](imaging::PixelRows&, Bytes& block) { block.back() ^= 1; }),
       kSettings, false},
      {"other settings", packed, otherQuality, false},
      {"a pixel narrower", packedAnd([](imaging::PixelRows& rows, Bytes&) { --rows.width; }),
       kSettings, false},
      {"a row fewer", packedAnd([](imaging::PixelRows& rows, Bytes&) { --rows.height; }), kSettings,
       false},
  };
  for (const Case& c : cases) {
    PictureReadAhead readAhead(std::make_shared<imaging::KeptMappings>(), NewThreads());
    readAhead.ReadAheadFrom(upcoming, {width, height}, kSettings, nullptr);
    const std::optional<imaging::PictureTaken> taken =
        readAhead.Take(source.Path(), {width, height});
    ASSERT_TRUE(taken && taken->picture.stretched.width == width) << c.name;
    Bytes block;
    const imaging::PixelRows rows = c.layout(taken->picture.stretched.Rows(), block);
    const common::ByteBlock given = readAhead.TakeEncoded(rows, c.settings);
    if (!c.given) {
      EXPECT_TRUE(given.empty()) << c.name;
      continue;
    }
    const common::ByteBlock encoded = imaging::EncodeJpeg(rows, c.settings).value();
    ASSERT_FALSE(encoded.empty());
    EXPECT_EQ(Bytes(given.bytes.get(), given.bytes.get() + given.size),
              Bytes(encoded.bytes.get(), encoded.bytes.get() + encoded.size))
        << c.name;
    EXPECT_TRUE(readAhead.TakeEncoded(rows, c.settings).empty()) << c.name << ": given twice";
  }
}

#ifdef _WIN32
// The process's open handles, each one looked at: Wine answers GetProcessHandleCount with 0.
int OpenHandles() {
  int open = 0;
  for (std::uintptr_t value = 4; value < 65536; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++open;
  }
  return open;
}

// Nothing waits for a thread that reads ahead, so none keeps a handle to it: a run of many
// pictures leaves the process with no more handles than it began with.
TEST(ReadAhead, LeavesNoHandleOfItsThreadsBehind) {
  const Pictures pictures(24);
  const std::span<const std::string> all(pictures.paths);
  const auto run = [](std::span<const std::string> some) {
    const std::shared_ptr<imaging::ReadAheadThreads> threads = NewThreads();
    {
      PictureReadAhead readAhead(std::make_shared<imaging::KeptMappings>(), threads);
      for (std::size_t current = 0; current < some.size(); ++current) {
        readAhead.ReadAheadFrom(some.subspan(current), kSize, std::nullopt, nullptr);
        (void)readAhead.Take(some[current], kSize);
      }
    }
    return AllThreadsEnded(threads);
  };
  ASSERT_TRUE(run(all.first(4)));  // what the process makes once, on its first run
  const int before = OpenHandles();
  ASSERT_TRUE(run(all.subspan(4)));
  // 19 pictures read ahead: a handle kept for each thread would be 19 more.
  EXPECT_LT(OpenHandles(), before + 5) << before << " handles before";
}
#endif

// A picture read ahead counts for its run as one read in turn: where the run protects what it
// reads, as a run of pictures named one by one does, it is no target, and the clean-up that ends
// the run leaves it, though it is named like a leftover of a run gone, while the leftover beside
// it goes.
TEST(ReadAhead, EveryPictureReadAheadOrInTurnIsProtected) {
  const testsupport::TempDir dir;
  // Hidden names of the program's own from a run gone: no process holds these IDs.
#ifdef _WIN32
  const std::string marked = ".trevanik-4294967295-123456-";
#else
  const std::string marked = ".trevanik-" + std::string(32, '0') + "-4242-123456-";
#endif
  const std::string upcoming[] = {dir / "first.jpg", dir / (marked + "Photo123.tmp")};
  const std::string leftover = dir / (marked + "Left1234.tmp");
  const Bytes picture = testpictures::MakeJpeg(testpictures::Noise(64, 48, 1));
  for (const std::string& path : upcoming) testpictures::WriteFile(path, picture);
  testpictures::WriteFile(leftover, {1});
  {
    imaging::RunScope run;
    run.Files().ProtectEveryFileRead();
    for (std::size_t current = 0; current < std::size(upcoming); ++current) {
      run.ReadAheadFrom(std::span<const std::string>(upcoming).subspan(current), kSize, kSettings);
      ASSERT_TRUE(imaging::ReadPictureForDrawing(upcoming[current], kSize, &run)) << current;
    }
    ASSERT_EQ(run.ReadAhead().Counts().taken, 1) << "the second picture was not read ahead";
    // The first was read in turn, the second read ahead.
    for (const std::string& path : upcoming) {
      const common::Result<files::Target> target = files::ResolveTarget(path, &run.Files());
      EXPECT_FALSE(target) << path << " is a target";
      if (!target) {
        EXPECT_EQ(target.error().Kind(), common::Failure::WouldWriteOverSource);
      }
    }
  }
  for (const std::string& path : upcoming) EXPECT_EQ(testpictures::ReadFile(path), picture);
  EXPECT_FALSE(testpictures::Exists(leftover)) << "the run's clean-up never came to the folder";
}

}  // namespace
