// What a run holds on to in the file system, checked at the run's files themselves, where no
// picture is converted.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/error.h"
#include "files/run_files.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kRootIsWritable = 77;

// Runs `check` in a child process as the user nobody, who may not write at the root of the file
// system: a run that took a text for the root could neither leave nor remove anything there. The
// child's exit status comes back; kRootIsWritable when the root is writable all the same.
int InAChildAsNobody(int (*check)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(kRootIsWritable);
    }
    if (::faccessat(AT_FDCWD, "/", W_OK, AT_EACCESS) == 0) ::_exit(kRootIsWritable);
    ::_exit(check());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A target folder box emptied in the middle of a run names no folder. Read as a path, the folder
// of its pictures ("" + "/" + name) would be the root of the file system.
TEST(RunFilesTest, AnEmptyTargetFolderIsRefusedAsMissing) {
  const int outcome = InAChildAsNobody([] {
    files::RunFiles run;
    const common::Result<void> held = run.HoldTargetFolder("");
    if (held) return 1;
    return held.error().Kind() == common::Failure::TargetFolderMissing ? 0 : 2;
  });
  if (outcome == kRootIsWritable) GTEST_SKIP() << "the root of the file system is writable";
  EXPECT_EQ(outcome, 0) << "1: the empty text was held as a folder; 2: refused as another failure";
}

}  // namespace
