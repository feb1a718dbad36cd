// Faults of the file system, kills and load, met by real batch runs. Whatever goes wrong, no
// file of the user may be lost or damaged, no stray file may be left in the target folder, and
// every picture that could not be converted must be counted as a failure.
//
// Most runs are of trevanik-batch as a child process, so that a fault can be put into its calls
// (an LD_PRELOAD library of these tests), its limits, or its death. Runs that need an event
// between two pictures are made in this process, with the real window.

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_block.h"
#include "engine/start_command.h"
#include "files/replace.h"
#include "observe.h"
#include "platform/controls.h"
#include "support/batch_child.h"
#include "support/child_process.h"
#include "support/mounts.h"
#include "support/nobody.h"
#include "support/pictures.h"
#include "support/window_fixture.h"
#include "window/names.h"

namespace {

namespace fs = std::filesystem;
using testpictures::Bytes;
using testpictures::FolderNames;
using testpictures::ReadFile;
using testpictures::WriteFile;
using testpictures::WriteSparseFile;
using testsupport::BatchChild;
using testsupport::Child;
using testsupport::Content;
using testsupport::Finish;
using testsupport::IsCompleteJpeg;
using testsupport::IsProgramTemporary;
using testsupport::kBatchDone;
using testsupport::kNobody;
using testsupport::MakeFolders;
using testsupport::Mount;
using testsupport::Outcome;
using testsupport::PollUntil;
using testsupport::PrivateMounts;
using testsupport::ReadLine;
using testsupport::RunBatch;
using testsupport::Start;
using testsupport::StatusLine;
using testsupport::TempDir;

// The status lines of a run in which only the picture at `failing` (counted from 0) fails.
std::vector<std::string> StatusesWithOneFailure(int total, int failing) {
  std::vector<std::string> lines;
  for (int done = 1; done <= total; ++done) {
    const int failed = failing < done ? 1 : 0;
    lines.push_back(StatusLine(done, done - failed, failed, total));
  }
  return lines;
}

// ---- Files ------------------------------------------------------------------------------------

using Snapshot = std::map<std::string, std::optional<Bytes>>;

Snapshot Take(const std::string& folder, const std::vector<std::string>& names) {
  Snapshot snapshot;
  for (const std::string& name : names) snapshot[name] = Content(folder + "/" + name);
  return snapshot;
}

// For messages: what a target or source holds.
std::string Describe(const std::optional<Bytes>& content, int side) {
  if (!content) return "nothing";
  return std::to_string(content->size()) + " bytes, " +
         (IsCompleteJpeg(*content, side, side) ? "a complete JPEG of the size"
                                               : "not a complete JPEG of the size");
}

// ---- Faults of a batch run, one picture at a time -------------------------------------------

enum class Fault {
  DiskFull,
  FileSizeLimit,
  WriteOfTemporaryFails,
  WriteOfJpegFails,
  SyncFails,
  RenameFails,
  CloseOfTemporaryFails,
  CloseOfJpegFails,
  ReadOnlyTarget,
  ImmutableTarget,
  UnreadableSource,
  SourceVanishes,
  SourceBecomesFolder,
};

struct FaultCase {
  std::string name;
  Fault fault;
  int position;  // of the faulting picture, from 0
};

void PrintTo(const FaultCase& faultCase, std::ostream* out) { *out << faultCase.name; }

constexpr int kPictures = 3;
const char* const kPositionNames[kPictures] = {"first", "middle", "last"};

// The shim's settings for a fault made by it; empty for the others.
std::vector<std::string> ShimSettings(Fault fault) {
  switch (fault) {
    case Fault::WriteOfTemporaryFails:
      return {"TREVANIK_FAULT_CALL=write", "TREVANIK_FAULT_ERRNO=" + std::to_string(ENOSPC)};
    case Fault::WriteOfJpegFails:  // the BMP beside the target is written first
      return {"TREVANIK_FAULT_CALL=write", "TREVANIK_FAULT_SKIP=1"};
    case Fault::SyncFails: return {"TREVANIK_FAULT_CALL=sync"};
    case Fault::RenameFails: return {"TREVANIK_FAULT_CALL=rename"};
    case Fault::CloseOfTemporaryFails:  // the BMP beside the target, once written
      return {"TREVANIK_FAULT_CALL=close"};
    case Fault::CloseOfJpegFails:  // the file written after the BMP
      return {"TREVANIK_FAULT_CALL=close", "TREVANIK_FAULT_SKIP=1"};
    case Fault::UnreadableSource:
      return {"TREVANIK_FAULT_CALL=open", "TREVANIK_FAULT_ERRNO=" + std::to_string(EACCES)};
    case Fault::SourceVanishes: return {"TREVANIK_FAULT_CALL=vanish"};
    case Fault::SourceBecomesFolder: return {"TREVANIK_FAULT_CALL=folder"};
    default: return {};
  }
}

// The pages a file of `bytes` takes on a file system of `block`-sized pages.
std::uint64_t Pages(std::size_t bytes, std::uint64_t block) { return (bytes + block - 1) / block; }

// Sets FS_IMMUTABLE_FL on a file or takes it off; empty when that worked, else the reason.
std::string SetImmutable(const std::string& path, bool immutable) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::strerror(errno);
  int flags = 0;
  std::string reason;
  if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) {
    reason = std::string("FS_IOC_GETFLAGS: ") + std::strerror(errno);
  } else {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    if (::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) != 0) {
      reason = std::string("FS_IOC_SETFLAGS: ") + std::strerror(errno);
    }
  }
  (void)::close(descriptor);  // only read from
  return reason;
}

// The folders of one run: the sources, the reference outputs of a run without faults, and a
// target folder holding some old targets and a file of the user's.
class BatchFixture {
 protected:
  // Three pictures, the faulting one noise at exactly the output size, which gives the largest
  // JPEG of the three; the others are smooth, one of them a JPEG file.
  void MakeThreeSources(int faulting) {
    names = {"a.jpg", "b.bmp", "c.bmp"};
    fs::create_directory(in);
    const Bytes noise = testpictures::MakeBmp24(testpictures::Noise(side, side, 7));
    const Bytes smooth[] = {testpictures::MakeJpeg(testpictures::Gradient(40, 30)),
                            testpictures::MakeBmp24(testpictures::Gradient(33, 17)),
                            testpictures::MakeBmp24(testpictures::CheckeredGradient(21, 30))};
    for (int i = 0; i < 3; ++i) WriteFile(in + "/" + names[i], i == faulting ? noise : smooth[i]);
    sources = Take(in, names);
  }

  // What each picture becomes without a fault; every one is checked to be complete.
  void MakeReference() {
    const std::string folder = dir / "reference";
    fs::create_directory(folder);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = RunBatch(BatchChild(in, folder, side));
    referenceTime = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(outcome.exitCode, 0) << outcome.summary;
    for (const std::string& name : names) {
      reference[name] = ReadFile(folder + "/" + name);
      ASSERT_TRUE(IsCompleteJpeg(reference[name], side, side)) << name;
    }
  }

  // An older conversion of another size for each picture for which `old` holds: a real JPEG,
  // unlike any new one.
  void MakeTargets(const std::function<bool(int)>& old) {
    fs::create_directories(out);
    WriteFile(out + "/notes.txt", {'m', 'i', 'n', 'e'});
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (old(static_cast<int>(i))) {
        WriteFile(out + "/" + names[i],
                  testpictures::MakeJpeg(testpictures::Gradient(5 + static_cast<int>(i), 4)));
      }
    }
    targets = Take(out, names);
    targets["notes.txt"] = Content(out + "/notes.txt");
  }

  // What must hold after any run, even a killed one: each target holds its old content (or is
  // absent, as before) or the complete conversion; the user's other file is untouched; the
  // sources are as they were, but for one that the fault itself changed; and the folder holds
  // nothing else, but for the program's hidden temporary files when `temporaries` allows.
  // Returns how many targets were converted.
  int ExpectNothingLost(bool temporaries, int changedSource = -1) {
    int converted = 0;
    std::vector<std::string> allowed = {"notes.txt"};
    for (const std::string& name : names) {
      const std::optional<Bytes> now = Content(out + "/" + name);
      if (now && now == reference[name]) {
        ++converted;
      } else {
        EXPECT_TRUE(now == targets[name]) << name << " was " << Describe(targets[name], side)
                                          << ", now holds " << Describe(now, side);
      }
      if (now) allowed.push_back(name);
    }
    EXPECT_TRUE(Content(out + "/notes.txt") == targets["notes.txt"]);
    // A conversion cut short leaves at most its BMP and the JPEG it was writing.
    int leftovers = 0;
    for (const std::string& name : FolderNames(out)) {
      if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) continue;
      EXPECT_TRUE(temporaries && IsProgramTemporary(name)) << name << " was left behind";
      ++leftovers;
    }
    EXPECT_LE(leftovers, 2);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (static_cast<int>(i) == changedSource) continue;
      EXPECT_TRUE(Content(in + "/" + names[i]) == sources[names[i]]) << names[i] << " changed";
    }
    return converted;
  }

  // After a run that ended: the picture at `faulting` failed, keeping its old target, and every
  // other one was converted.
  void ExpectOnlyOneFailed(int faulting, Fault fault) {
    const bool sourceChanged =
        fault == Fault::SourceVanishes || fault == Fault::SourceBecomesFolder;
    const int converted = ExpectNothingLost(false, sourceChanged ? faulting : -1);
    EXPECT_EQ(converted, static_cast<int>(names.size()) - 1);
    EXPECT_TRUE(Content(out + "/" + names[static_cast<std::size_t>(faulting)]) ==
                targets[names[static_cast<std::size_t>(faulting)]]);
    const std::string source = in + "/" + names[static_cast<std::size_t>(faulting)];
    if (fault == Fault::SourceVanishes) {
      EXPECT_FALSE(testpictures::Exists(source));
    } else if (fault == Fault::SourceBecomesFolder) {
      EXPECT_TRUE(fs::is_directory(source));
    }
  }

  TempDir dir;
  int side = 8;  // of every output
  std::string in = dir / "in";
  std::string out = dir / "out";
  std::vector<std::string> names;  // of the pictures, in the order of conversion
  Snapshot sources;
  Snapshot targets;
  std::map<std::string, Bytes> reference;
  std::chrono::steady_clock::duration referenceTime{};
};

class FaultTest : public BatchFixture, public testing::TestWithParam<FaultCase> {
 protected:
  void TearDown() override {
    if (immutable_) (void)SetImmutable(*immutable_, false);  // else the folder could not go
  }

  // Fills the file system of the target folder so that the conversions around the faulting
  // picture find room and it does not: its JPEG takes a page more than the others', and the
  // free pages are counted as the run will use them. Empty when that could be arranged.
  std::string FillDisk(const std::string& filler, int faulting) {
    struct statvfs disk {};
    if (::statvfs(out.c_str(), &disk) != 0) return "statvfs failed";
    const std::uint64_t block = disk.f_bsize;
    const std::size_t bmpSize = 54 + static_cast<std::size_t>((3 * side + 3) / 4 * 4) * side;
    const auto runsAsPlanned = [&](std::uint64_t free) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // The BMP beside the target, the new JPEG and the old target exist at once.
        const std::uint64_t needed = Pages(bmpSize, block) + Pages(reference[name].size(), block);
        const bool fits = needed <= free;
        if (fits == (static_cast<int>(i) == faulting)) return false;
        if (fits) {
          free = free + Pages(targets[name] ? targets[name]->size() : 0, block) -
                 Pages(reference[name].size(), block);
        }
      }
      return true;
    };
    std::uint64_t wanted = 0;
    while (wanted < 256 && !runsAsPlanned(wanted)) ++wanted;
    if (wanted == 256) return "no amount of free space fails only the faulting picture";
    if (disk.f_bavail < wanted) return "the disk is too small";
    WriteFile(filler, Bytes((disk.f_bavail - wanted) * block, 0));
    if (::statvfs(out.c_str(), &disk) != 0 || disk.f_bavail != wanted) {
      return "the disk did not fill as planned";
    }
    return {};
  }

  std::optional<std::string> immutable_;
};

TEST_P(FaultTest, TheFaultingPictureFailsAloneAndNoFileIsLost) {
  const FaultCase& param = GetParam();
  const int k = param.position;
  const auto faulting = static_cast<std::size_t>(k);
  // The full disk needs JPEGs that differ in pages; the size limit needs JPEGs larger than the
  // BMP written beside them, which only very small pictures give.
  side = param.fault == Fault::DiskFull ? 96 : 8;
  MakeThreeSources(k);
  ASSERT_NO_FATAL_FAILURE(MakeReference());

  Mount disk;
  if (param.fault == Fault::DiskFull) {
    if (const std::string why = PrivateMounts(); !why.empty()) GTEST_SKIP() << why;
    fs::create_directory(dir / "disk");
    if (const std::string why = disk.Make("tmpfs", dir / "disk", "tmpfs", 0, "size=1m");
        !why.empty()) {
      GTEST_SKIP() << why;
    }
    out = dir / "disk/out";
  }
  // A fault of the target's own file needs an old one there, and so does a failing sync, since
  // only the replacement of a file waits for the disk, and a failing close, to show the old file
  // kept; otherwise the faulting picture's target is
  // absent in the middle, to show that it stays absent. One other picture has an old target too,
  // so that a replacement is seen to work beside the fault.
  const bool ownFile = param.fault == Fault::ReadOnlyTarget ||
                       param.fault == Fault::ImmutableTarget || param.fault == Fault::SyncFails ||
                       param.fault == Fault::CloseOfTemporaryFails ||
                       param.fault == Fault::CloseOfJpegFails;
  MakeTargets([&](int i) { return i == k ? k != 1 || ownFile : i == (k == 0 ? 1 : 0); });

  Child child = BatchChild(in, out, side);
  const std::string target = out + "/" + names[faulting];
  switch (param.fault) {
    case Fault::DiskFull: {
      const std::string why = FillDisk(dir / "disk/filler", k);
      ASSERT_TRUE(why.empty()) << why;
      break;
    }
    case Fault::FileSizeLimit: {
      // Between the other JPEGs and the faulting one, and above the BMP written beside each.
      std::size_t others = 0;
      for (const std::string& name : names) {
        if (name != names[faulting]) others = std::max(others, reference[name].size());
      }
      const std::size_t faultingSize = reference[names[faulting]].size();
      child.fileSizeLimit = (others + faultingSize) / 2;
      ASSERT_LT(others, child.fileSizeLimit);
      ASSERT_LT(child.fileSizeLimit, faultingSize);
      ASSERT_LT(54u + (3 * side + 3) / 4 * 4 * side, child.fileSizeLimit);
      break;
    }
    case Fault::ReadOnlyTarget: ASSERT_EQ(::chmod(target.c_str(), 0444), 0); break;
    case Fault::ImmutableTarget:
      if (const std::string why = SetImmutable(target, true); !why.empty()) {
        GTEST_SKIP() << "immutable files are not supported here: " << why;
      }
      immutable_ = target;
      break;
    default:
      child.preloadShim = true;
      child.environment = ShimSettings(param.fault);
      child.environment.push_back("TREVANIK_FAULT_SOURCE=" + in + "/" + names[faulting]);
      child.environment.push_back("TREVANIK_FAULT_PICTURE=" + std::to_string(k));
      child.environment.push_back("TREVANIK_FAULT_FOLDER=" + out);
      child.environment.push_back("TREVANIK_FAULT_REPORT=" + (dir / "struck"));
      break;
  }

  const Outcome outcome = RunBatch(child);

  if (child.preloadShim) {
    EXPECT_TRUE(fs::exists(dir / "struck")) << "the fault never struck";
  }
  EXPECT_EQ(outcome.exitCode, 0) << outcome.summary;
  EXPECT_EQ(outcome.statuses, StatusesWithOneFailure(kPictures, k));
  EXPECT_EQ(outcome.messages, std::vector<std::string>{kBatchDone});
  if (immutable_) {
    EXPECT_EQ(SetImmutable(target, false), "");
    immutable_.reset();
  }
  ExpectOnlyOneFailed(k, param.fault);
}

// Every fault at every position.
std::vector<FaultCase> Positions(std::initializer_list<std::pair<Fault, const char*>> faults,
                                 std::initializer_list<int> positions = {0, 1, 2}) {
  std::vector<FaultCase> cases;
  for (const auto& [fault, name] : faults) {
    for (const int position : positions) {
      cases.push_back({std::string(name) + "_" + kPositionNames[position], fault, position});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Batch, FaultTest,
                         testing::ValuesIn(Positions({
                             {Fault::DiskFull, "DiskFull"},
                             {Fault::FileSizeLimit, "FileSizeLimit"},
                             {Fault::WriteOfTemporaryFails, "WriteOfTemporaryFails"},
                             {Fault::WriteOfJpegFails, "WriteOfJpegFails"},
                             {Fault::SyncFails, "SyncFails"},
                             {Fault::RenameFails, "RenameFails"},
                             {Fault::CloseOfTemporaryFails, "CloseOfTemporaryFails"},
                             {Fault::CloseOfJpegFails, "CloseOfJpegFails"},
                             {Fault::ReadOnlyTarget, "ReadOnlyTarget"},
                             {Fault::ImmutableTarget, "ImmutableTarget"},
                             {Fault::UnreadableSource, "UnreadableSource"},
                             {Fault::SourceVanishes, "SourceVanishes"},
                             {Fault::SourceBecomesFolder, "SourceBecomesFolder"},
                         })),
                         testpictures::CaseName());

// ---- Faults that come between two pictures, in this process --------------------------------

// The real window in batch mode. `betweenPictures` is called with 0 before the run, and with the
// count of pictures done each time the run lets events through after one.
class InProcessTest : public testsupport::MainWindowTest,
                      public BatchFixture,
                      public testing::WithParamInterface<FaultCase> {
 protected:
  Outcome RunHere(const std::function<void(int done)>& betweenPictures) {
    using namespace window;
    static_cast<QAbstractButton*>(platform::ControlWidget(单选框2))->click();
    platform::WriteText(编辑框_宽度, std::to_string(side));
    platform::WriteText(编辑框_高度, std::to_string(side));
    platform::WriteText(编辑框_多_源, in);
    platform::WriteText(编辑框_多_后, out);
    Outcome outcome;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      const std::string status = platform::ReadText(透明标签7);
      if (!outcome.statuses.empty() && outcome.statuses.back() == status) return;
      outcome.statuses.push_back(status);
      betweenPictures(static_cast<int>(outcome.statuses.size()));
    });
    betweenPictures(0);
    watcher.start();
    engine::StartCommand();
    watcher.stop();
    outcome.messages = messages;
    outcome.exitCode = 0;
    return outcome;
  }
};

using ReadOnlyFolderTest = InProcessTest;

// The target folder is a read-only mount while the faulting picture is converted: root itself
// can write nothing there.
TEST_P(ReadOnlyFolderTest, TheFaultingPictureFailsAloneAndNoFileIsLost) {
  const int k = GetParam().position;
  if (const std::string why = PrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  MakeThreeSources(k);
  ASSERT_NO_FATAL_FAILURE(MakeReference());
  MakeTargets([&](int i) { return i == k ? k != 1 : i == (k == 0 ? 1 : 0); });
  Mount bind;
  if (const std::string why = bind.Make(out.c_str(), out, nullptr, MS_BIND, nullptr);
      !why.empty()) {
    GTEST_SKIP() << why;
  }

  const Outcome outcome = RunHere([&](int done) {
    if (done == k) {
      ASSERT_TRUE(bind.ReadOnly(true)) << std::strerror(errno);
      EXPECT_LT(::open((out + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), 0);
      EXPECT_EQ(errno, EROFS);
    }
    if (done == k + 1) {
      ASSERT_TRUE(bind.ReadOnly(false)) << std::strerror(errno);
    }
  });

  EXPECT_EQ(outcome.statuses, StatusesWithOneFailure(kPictures, k));
  EXPECT_EQ(outcome.messages, std::vector<std::string>{kBatchDone});
  ExpectOnlyOneFailed(k, Fault::ReadOnlyTarget);
}

INSTANTIATE_TEST_SUITE_P(Batch, ReadOnlyFolderTest,
                         testing::ValuesIn(Positions({{Fault::ReadOnlyTarget, "ReadOnlyFolder"}})),
                         testpictures::CaseName());

using SourceGoneTest = InProcessTest;

// The source is removed, or replaced by a folder, after the scan listed it, while the run lets
// events through after the previous picture. (The first picture follows the scan with no events
// between; the shim's cases above cover it.)
TEST_P(SourceGoneTest, TheFaultingPictureFailsAloneAndNoFileIsLost) {
  const FaultCase& param = GetParam();
  const int k = param.position;
  MakeThreeSources(k);
  ASSERT_NO_FATAL_FAILURE(MakeReference());
  MakeTargets([&](int i) { return i == k ? k != 1 : i == (k == 0 ? 1 : 0); });
  const std::string source = in + "/" + names[static_cast<std::size_t>(k)];

  const Outcome outcome = RunHere([&](int done) {
    if (done != k) return;
    ASSERT_TRUE(fs::remove(source));
    if (param.fault == Fault::SourceBecomesFolder) {
      ASSERT_TRUE(fs::create_directory(source));
    }
  });

  EXPECT_EQ(outcome.statuses, StatusesWithOneFailure(kPictures, k));
  EXPECT_EQ(outcome.messages, std::vector<std::string>{kBatchDone});
  ExpectOnlyOneFailed(k, param.fault);
}

INSTANTIATE_TEST_SUITE_P(Batch, SourceGoneTest,
                         testing::ValuesIn(Positions({{Fault::SourceVanishes, "Removed"},
                                                      {Fault::SourceBecomesFolder,
                                                       "ReplacedByFolder"}},
                                                     {1, 2})),
                         testpictures::CaseName());

// ---- Kills --------------------------------------------------------------------------------

// The process dies at one call of the middle picture's conversion, before the call is made: at
// each such call in turn, as many as the conversion makes.
class CrashPointTest : public BatchFixture, public testing::TestWithParam<FaultCase> {};

TEST_P(CrashPointTest, LeavesNothingButTheProgramsHiddenFiles) {
  const FaultCase& param = GetParam();
  const int k = param.position;
  MakeThreeSources(k);
  ASSERT_NO_FATAL_FAILURE(MakeReference());
  int crashes = 0;
  for (int skip = 0; skip < 10 && !HasFailure(); ++skip) {
    SCOPED_TRACE("call " + std::to_string(skip + 1));
    fs::remove_all(out);
    MakeTargets([](int) { return true; });
    Child child = BatchChild(in, out, side);
    child.preloadShim = true;
    child.environment = {
        std::string("TREVANIK_FAULT_CALL=") + param.name.substr(0, param.name.find('_')),
        "TREVANIK_FAULT_SKIP=" + std::to_string(skip), "TREVANIK_FAULT_KILL=1",
        "TREVANIK_FAULT_PICTURE=" + std::to_string(k), "TREVANIK_FAULT_FOLDER=" + out};
    const Outcome outcome = RunBatch(child);
    if (outcome.signal != SIGKILL) {  // the conversion makes no more such calls
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(ExpectNothingLost(false), kPictures);
      break;
    }
    ++crashes;
    EXPECT_EQ(ExpectNothingLost(true), k) << "the pictures before the crash are not all converted";
  }
  EXPECT_GT(crashes, 0) << "the conversion never made the call";
}

INSTANTIATE_TEST_SUITE_P(Batch, CrashPointTest,
                         testing::ValuesIn(Positions({{Fault::WriteOfTemporaryFails, "write"},
                                                      {Fault::SyncFails, "sync"},
                                                      {Fault::RenameFails, "rename"}},
                                                     {1})),
                         testpictures::CaseName());

class KillTest : public BatchFixture, public testing::Test {};

TEST_F(KillTest, AtRandomMomentsNoFileIsDamagedOrLost) {
  side = 240;
  constexpr int kRunPictures = 8;
  fs::create_directory(in);
  for (int i = 0; i < kRunPictures; ++i) {
    names.push_back("p" + std::to_string(i) + ".bmp");
    const auto picture = i % 2 == 0
                             ? testpictures::Gradient(160 + i, 120)
                             : testpictures::Noise(160, 120 + i, static_cast<std::uint32_t>(i));
    WriteFile(in + "/" + names.back(), testpictures::MakeBmp24(picture));
  }
  sources = Take(in, names);
  ASSERT_NO_FATAL_FAILURE(MakeReference());
  // The reference run's time, start-up included, spread over its pictures: a kill up to then
  // after a picture is let go may come anywhere in the next conversion, or after it.
  const auto perPicture =
      std::chrono::duration_cast<std::chrono::microseconds>(referenceTime).count() / kRunPictures;

  std::mt19937 random(20240611);
  std::uniform_int_distribution<long> delay(0, perPicture);
  for (int iteration = 0; iteration < 4 * kRunPictures && !HasFailure(); ++iteration) {
    const int done = iteration % kRunPictures;  // pictures let through before the kill
    SCOPED_TRACE("iteration " + std::to_string(iteration) + ", after picture " +
                 std::to_string(done));
    fs::remove_all(out);
    MakeTargets([](int i) { return i % 2 == 0; });
    Child child;
    child.arguments = {"--step", in, out, std::to_string(side), std::to_string(side)};
    int output = -1;
    int input = -1;
    const pid_t pid = Start(child, output, &input);
    ASSERT_GT(pid, 0);
    std::string pending;
    for (int picture = 1; picture <= done; ++picture) {
      const std::optional<std::string> line = ReadLine(output, pending);
      EXPECT_TRUE(line && line->rfind("status=", 0) == 0) << "no status after picture " << picture;
      if (!line) break;
      EXPECT_EQ(::write(input, "g", 1), 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    EXPECT_EQ(::kill(pid, SIGKILL), 0);
    (void)::close(input);  // only written to
    const Outcome outcome = Finish(pid, output);
    EXPECT_EQ(outcome.signal, SIGKILL) << "the run ended before the kill: " << outcome.summary;
    const int converted = ExpectNothingLost(true);
    // The picture in progress may have been put in place just before the kill.
    EXPECT_GE(converted, done);
    EXPECT_LE(converted, done + 1);
  }
}

// ---- Files that are no pictures, reads that never end, leftovers --------------------------

// The peak memory the batch driver reports, in KiB; -1 when it reported none.
long PeakMemoryKib(const Outcome& outcome) {
  const std::size_t at = outcome.summary.find("peak_rss_kib=");
  if (at == std::string::npos) return -1;
  return std::atol(outcome.summary.c_str() + at + std::strlen("peak_rss_kib="));
}

// Files of 2 GiB named as pictures, each refused by its first bytes or by what they claim
// before the rest is read, or read no further than its picture could go: four of them, three
// read at a time, once took 35 s and 6 GB.
TEST(HugeFileTest, FilesThatCannotBePicturesAreRefusedUnread) {
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  fs::create_directory(in);
  fs::create_directory(out);
  constexpr std::uint64_t kSize = std::uint64_t{2} << 30;
  WriteSparseFile(in + "/a.jpg", kSize, {{0, {0, 0, 0, 0}}});        // no kind at all
  WriteSparseFile(in + "/b.jpg", kSize, {{0, {0xFF, 0xD8, 0xFF}}});  // no headers, no end
  Bytes header = testpictures::MakeBmp24(testpictures::Gradient(2, 2));
  header.resize(54);
  header[18] = 0x20;  // 20000 x 20000: past the pixel bound, though the file is long enough
  header[19] = 0x4E;
  header[22] = 0x20;
  header[23] = 0x4E;
  WriteSparseFile(in + "/c.bmp", kSize, {{0, header}});
  WriteSparseFile(in + "/d.jpg", kSize, {{0, {'B', 'M', 1, 2, 3}}});  // headers cut off
  WriteFile(in + "/e.bmp", testpictures::MakeBmp24(testpictures::Gradient(9, 7)));

  const Outcome outcome = RunBatch(BatchChild(in, out, 8));

  EXPECT_EQ(outcome.exitCode, 0) << outcome.summary;
  EXPECT_EQ(outcome.statuses.back(), StatusLine(5, 1, 4, 5));
  EXPECT_EQ(FolderNames(out), std::vector<std::string>{"e.bmp"});
  const long peak = PeakMemoryKib(outcome);
  EXPECT_GT(peak, 0) << outcome.summary;
  EXPECT_LT(peak, 1L << 20) << "KiB at the peak, for files refused by their first bytes";
}

// A read ahead that never comes back, as in a file system that stopped answering: closing the
// window ends the run, and the program, without waiting for it.
TEST(StuckReadTest, ClosingTheWindowDoesNotWaitForAReadAhead) {
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  MakeFolders(in, out, {"1.bmp", "2.bmp", "3.bmp", "4.bmp"});
  Child child;
  child.arguments = {"--step", in, out, "8", "8"};
  child.preloadShim = true;
  child.environment = {"TREVANIK_FAULT_CALL=stall", "TREVANIK_FAULT_SOURCE=" + in + "/3.bmp",
                       "TREVANIK_FAULT_FOLDER=" + out, "TREVANIK_FAULT_REPORT=" + dir / "stalled"};
  int output = -1;
  int input = -1;
  const pid_t pid = Start(child, output, &input);
  ASSERT_GT(pid, 0);
  std::string pending;
  const std::optional<std::string> first = ReadLine(output, pending);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "status=\"" + StatusLine(1, 1, 0, 4) + "\"");
  // By the time the first picture is done, the third is being read ahead.
  EXPECT_TRUE(PollUntil([&] { return fs::exists(dir / "stalled"); }, std::chrono::seconds(5)))
      << "the third picture was never read ahead";
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(::write(input, "q", 1), 1);
  (void)::close(input);  // only written to
  // The stuck read lasts a minute; the program must be gone long before.
  int status = 0;
  pid_t waited = 0;
  PollUntil([&] { return (waited = ::waitpid(pid, &status, WNOHANG)) != 0; },
            std::chrono::seconds(20));
  EXPECT_EQ(waited, pid) << "still running 20 s after the window was closed";
  if (waited != pid) {
    (void)::kill(pid, SIGKILL);
    (void)::waitpid(pid, &status, 0);
  }
  (void)::close(output);  // only read from
  std::printf("ended %lld ms after the close\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - closed)
                                         .count()));
  EXPECT_EQ(FolderNames(out), std::vector<std::string>{"1.bmp"});
}

// A run killed while a picture's new file has its hidden name leaves that file; the next run
// over the folder removes it, and nothing else: files of the user's named like the program's, a
// file of the program's still in use (as by a run on another machine sharing the folder), or
// another user's.
TEST(LeftoverTest, TheNextRunRemovesWhatAKilledRunLeftAndNothingElse) {
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  MakeFolders(in, out, {"1.bmp", "2.bmp", "3.bmp"});
  // Over an old target the second such call of the second picture is its rename into place:
  // the file then has its hidden name, where the file system gives it none before.
  WriteFile(out + "/2.bmp", testpictures::MakeJpeg(testpictures::Gradient(5, 4)));
  Child killed = BatchChild(in, out, 8);
  killed.preloadShim = true;
  killed.environment = {"TREVANIK_FAULT_CALL=rename", "TREVANIK_FAULT_SKIP=1",
                        "TREVANIK_FAULT_KILL=1", "TREVANIK_FAULT_PICTURE=1",
                        "TREVANIK_FAULT_FOLDER=" + out};
  const Outcome crash = RunBatch(killed);
  ASSERT_EQ(crash.signal, SIGKILL);
  std::vector<std::string> left;
  for (const std::string& name : FolderNames(out)) {
    if (IsProgramTemporary(name)) left.push_back(name);
  }
  ASSERT_EQ(left.size(), 1u) << "the killed run left no hidden file to clean up";
  const std::string leftover = left.front();

  // ".trevanik-", the boot ID in 32 digits, "-", the process, "-", its start, "-", 8 letters,
  // ".tmp". Names one character longer than that in any part are the user's.
  const std::size_t afterBoot = leftover.find('-', 10);
  const std::size_t afterProcess = leftover.find('-', afterBoot + 1);
  const auto longer = [&leftover](std::size_t at, const char* what) {
    return leftover.substr(0, at) + what + leftover.substr(at);
  };
  const std::string otherBoot = ".trevanik-" + std::string(32, '0') + leftover.substr(afterBoot);
  std::vector<std::string> kept = {".trevanik-Ab12Cd.tmp",
                                   ".trevanik-notes1.tmp",
                                   ".trevanik-x.tmp",
                                   otherBoot,
                                   longer(afterBoot, "0"),
                                   longer(afterBoot + 1, "0"),
                                   longer(afterProcess + 1, "0"),
                                   longer(leftover.size() - 4, "x")};
  for (const std::string& name : kept) WriteFile(out + "/" + name, {'m', 'i', 'n', 'e'});
  WriteFile(in + "/.trevanik-notes1.tmp", {'m', 'i', 'n', 'e'});
  const int inUse = ::open((out + "/" + otherBoot).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(inUse, 0);
  ASSERT_EQ(::flock(inUse, LOCK_EX), 0);  // as a run still writing it holds it
  if (::geteuid() == 0) {
    // Another user's leftover, in a folder shared as /tmp is.
    const std::string theirs = leftover.substr(0, leftover.size() - 12) + "Theirs12.tmp";
    WriteFile(out + "/" + theirs, {'m', 'i', 'n', 'e'});
    ASSERT_EQ(::chown((out + "/" + theirs).c_str(), kNobody, kNobody), 0);
    kept.push_back(theirs);
  }

  const Outcome rerun = RunBatch(BatchChild(in, out, 8));
  (void)::close(inUse);  // only read from
  EXPECT_EQ(rerun.exitCode, 0) << rerun.summary;
  std::vector<std::string> expected = {"1.bmp", "2.bmp", "3.bmp"};
  for (const std::string& name : kept) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderNames(out), expected);
  for (const std::string& name : kept) {
    EXPECT_EQ(ReadFile(out + "/" + name), (Bytes{'m', 'i', 'n', 'e'})) << name;
  }
  EXPECT_EQ(FolderNames(in),
            (std::vector<std::string>{".trevanik-notes1.tmp", "1.bmp", "2.bmp", "3.bmp"}));
}

// Run as an ordinary user, over a folder of that user's: a file the user may not write is not
// replaced, though the folder would let a rename go over it; one the user may write keeps its
// mode (set-group-ID included) and its group.
TEST(PermissionTest, ATargetTheUserMayNotWriteIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  MakeFolders(in, out, {"mine.bmp", "root.bmp", "shared.bmp"});
  const Bytes old = testpictures::MakeJpeg(testpictures::Gradient(5, 4));
  for (const char* name : {"mine.bmp", "root.bmp", "shared.bmp"}) WriteFile(out + "/" + name, old);
  constexpr uid_t kUser = kNobody;
  constexpr gid_t kGroup = 100;
  ASSERT_EQ(::chown(out.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);  // the user may reach the folders
  ASSERT_EQ(::chown((out + "/mine.bmp").c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chmod((out + "/root.bmp").c_str(), 0644), 0);  // root's, readable by all
  ASSERT_EQ(::chown((out + "/shared.bmp").c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chmod((out + "/shared.bmp").c_str(), 02640), 0);

  Child child = BatchChild(in, out, 8);
  child.runAs = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--groups=100", "--"};
  const Outcome outcome = RunBatch(child);

  EXPECT_EQ(outcome.statuses.back(), StatusLine(3, 2, 1, 3)) << outcome.summary;
  struct stat root {};
  ASSERT_EQ(::stat((out + "/root.bmp").c_str(), &root), 0);
  EXPECT_EQ(ReadFile(out + "/root.bmp"), old);
  EXPECT_EQ(root.st_uid, 0u);
  struct stat shared {};
  ASSERT_EQ(::stat((out + "/shared.bmp").c_str(), &shared), 0);
  EXPECT_TRUE(IsCompleteJpeg(ReadFile(out + "/shared.bmp"), 8, 8));
  EXPECT_EQ(shared.st_mode & 07777, 02640u);
  EXPECT_EQ(shared.st_gid, kGroup);
  EXPECT_EQ(shared.st_uid, kUser);
  EXPECT_TRUE(IsCompleteJpeg(ReadFile(out + "/mine.bmp"), 8, 8));
}

// ---- Load -------------------------------------------------------------------------------------

// 2000 pictures, every hundredth of them damaged, are all converted or counted as failed.
TEST(LoadTest, TwoThousandPicturesAreCountedOneByOne) {
  TempDir dir;
  const std::string in = dir / "in";
  std::string out = dir / "out";
  fs::create_directory(in);
  // Over a file system in memory the run spends no time waiting for the disk.
  Mount memory;
  if (PrivateMounts().empty()) {
    fs::create_directory(dir / "memory");
    if (memory.Make("tmpfs", dir / "memory", "tmpfs", 0, "size=64m").empty()) {
      out = dir / "memory/out";
    }
  }
  fs::create_directory(out);
  constexpr int kTotal = 2000;
  const Bytes picture = testpictures::MakeBmp24(testpictures::Gradient(16, 16));
  Bytes damaged = picture;
  damaged.resize(damaged.size() / 2);
  for (int i = 0; i < kTotal; ++i) {
    char name[16];
    (void)std::snprintf(name, sizeof name, "%04d.bmp", i);  // always fits
    WriteFile(in + "/" + name, i % 100 == 99 ? damaged : picture);
  }

  const Outcome outcome = RunBatch(BatchChild(in, out, 16));

  EXPECT_EQ(outcome.exitCode, 0) << outcome.summary;
  ASSERT_EQ(outcome.statuses.size(), static_cast<std::size_t>(kTotal));
  for (int done = 1; done <= kTotal; ++done) {
    const int failed = done / 100;
    ASSERT_EQ(outcome.statuses[static_cast<std::size_t>(done - 1)],
              StatusLine(done, done - failed, failed, kTotal));
  }
  EXPECT_EQ(outcome.messages, std::vector<std::string>{kBatchDone});
  EXPECT_EQ(outcome.summary.rfind("pictures=2000 ", 0), 0u) << outcome.summary;
  const std::vector<std::string> written = FolderNames(out);
  EXPECT_EQ(written.size(), static_cast<std::size_t>(kTotal - kTotal / 100));
  EXPECT_TRUE(IsCompleteJpeg(ReadFile(out + "/" + written.back()), 16, 16));
}

}  // namespace
