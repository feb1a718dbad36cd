// What a run holds on to in the file system, checked at the run's files themselves, where no
// picture is converted.
#include <gtest/gtest.h>

#include "common/error.h"
#include "files/run_files.h"
#include "tests/support/nobody.h"

namespace {

using testsupport::ActingAsNobody;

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

}  // namespace
