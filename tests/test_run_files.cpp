// What a run holds on to in the file system, checked at the run's files themselves, where no
// picture is converted.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_block.h"
#include "common/error.h"
#include "files/file_status.h"
#include "files/folder.h"
#include "files/path.h"
#include "files/replace.h"
#include "files/run_files.h"
#include "new_file.h"
#include "support/pictures.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/nobody.h"
#endif

namespace {

using testpictures::Bytes;
using testpictures::FolderNames;
using testpictures::ReadFile;
using testpictures::WriteFile;
using testsupport::TempDir;
#ifndef _WIN32
using testsupport::ActingAsNobody;
using testsupport::kNobody;
#endif

#ifndef _WIN32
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

// A run's new file is locked from its creation to its end. A clean-up that takes the file for a
// leftover by its name, as a run on another machine that shares the folder does (the boot in the
// name is not that machine's; here a second name of the file marks another boot), leaves it
// while it is in use, and removes it once the file is gone.
TEST(RunFilesTest, ANewFileInUseOutlivesAnotherRunsCleanUp) {
  TempDir dir;
  const std::string seen = dir / Marked(kOtherBoot, "4242", "123456", "InUse123");
  {
    const common::Result<files::NewFile> file =
        files::NewFile::Create(files::Folder::Open(dir.Path()).value(), 0600, nullptr);
    ASSERT_TRUE(file) << file.error().Describe();
    ASSERT_EQ(
        ::linkat(AT_FDCWD, file->ReadPath().c_str(), AT_FDCWD, seen.c_str(), AT_SYMLINK_FOLLOW), 0);
    {
      files::RunFiles other;
      ASSERT_TRUE(other.HoldTargetFolder(dir.Path()));
    }
    EXPECT_TRUE(testpictures::Exists(seen)) << "another run's clean-up removed a file in use";
  }
  {
    files::RunFiles later;
    ASSERT_TRUE(later.HoldTargetFolder(dir.Path()));
  }
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{});
}

// The clean-up removes this user's leftovers alone: another user's, in a folder they share as
// /tmp is shared, stays, though this process may remove it.
TEST(RunFilesTest, TheCleanUpLeavesAnotherUsersLeftovers) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user's takes the superuser to make";
  TempDir dir;
  const std::string shared = dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string mine = Marked(kOtherBoot, "4242", "123456", "Mine1234");
  const std::string theirs = Marked(kOtherBoot, "4243", "123456", "Theirs12");
  WriteFile(shared + "/" + mine, {1});
  WriteFile(shared + "/" + theirs, {1});
  ASSERT_EQ(::chown((shared + "/" + theirs).c_str(), kNobody, kNobody), 0);
  {
    files::RunFiles run;
    ASSERT_TRUE(run.HoldTargetFolder(shared));
  }
  EXPECT_EQ(FolderNames(shared), std::vector<std::string>{theirs});
}

// Nothing of a folder run goes into its source folder, also not through a link at a target that
// leads there: to a source, or to any other file of the folder.
TEST(RunFilesTest, ALinkAtATargetIntoTheSourceFolderIsRefused) {
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  WriteFile(in + "/a.jpg", {'a'});
  WriteFile(in + "/notes.txt", {'n'});
  ASSERT_EQ(::symlink("../in/a.jpg", (out + "/a.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("../in/notes.txt", (out + "/notes.jpg").c_str()), 0);
  files::RunFiles run;
  ASSERT_TRUE(run.HoldSourceFolder(in));
  run.ProtectSources({in + "/a.jpg"});
  ASSERT_TRUE(run.HoldTargetFolder(out));
  common::ByteBlock block = common::ByteBlock::Allocate(1).value();
  block.bytes[0] = 'x';

  for (const char* name : {"a.jpg", "notes.jpg"}) {
    const common::Result<void> replaced = files::ReplaceFile(out + "/" + name, block, &run);

    ASSERT_FALSE(replaced) << name << " was written through";
    EXPECT_EQ(replaced.error().Kind(), common::Failure::WouldWriteOverSource) << name;
  }
  EXPECT_EQ(ReadFile(in + "/a.jpg"), Bytes{'a'});
  EXPECT_EQ(ReadFile(in + "/notes.txt"), Bytes{'n'});
  EXPECT_EQ(FolderNames(in), (std::vector<std::string>{"a.jpg", "notes.txt"}));
}

// The source folder held at the start moved away and another put at its name: a target folder
// that names the new one, however spelled, is refused, as the user, who sees one folder under
// two texts, expects. A folder of its own is held.
TEST(RunFilesTest, ATargetFolderThatTheSourceTextNamesNowIsRefused) {
  TempDir dir;
  const std::string in = dir / "in";
  ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  files::RunFiles run;
  ASSERT_TRUE(run.HoldSourceFolder(in));
  ASSERT_EQ(::rename(in.c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
  ASSERT_EQ(::symlink("in", (dir / "link").c_str()), 0);

  for (const std::string& text : {in + "/", dir / "./in", dir / "link"}) {
    const common::Result<void> held = run.HoldTargetFolder(text);
    ASSERT_FALSE(held) << text << " was held";
    EXPECT_EQ(held.error().Kind(), common::Failure::WouldWriteOverSource) << text;
  }
  EXPECT_TRUE(run.HoldTargetFolder(dir / "out"));
}
#endif

#ifdef _WIN32
// A hidden name of the program's on Windows: made by the process `process` created at `created`
// (in the system's ticks).
std::string Marked(std::string_view process, std::string_view created, std::string_view letters) {
  return ".trevanik-" + std::string(process) + "-" + std::string(created) + "-" +
         std::string(letters) + ".tmp";
}

// The clean-up that ends a run rids the folders it wrote into of the hidden files that processes
// now gone left there: a process ID no process holds, or one that another process holds now,
// created at another time. A file whose maker still runs stays, and so does one that some
// process still holds open, as a living run holds its new files, until it lets go.
TEST(WindowsRunFilesTest, TheCleanUpRemovesTheFilesOfProcessesGoneAndNoOthers) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  ASSERT_TRUE(::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user));
  const std::uint64_t ticks = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  const std::string self = std::to_string(::GetCurrentProcessId());
  const std::string living = Marked(self, std::to_string(ticks), "Living12");
  const std::string held = Marked("4294967295", "123456", "InUse123");
  const std::vector<std::string> gone = {
      Marked("4294967295", "123456", "NoProc12"),  // no process ever has this ID
      Marked(self, std::to_string(ticks + 1), "Reused12"),
  };
  TempDir dir;
  for (const std::string& name : gone) WriteFile(dir / name, {1});
  WriteFile(dir / living, {1});
  WriteFile(dir / held, {1});
  HANDLE holder = ::CreateFileW(testpictures::PathOf(dir / held).c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  {
    files::RunFiles run;
    ASSERT_TRUE(run.HoldTargetFolder(dir.Path()));
  }
  std::vector<std::string> kept = {held, living};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(FolderNames(dir.Path()), kept);
  ::CloseHandle(holder);
  {
    files::RunFiles later;
    ASSERT_TRUE(later.HoldTargetFolder(dir.Path()));
  }
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{living});
}

// A file the run read is never removed by the clean-up at its end, though it is named like a
// leftover of a run gone, and the leftover beside it goes.
TEST(WindowsRunFilesTest, AFileReadIsKept) {
  TempDir dir;
  const std::string read = dir / Marked("4294967295", "123456", "Photo123");
  const std::string leftover = dir / Marked("4294967295", "123456", "Left1234");
  WriteFile(read, {'r'});
  WriteFile(leftover, {1});
  {
    files::RunFiles run;
    const common::Result<files::FileStatus> status =
        files::StatusOf(files::PathAt::AsItStands(read));
    ASSERT_TRUE(status) << status.error().Describe();
    run.ProtectEveryFileRead();
    run.NoteRead(status->identity.id);
    const common::Result<files::Target> target = files::ResolveTarget(read, &run);
    ASSERT_FALSE(target) << "a file read was a target";
    EXPECT_EQ(target.error().Kind(), common::Failure::WouldWriteOverSource);
  }
  EXPECT_EQ(ReadFile(read), Bytes{'r'});
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{files::NameOf(read)});
}
#endif

}  // namespace
