// What a run holds on to in the file system, checked at the run's files themselves, where no
// picture is converted.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "files/replace.h"
#include "files/run_files.h"
#include "support/nobody.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace {

using testpictures::Bytes;
using testpictures::FolderNames;
using testpictures::ReadFile;
using testpictures::WriteFile;
using testsupport::ActingAsNobody;
using testsupport::TempDir;

// A hidden name of the program's: made by the process `process` that started at `start` in the
// boot `boot`.
std::string Marked(std::string_view boot, std::string_view process, std::string_view start,
                   std::string_view letters) {
  return ".trevanik-" + std::string(boot) + "-" + std::string(process) + "-" + std::string(start) +
         "-" + std::string(letters) + ".tmp";
}

// A boot that is not this one.
const std::string kOtherBoot(32, '0');

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// This boot as hidden names hold it, 32 hexadecimal digits; empty when it cannot be read.
std::string ThisBoot() {
  std::string digits;
  for (const char c : FirstLine("/proc/sys/kernel/random/boot_id")) {
    if (c != '-') digits += c;
  }
  return digits.size() == 32 ? digits : std::string();
}

// When this process started, in clock ticks since the boot: the 22nd field of its stat file, the
// 20th after the name's closing parenthesis. Empty when it cannot be read.
std::string StartOfThisProcess() {
  const std::string stat = FirstLine("/proc/self/stat");
  std::size_t at = stat.rfind(')');
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  if (at == std::string::npos) return {};
  return stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

// A target folder box emptied in the middle of a run names no folder. Read as a path, the folder
// of its pictures ("" + "/" + name) would be the root of the file system: the run acts as the
// user nobody, so that were the text held, the run could neither leave nor remove anything there.
TEST(RunFilesTest, AnEmptyTargetFolderIsRefusedAsMissing) {
  const ActingAsNobody unprivileged;
  if (ActingAsNobody::RootIsWritable()) GTEST_SKIP() << "the root of the file system is writable";
  files::RunFiles run;
  const common::Result<void> held = run.HoldTargetFolder("");
  ASSERT_FALSE(held) << "the empty text was held as a folder";
  EXPECT_EQ(held.error().Kind(), common::Failure::TargetFolderMissing);
}

// The clean-up that ends a run rids the folders it wrote into of the hidden files that processes
// now gone left there: made in another boot, by a process ID that no process holds, or by one
// that another process holds now, started at another time. A file whose maker still runs stays,
// though nothing locks it.
TEST(RunFilesTest, TheCleanUpRemovesTheFilesOfProcessesGoneAndNoOthers) {
  const std::string boot = ThisBoot();
  const std::string start = StartOfThisProcess();
  if (boot.empty() || start.empty()) GTEST_SKIP() << "no boot ID or start time to read";
  const std::string self = std::to_string(::getpid());
  const std::string living = Marked(boot, self, start, "Living12");
  const std::vector<std::string> gone = {
      Marked(kOtherBoot, self, start, "OldBoot1"),
      // Above any process ID: Linux gives out 2^22 at most.
      Marked(boot, "4194304", start, "NoProc12"),
      Marked(boot, self, std::to_string(std::stoull(start) + 1), "Reused12"),
  };
  TempDir dir;
  WriteFile(dir / living, {1});
  for (const std::string& name : gone) WriteFile(dir / name, {1});
  {
    files::RunFiles run;
    ASSERT_TRUE(run.HoldTargetFolder(dir.Path()));
  }
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{living});
}

// A file the run read is never removed by the clean-up at its end, though it is named like a
// leftover of a run gone, and the leftover beside it goes. It is no target where the run protects
// every file it reads, as a run of pictures named one by one does; where it does not, as for a
// picture converted onto itself, it is.
TEST(RunFilesTest, AFileReadIsKeptAndIsATargetOnlyWhereReadsAreFree) {
  for (const bool protectReads : {true, false}) {
    SCOPED_TRACE(protectReads ? "reads protected" : "reads free");
    TempDir dir;
    const std::string read = dir / Marked(kOtherBoot, "4242", "123456", "Photo123");
    const std::string leftover = dir / Marked(kOtherBoot, "4242", "123456", "Left1234");
    WriteFile(read, {'r', 'e', 'a', 'd'});
    WriteFile(leftover, {1});
    struct stat status {};
    ASSERT_EQ(::stat(read.c_str(), &status), 0);
    {
      files::RunFiles run;
      if (protectReads) run.ProtectEveryFileRead();
      run.NoteRead(files::FileId::Of(status));
      const common::Result<files::Target> target = files::ResolveTarget(read, &run);
      EXPECT_EQ(target.has_value(), !protectReads);
      if (!target) {
        EXPECT_EQ(target.error().Kind(), common::Failure::WouldWriteOverSource);
      }
    }
    EXPECT_EQ(ReadFile(read), (Bytes{'r', 'e', 'a', 'd'}));
    EXPECT_FALSE(testpictures::Exists(leftover)) << "the run's clean-up never came to the folder";
  }
}

}  // namespace
