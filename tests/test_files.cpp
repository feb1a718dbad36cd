// The files library alone: the program's own temporary files, the replacement of a file, and
// the identity of folders.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_block.h"
#include "common/error.h"
#include "files/replace.h"
#include "files/temporary_file.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace testpictures;
using testsupport::TempDir;

common::ByteBlock Block(const Bytes& bytes) {
  common::ByteBlock block = common::ByteBlock::Allocate(bytes.size()).value();
  std::copy(bytes.begin(), bytes.end(), block.bytes.get());
  return block;
}

// The file is read by its path while its owner lives and is gone with it. It never stands among
// the user's files under a name a folder scan could pick up: where the file system allows, it
// has no name in the folder at all.
TEST(TemporaryFile, IsReadByItsPathAndLeavesNothingInTheFolder) {
  TempDir dir;
  {
    common::Result<files::TemporaryFile> file =
        files::WriteTemporaryFileBeside(dir / "target.jpg", Block({4, 5, 6}), nullptr);
    ASSERT_TRUE(file.has_value());
    const auto names = FolderNames(dir.Path());
    ASSERT_LE(names.size(), 1u);
    for (const std::string& name : names) EXPECT_EQ(name[0], '.');
    EXPECT_EQ(ReadFile(file->Path()), (Bytes{4, 5, 6}));
    files::TemporaryFile moved = std::move(*file);
    file = files::TemporaryFile();
    EXPECT_EQ(ReadFile(moved.Path()), (Bytes{4, 5, 6}));
  }
  EXPECT_TRUE(FolderNames(dir.Path()).empty());
  EXPECT_FALSE(files::WriteTemporaryFileBeside(dir / "none/target.jpg", Block({1}), nullptr).has_value());
  EXPECT_TRUE(FolderNames(dir.Path()).empty());
}

TEST(SameExistingFolder, SeesThroughSpellingsAndLinks) {
  TempDir dir;
  ::mkdir((dir / "pics").c_str(), 0755);
  ::mkdir((dir / "other").c_str(), 0755);
  ASSERT_EQ(::symlink((dir / "pics").c_str(), (dir / "link").c_str()), 0);
  WriteFile(dir / "file", {1});
  EXPECT_TRUE(files::SameExistingFolder(dir / "pics", dir / "pics/"));
  EXPECT_TRUE(files::SameExistingFolder(dir / "pics", dir / "other/../pics"));
  EXPECT_TRUE(files::SameExistingFolder(dir / "link", dir / "pics"));
  EXPECT_FALSE(files::SameExistingFolder(dir / "pics", dir / "other"));
  EXPECT_FALSE(files::SameExistingFolder(dir / "file", dir / "file"));
  EXPECT_FALSE(files::SameExistingFolder(dir / "none", dir / "none"));
  EXPECT_FALSE(files::SameExistingFolder("", ""));
}

// The target is a new file, not the old one written over: what the user set on the old one and
// a link pointing at it must survive.
TEST(ReplaceFileTest, KeepsThePermissionsAndFollowsALink) {
  TempDir dir;
  const Bytes written(3, 7);
  const common::ByteBlock block = Block(written);

  WriteFile(dir / "private.jpg", {1});
  ASSERT_EQ(::chmod((dir / "private.jpg").c_str(), 0600), 0);
  ASSERT_TRUE(files::ReplaceFile(dir / "private.jpg", block, nullptr));
  EXPECT_EQ(ReadFile(dir / "private.jpg"), written);
  EXPECT_EQ(fs::status(dir / "private.jpg").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  fs::create_directory(dir / "elsewhere");
  WriteFile(dir / "elsewhere/real.jpg", {1});
  fs::create_symlink("elsewhere/real.jpg", dir / "link.jpg");
  ASSERT_TRUE(files::ReplaceFile(dir / "link.jpg", block, nullptr));
  EXPECT_TRUE(fs::is_symlink(dir / "link.jpg"));
  EXPECT_EQ(ReadFile(dir / "elsewhere/real.jpg"), written);

  const mode_t mask = ::umask(022);
  ASSERT_TRUE(files::ReplaceFile(dir / "new.jpg", block, nullptr));
  (void)::umask(mask);  // only returns the mask it replaces
  EXPECT_EQ(fs::status(dir / "new.jpg").permissions(), static_cast<fs::perms>(0644));
  EXPECT_EQ(FolderNames(dir.Path()),
            (std::vector<std::string>{"elsewhere", "link.jpg", "new.jpg", "private.jpg"}));
  EXPECT_EQ(FolderNames(dir / "elsewhere"), std::vector<std::string>{"real.jpg"});
}

}  // namespace
