// The files library alone: paths as texts, folders opened by descriptor, the program's own
// temporary files, the replacement of a file, on every kind of file system a user writes pictures
// to and whatever another program does at the name meanwhile, and the identity of folders.
#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_block.h"
#include "common/error.h"
#include "files/folder.h"
#include "files/listing.h"
#include "files/path.h"
#include "files/replace.h"
#include "files/source_file.h"
#include "files/temporary_file.h"
#include "new_file.h"
#include "support/pictures.h"
#include "support/temp_dir.h"
#ifdef _WIN32
#include "win32/native.h"
#else
#include "support/mounts.h"
#include "support/nobody.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace testpictures;
using testsupport::TempDir;
#ifndef _WIN32
using testsupport::FileSystemKind;
using testsupport::ImageMount;
#endif

common::ByteBlock Block(const Bytes& bytes) {
  common::ByteBlock block = common::ByteBlock::Allocate(bytes.size()).value();
  std::copy(bytes.begin(), bytes.end(), block.bytes.get());
  return block;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// What a folder holds, hidden files included, by content alone: each file's bytes as text, each
// link as "-> " and its text; sorted.
std::vector<std::string> Contents(const std::string& folder) {
  std::vector<std::string> contents;
  for (const std::string& name : FolderNames(folder)) {
    const std::string path = folder + "/" + name;
    if (fs::is_symlink(path)) {
      contents.push_back("-> " + fs::read_symlink(path).string());
    } else {
      const Bytes bytes = ReadFile(path);
      contents.emplace_back(bytes.begin(), bytes.end());
    }
  }
  std::sort(contents.begin(), contents.end());
  return contents;
}

// For one test, the library's new files as on a file system with unnamed files or without them,
// and another program that acts at a name just before a new file takes it: a hidden name the
// file is created under, or the target's.
class Meanwhile {
 public:
  explicit Meanwhile(bool unnamedFiles, std::function<void(const std::string& name)> act = {}) {
    files::TestSeam().unnamedFiles = unnamedFiles;
    if (act) {
      files::TestSeam().beforeTakingName = [act](const files::Folder&, const std::string& name) {
        act(name);
      };
    }
  }
  ~Meanwhile() { files::TestSeam() = {}; }
  Meanwhile(const Meanwhile&) = delete;
  Meanwhile& operator=(const Meanwhile&) = delete;
};

#ifndef _WIN32
// The umask for one test.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { (void)::umask(old_); }  // only returns the mask it replaces
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};
#endif

// The folder and the name around the last separator: a bare name lies in ".", and a name just
// after the first separator in "/", never in the empty text, which names no folder at all.
TEST(PathTest, FolderAndNameLieAroundTheLastSeparator) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
#ifdef _WIN32
  // "\" and "/" alike; a drive's root keeps its separator, a drive without one is the folder.
  const Case cases[] = {
      {"x.jpg", ".", "x.jpg"},
      {"\\x.jpg", "\\", "x.jpg"},
      {"/x.jpg", "\\", "x.jpg"},
      {"D:\\x.jpg", "D:\\", "x.jpg"},
      {"D:/x.jpg", "D:/", "x.jpg"},
      {"D:x.jpg", "D:", "x.jpg"},
      {"D:\\pics\\x.jpg", "D:\\pics", "x.jpg"},
      {"pics/a\\x.jpg", "pics/a", "x.jpg"},
      {"\\\\?\\D:\\x.jpg", "\\\\?\\D:\\", "x.jpg"},
      {"\\\\server\\share\\x.jpg", "\\\\server\\share", "x.jpg"},
      {"pics\\", "pics", ""},
  };
#else
  const Case cases[] = {
      {"x.jpg", ".", "x.jpg"},         {"/x.jpg", "/", "x.jpg"},
      {"pics/x.jpg", "pics", "x.jpg"}, {"/pics/x.jpg", "/pics", "x.jpg"},
      {"a/b/x.jpg", "a/b", "x.jpg"},   {"pics/", "pics", ""},
  };
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(files::FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(files::NameOf(c.path), c.name) << c.path;
  }
}

#ifdef _WIN32
// Where a link's whole text leaves the root it starts from: a drive, a volume, a share, in every
// spelling the system writes a link in; a text relative to the link's folder has no root.
TEST(PathTest, AWholePathsRootEndsAfterItsDriveVolumeOrShare) {
  const struct {
    const char* path;
    std::size_t root;
  } cases[] = {
      {"D:\\pics\\x.jpg", 3},
      {"D:/x.jpg", 3},
      {"D:x.jpg", 0},
      {"\\\\?\\D:\\pics", 7},
      {"\\\\.\\D:\\pics", 7},
      {"\\\\?\\Volume{0a1b}\\pics", 17},
      {"\\\\?\\UNC\\server\\share\\pics", 21},
      {"\\\\?\\UNC\\server", 14},
      {"\\\\server\\share\\pics", 15},
      {"\\\\server\\share", 14},
      {"\\pics", 0},
      {"pics\\x.jpg", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(files::win32::RootLength(c.path), c.root) << c.path;
}
#endif

#ifndef _WIN32
// A folder is opened in its parent by its name there, never through a link: a link to a folder,
// relative or absolute, is refused as no folder, as a file is; a name that holds nothing is not
// found.
TEST(FolderTest, OpensAFolderInItsParentNeverThroughALink) {
  TempDir dir;
  fs::create_directory(dir / "real");
  WriteFile(dir / "file", {1});
  fs::create_directory_symlink("real", dir / "relative");
  fs::create_directory_symlink(dir / "real", dir / "absolute");
  const std::shared_ptr<const files::Folder> parent = files::Folder::Open(dir.Path()).value();

  const common::Result<std::shared_ptr<const files::Folder>> real =
      files::Folder::OpenIn(*parent, "real");
  ASSERT_TRUE(real) << real.error().Describe();
  struct stat status {};
  ASSERT_EQ(::stat((dir / "real").c_str(), &status), 0);
  EXPECT_EQ((*real)->Id(), files::FileId::Of(status));
  EXPECT_EQ((*real)->Text(), dir / "real");
  for (const auto& [name, failure] : {std::pair{"relative", common::Failure::NotRegularFile},
                                      {"absolute", common::Failure::NotRegularFile},
                                      {"file", common::Failure::NotRegularFile},
                                      {"none", common::Failure::NotFound}}) {
    const common::Result<std::shared_ptr<const files::Folder>> opened =
        files::Folder::OpenIn(*parent, name);
    ASSERT_FALSE(opened) << name << " was opened as a folder";
    EXPECT_EQ(opened.error().Kind(), failure) << name;
  }
}

// A folder run takes the names that match, ignoring letter case, hidden ones too, and links to
// files; never a folder, whatever its name, and never a folder through a link either.
TEST(ListingTest, ListsFilesAndLinksToFilesButNoFolder) {
  TempDir dir;
  for (const char* name : {"a.jpg", "B.JPG", ".hidden.jpg", "notes.txt"}) {
    WriteFile(dir / name, {1});
  }
  fs::create_symlink("a.jpg", dir / "c.jpg");
  fs::create_directory(dir / "folder.jpg");
  fs::create_directory(dir / "pictures");
  fs::create_directory_symlink("pictures", dir / "relative.jpg");
  fs::create_directory_symlink(dir / "pictures", dir / "absolute.jpg");
  const std::shared_ptr<const files::Folder> folder = files::Folder::Open(dir.Path()).value();

  const common::Result<std::vector<std::string>> names = files::ListMatching(*folder, "*.jpg");

  ASSERT_TRUE(names) << names.error().Describe();
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden.jpg", "a.jpg", "B.JPG", "c.jpg"}));
}
#endif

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
  EXPECT_FALSE(
      files::WriteTemporaryFileBeside(dir / "none/target.jpg", Block({1}), nullptr).has_value());
  EXPECT_TRUE(FolderNames(dir.Path()).empty());
}

#ifndef _WIN32
// While it is written and read, nobody but its owner may read the temporary file, whatever the
// umask lets through: it holds a picture of the user's. So with a hidden name as without one.
TEST(TemporaryFile, OnlyItsOwnerMayReadIt) {
  const Umask open(0);
  for (const bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(unnamedFiles ? "unnamed" : "named");
    TempDir dir;
    const Meanwhile meanwhile(unnamedFiles);
    const common::Result<files::TemporaryFile> file =
        files::WriteTemporaryFileBeside(dir / "target.jpg", Block({1, 2, 3}), nullptr);
    ASSERT_TRUE(file.has_value()) << file.error().Describe();
    struct stat status {};
    ASSERT_EQ(::stat(file->Path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << std::oct << (status.st_mode & 07777);
  }
}
#endif

// Where the file system has no unnamed files, the temporary file takes a hidden name of its own:
// a file that already stands at the name it chose first, another run's say, is neither written
// nor removed, and the temporary file goes under another name.
TEST(TemporaryFile, NeverTakesOverAFileAtTheHiddenNameItChose) {
  TempDir dir;
  std::string taken;
  const Meanwhile meanwhile(false, [&](const std::string& name) {
    if (!taken.empty()) return;
    taken = name;
    WriteFile(dir / name, Text("theirs"));
  });
  {
    const common::Result<files::TemporaryFile> file =
        files::WriteTemporaryFileBeside(dir / "target.jpg", Block(Text("mine")), nullptr);
    ASSERT_TRUE(file.has_value()) << file.error().Describe();
    ASSERT_FALSE(taken.empty()) << "no hidden name was chosen";
    EXPECT_EQ(ReadFile(file->Path()), Text("mine"));
    EXPECT_EQ(Contents(dir.Path()), (std::vector<std::string>{"mine", "theirs"}));
  }
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{taken});
  EXPECT_EQ(ReadFile(dir / taken), Text("theirs"));
}

#ifndef _WIN32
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

// A link at the target that leads nowhere is refused, at the end of a chain too: the file it
// names could lie anywhere, outside the folder the user chose. No file is made, neither where
// the link points nor anywhere else, and the links stay.
TEST(ReplaceFileTest, ALinkThatLeadsNowhereIsRefusedAndNothingIsMade) {
  TempDir dir;
  fs::create_directory(dir / "out");
  fs::create_directory(dir / "elsewhere");
  fs::create_symlink("missing.jpg", dir / "out/beside.jpg");
  fs::create_symlink("../elsewhere/missing.jpg", dir / "out/relative.jpg");
  fs::create_symlink(dir / "elsewhere/missing.jpg", dir / "out/absolute.jpg");
  fs::create_symlink("relative.jpg", dir / "out/chain.jpg");
  const std::vector<std::string> links = Contents(dir / "out");

  for (const char* name : {"beside.jpg", "relative.jpg", "absolute.jpg", "chain.jpg"}) {
    const common::Result<void> replaced =
        files::ReplaceFile(dir / ("out/" + std::string(name)), Block(Text("mine")), nullptr);

    ASSERT_FALSE(replaced) << name << " was written through";
    EXPECT_EQ(replaced.error().Kind(), common::Failure::CannotWrite) << name;
    EXPECT_EQ(Contents(dir / "out"), links) << name;
    EXPECT_EQ(FolderNames(dir / "elsewhere"), std::vector<std::string>{}) << name;
  }
}

// In a folder that anyone may write and that keeps each file to its owner (/tmp, say), a link at
// the target is followed as the system follows one there: only one's own or the folder owner's,
// for another user's could lead to any file of the one who follows it. In any other folder a
// link is followed whoever's it is.
TEST(ReplaceFileTest, InASharedFolderOnlyOnesOwnAndTheFolderOwnersLinksAreFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users' take the superuser to make";
  constexpr uid_t kNobody = testsupport::kNobody;
  constexpr uid_t kThirdUser = 4242;  // no user's but as good as any to the check
  struct Case {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"one's own, shared", 01777, kNobody, 0, true},
      {"the folder owner's, shared", 01777, kNobody, kNobody, true},
      {"a third user's, shared", 01777, kNobody, kThirdUser, false},
      {"another user's, shared by oneself", 01777, 0, kNobody, false},
      {"another user's, not sticky", 0777, 0, kNobody, true},
      {"another user's, sticky but not open to all", 01775, 0, kNobody, true},
  };
  TempDir dir;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string folder = dir / ("shared" + std::to_string(i));
    const std::string victim = dir / ("victim" + std::to_string(i) + ".jpg");
    const std::string link = folder + "/picture.jpg";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    WriteFile(victim, Text("old"));
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

    const common::Result<void> replaced = files::ReplaceFile(link, Block(Text("mine")), nullptr);

    EXPECT_EQ(replaced.has_value(), c.followed);
    if (!replaced) {
      EXPECT_EQ(replaced.error().Kind(), common::Failure::CannotWrite);
    }
    EXPECT_EQ(ReadFile(victim), Text(c.followed ? "mine" : "old"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"picture.jpg"});
  }
}
#endif

// A file saved at the name of a new target after the look that found nothing there, just before
// the new file takes the name, stays as it was saved, and the replacement fails, leaving nothing
// of the program's: with unnamed files, and on a file system without them, where the new file is
// renamed from a hidden name.
TEST(ReplaceFileTest, ANewTargetNeverTakesTheNameOfAFileSavedMeanwhile) {
  for (const bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(unnamedFiles ? "unnamed" : "named");
    TempDir dir;
    int saved = 0;
    const Meanwhile meanwhile(unnamedFiles, [&](const std::string& name) {
      if (name != "new.jpg") return;
      WriteFile(dir / name, Text("theirs"));
      ++saved;
    });

    const common::Result<void> replaced =
        files::ReplaceFile(dir / "new.jpg", Block(Text("mine")), nullptr);

    EXPECT_EQ(saved, 1);
    ASSERT_FALSE(replaced) << "the new file took the name";
    EXPECT_EQ(replaced.error().Kind(), common::Failure::CannotWrite);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"new.jpg"});
    EXPECT_EQ(ReadFile(dir / "new.jpg"), Text("theirs"));
  }
}

// Whatever takes the old target's place after the look that found it stays, and the replacement
// fails; no file is lost, and none holds the new bytes. A file saved over it just before the
// rename; the old file moved aside then and a link to it put at its name, which the rename would
// replace; another file there while the old one's permissions are read, whose own the new file
// must not take on, though the old file is back by the time of the rename.
TEST(ReplaceFileTest, WhateverTookTheOldTargetsPlaceMeanwhileStays) {
  using Act = std::function<void(const TempDir&)>;
  const Act moveAside = [](const TempDir& dir) {
    fs::rename(dir / "picture.jpg", dir / "aside.jpg");
  };
  const Act saveTheirs = [](const TempDir& dir) {
    WriteFile(dir / "theirs.tmp", Text("theirs"));
    fs::rename(dir / "theirs.tmp", dir / "picture.jpg");
  };
  struct Case {
    const char* name;
    Act afterTheLook;  // before the replacement starts
    Act beforeTheRename;
    std::vector<std::string> contents;  // afterwards
  };
  const Case cases[] = {
      {"a file saved over it", [](const TempDir&) {}, saveTheirs, {"theirs"}},
#ifndef _WIN32
      {"a link to it",
       [](const TempDir&) {},
       [&](const TempDir& dir) {
         moveAside(dir);
         fs::create_symlink("aside.jpg", dir / "picture.jpg");
       },
       {"-> aside.jpg", "old"}},
#endif
      {"another file, then itself again",
       [&](const TempDir& dir) {
         moveAside(dir);
         saveTheirs(dir);
       },
       [](const TempDir& dir) {
         fs::rename(dir / "picture.jpg", dir / "theirs.jpg");
         fs::rename(dir / "aside.jpg", dir / "picture.jpg");
       },
#ifdef _WIN32
       // Windows reads the old file's permissions at the last look, from the old file itself,
       // back by then: it is replaced, and the other file stays.
       {"mine", "theirs"}},
#else
       {"old", "theirs"}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "picture.jpg", Text("old"));
    const common::Result<files::Target> target = files::ResolveTarget(dir / "picture.jpg", nullptr);
    ASSERT_TRUE(target && target->old);
    c.afterTheLook(dir);
    const Meanwhile meanwhile(true, [&](const std::string& name) {
      if (name == "picture.jpg") c.beforeTheRename(dir);
    });

    const common::Result<void> replaced = files::ReplaceFile(*target, Block(Text("mine")), nullptr);

    const bool mine = std::find(c.contents.begin(), c.contents.end(), "mine") != c.contents.end();
    ASSERT_EQ(replaced.has_value(), mine) << "the target was replaced: " << mine;
    if (!replaced) {
      EXPECT_EQ(replaced.error().Kind(), common::Failure::CannotWrite);
    }
    EXPECT_EQ(Contents(dir.Path()), c.contents);
  }
}

#ifndef _WIN32
// The superuser may write any file, so for it a target counts as writable by its write bits: one
// with any of them set, the group's or others' alone too, is replaced and keeps its mode; one with
// none is left as it is.
TEST(ReplaceFileTest, ForTheSuperuserAnyWriteBitMakesATargetWritable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  for (const auto& [mode, writable] : {std::pair<mode_t, bool>{0600, true},
                                       {0020, true},
                                       {0402, true},
                                       {0444, false},
                                       {0500, false},
                                       {0, false}}) {
    const std::string path = dir / ("picture" + std::to_string(mode) + ".jpg");
    WriteFile(path, Text("old"));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);

    const common::Result<void> replaced = files::ReplaceFile(path, Block(Text("mine")), nullptr);

    EXPECT_EQ(replaced.has_value(), writable) << std::oct << mode;
    EXPECT_EQ(ReadFile(path), Text(writable ? "mine" : "old")) << std::oct << mode;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
  }
}

// Where pictures go: disks of Linux, and the cards, sticks, phones and shares that other systems
// write, many through FUSE, which often lacks a call or two (FAT through FUSE has no chmod, and
// shows every file as the mounting user's). On each, an old target is replaced by the new bytes,
// keeping the mode and owner it shows, a new one is written, and no file of the program's own is
// left beside them.
class FileSystemTest : public testing::TestWithParam<FileSystemKind> {};

TEST_P(FileSystemTest, ATargetIsReplacedAndNothingIsLeftBeside) {
  TempDir dir;
  ImageMount disk;  // gone before the folder that holds its image
  const std::string mounted = dir / "mounted";
  ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
  if (const std::string why = disk.Make(GetParam(), dir / "image", mounted); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string folder = mounted + "/pictures";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << std::strerror(errno);
  const std::string old = folder + "/old.jpg";
  WriteFile(old, {1, 2, 3});
  // A mode of the user's own, where the file system can hold one; the file keeps whatever it
  // shows.
  (void)::chmod(old.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(old.c_str(), &before), 0);
  const Bytes written(5000, 7);

  const common::Result<void> replaced = files::ReplaceFile(old, Block(written), nullptr);
  const common::Result<void> made =
      files::ReplaceFile(folder + "/new.jpg", Block(written), nullptr);

  ASSERT_TRUE(replaced) << replaced.error().Describe();
  ASSERT_TRUE(made) << made.error().Describe();
  EXPECT_EQ(ReadFile(old), written);
  EXPECT_EQ(ReadFile(folder + "/new.jpg"), written);
  struct stat after {};
  ASSERT_EQ(::stat(old.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"new.jpg", "old.jpg"}));
}

constexpr off_t kMiB = 1 << 20;

// Each image is the least its program makes, or a few megabytes; the files are sparse.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FileSystemTest,
    testing::Values(
        FileSystemKind{"Xfs", {"mkfs.xfs", "-q"}, 300 * kMiB, "xfs"},
        FileSystemKind{"Btrfs", {"mkfs.btrfs", "-q"}, 128 * kMiB, "btrfs"},
        FileSystemKind{"FatInTheKernel", {"mkfs.vfat"}, 8 * kMiB, "vfat"},
        FileSystemKind{
            "FatThroughFuse", {"mkfs.vfat"}, 8 * kMiB, nullptr, {"fusefat", "-f", "-o", "rw+"}},
        FileSystemKind{"ExfatThroughFuse",
                       {"mkfs.exfat"},
                       8 * kMiB,
                       nullptr,
                       {"mount.exfat-fuse", "-d"},
                       true},
        FileSystemKind{"NtfsThroughFuse",
                       {"mkntfs", "-q", "-F"},
                       8 * kMiB,
                       nullptr,
                       {"ntfs-3g", "-o", "no_detach"}}),
    [](const testing::TestParamInfo<FileSystemKind>& kind) {
      return std::string(kind.param.name);
    });
#endif

#ifdef _WIN32
// The permissions of a file as the system's text of them (its DACL alone), and its attributes.
std::wstring PermissionsOf(const std::string& path) {
  DWORD needed = 0;
  (void)::GetFileSecurityW(PathOf(path).c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<unsigned char> descriptor(needed);
  wchar_t* text = nullptr;
  if (needed == 0 ||
      !::GetFileSecurityW(PathOf(path).c_str(), DACL_SECURITY_INFORMATION, descriptor.data(),
                          needed, &needed) ||
      !::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"?";
  }
  std::wstring permissions = text;
  ::LocalFree(text);
  return permissions;
}

DWORD AttributesOf(const std::string& path) { return ::GetFileAttributesW(PathOf(path).c_str()); }

// This process's user, as the system's text of a SID ("S-1-5-21-...").
std::wstring OwnSid() {
  HANDLE token = nullptr;
  alignas(8) unsigned char buffer[256];
  DWORD size = 0;
  wchar_t* text = nullptr;
  const bool known =
      ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) &&
      ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  if (token != nullptr) ::CloseHandle(token);
  std::wstring sid = known ? text : L"OW";
  if (text != nullptr) ::LocalFree(text);
  return sid;
}

// A source is read with others allowed to read it too, never to write it or to remove it: a
// second writer and a removal are refused while it is open, a reader is let in. A file that
// another program is writing is not read, and a folder is no source.
TEST(WindowsSourceFile, OthersMayReadItButNeitherWriteNorRemoveIt) {
  TempDir dir;
  const std::string path = dir / "source.jpg";
  WriteFile(path, Text("picture"));
  {
    const common::Result<files::SourceFile> source =
        files::SourceFile::Open(files::PathAt::AsItStands(path));
    ASSERT_TRUE(source) << source.error().Describe();
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE writer = ::CreateFileW(PathOf(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a second writer was let in";
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    EXPECT_FALSE(::DeleteFileW(PathOf(path).c_str())) << "the source was removed";
    HANDLE reader = ::CreateFileW(PathOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "another reader was refused";
    if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
    Bytes read(7);
    ASSERT_TRUE(source->ReadAt(0, read));
    EXPECT_EQ(read, Text("picture"));
    EXPECT_FALSE(source->ReadAt(1, read)) << "a read past the end came back whole";
  }
  HANDLE writer =
      ::CreateFileW(PathOf(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const common::Result<files::SourceFile> written =
      files::SourceFile::Open(files::PathAt::AsItStands(path));
  ::CloseHandle(writer);
  ASSERT_FALSE(written) << "a file being written was read";
  EXPECT_EQ(written.error().Kind(), common::Failure::CannotRead);
  const common::Result<files::SourceFile> folder =
      files::SourceFile::Open(files::PathAt::AsItStands(dir.Path()));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Kind(), common::Failure::NotRegularFile);
  EXPECT_EQ(ReadFile(path), Text("picture"));
}

// The replaced file keeps the old one's permissions, exactly, protected from the folder's, and
// its attributes (hidden, here); a new file is no hidden file of the program's own. The old file
// is its owner's alone, unlike a new file in the folder, so that a file system that keeps
// permissions as Linux modes (Wine's) tells the two apart too.
TEST(WindowsReplaceFile, KeepsTheOldFilesPermissionsAndAttributes) {
  TempDir dir;
  const std::string path = dir / "picture.jpg";
  WriteFile(path, Text("old"));
  // The attribute first: Wine keeps it where only a user who may write the file can set it.
  ASSERT_TRUE(::SetFileAttributesW(PathOf(path).c_str(), FILE_ATTRIBUTE_HIDDEN));
  PSECURITY_DESCRIPTOR wanted = nullptr;
  // Its user's alone: Wine, which keeps a DACL as a Linux mode, takes the user's SID, though not
  // the owner rights' one, for the file's owner.
  const std::wstring ownersAlone = L"D:P(A;;FA;;;" + OwnSid() + L")";
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      ownersAlone.c_str(), SDDL_REVISION_1, &wanted, nullptr));
  const BOOL set = ::SetFileSecurityW(PathOf(path).c_str(), DACL_SECURITY_INFORMATION, wanted);
  ::LocalFree(wanted);
  ASSERT_TRUE(set);
  const std::wstring before = PermissionsOf(path);
  ASSERT_NE(before, L"?");
  ASSERT_NE(before, PermissionsOf(dir.Path())) << "the old file's permissions are the folder's";

  ASSERT_TRUE(files::ReplaceFile(path, Block(Text("mine")), nullptr));
  ASSERT_TRUE(files::ReplaceFile(dir / "new.jpg", Block(Text("new")), nullptr));

  EXPECT_EQ(ReadFile(path), Text("mine"));
  EXPECT_EQ(PermissionsOf(path), before);
  EXPECT_NE(AttributesOf(path) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(AttributesOf(dir / "new.jpg") & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"new.jpg", "picture.jpg"}));
}

// While it is written and read, the temporary file lets its user alone in: it holds a picture of
// the user's, whatever the folder lets others do.
TEST(WindowsTemporaryFile, OnlyItsUserMayOpenIt) {
  TempDir dir;
  const common::Result<files::TemporaryFile> file =
      files::WriteTemporaryFileBeside(dir / "target.jpg", Block({1, 2, 3}), nullptr);
  ASSERT_TRUE(file.has_value()) << file.error().Describe();
  const std::wstring permissions = PermissionsOf(file->Path());
  // No entry for everyone, for the users of the machine or for those who logged on (Windows
  // shows one entry, the user's; Wine, which keeps permissions as a Linux mode, also the system).
  for (const wchar_t* others : {L";;;WD)", L";;;BU)", L";;;AU)"}) {
    EXPECT_EQ(permissions.find(others), std::wstring::npos) << permissions;
  }
  EXPECT_NE(permissions, L"?");
  EXPECT_EQ(ReadFile(file->Path()), (Bytes{1, 2, 3}));
}

// Names in any script and paths longer than the old limit of 260 characters: a folder of Chinese
// names deep enough is held, a picture replaced and listed in it, and read from it again.
TEST(WindowsNames, ChineseNamesInALongPath) {
  TempDir dir;
  std::string folder = dir.Path();
  const std::string step =
      "\xe5\x9b\xbe\xe7\x89\x87\xe6\x96\x87\xe4\xbb\xb6\xe5\xa4\xb9"  // 图片文件夹
      "-0123456789012345678901234567890123456789";
  std::vector<std::string> made;
  while (folder.size() < 300) {
    folder += "\\" + step;
    // The test's own path is made whole, as the system wants a long one.
    ASSERT_TRUE(::CreateDirectoryW(PathOf("\\\\?\\" + folder).c_str(), nullptr)) << folder;
    made.push_back(folder);
  }
  const std::string name = "\xe7\x85\xa7\xe7\x89\x87.jpg";  // 照片.jpg
  const std::string path = folder + "\\" + name;

  const common::Result<void> replaced = files::ReplaceFile(path, Block(Text("picture")), nullptr);
  common::Result<std::shared_ptr<const files::Folder>> held = files::Folder::Open(folder);
  ASSERT_TRUE(replaced) << replaced.error().Describe();
  ASSERT_TRUE(held) << held.error().Describe();
  const common::Result<std::vector<std::string>> names = files::ListMatching(**held, "*.JPG");
  ASSERT_TRUE(names) << names.error().Describe();
  EXPECT_EQ(*names, std::vector<std::string>{name});
  {
    const common::Result<files::SourceFile> source =
        files::SourceFile::Open(files::PathAt::AsItStands(path));
    ASSERT_TRUE(source) << source.error().Describe();
    Bytes read(7);
    ASSERT_TRUE(source->ReadAt(0, read));
    EXPECT_EQ(read, Text("picture"));
    EXPECT_EQ(source->Identity().size, 7u);
  }
  held->reset();
  EXPECT_TRUE(::DeleteFileW(PathOf("\\\\?\\" + path).c_str()));
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    EXPECT_TRUE(::RemoveDirectoryW(PathOf("\\\\?\\" + *it).c_str()));
  }
}

// A folder run takes the names that match, ignoring letter case, hidden files too, never a
// folder; sorted ignoring case, then by bytes.
TEST(WindowsListing, ListsHiddenFilesButNoFolder) {
  TempDir dir;
  for (const char* name : {"b.jpg", "A.JPG", "hidden.jpg", "notes.txt", "a.jpg.txt"}) {
    WriteFile(dir / name, {1});
  }
  ASSERT_TRUE(::SetFileAttributesW(PathOf(dir / "hidden.jpg").c_str(), FILE_ATTRIBUTE_HIDDEN));
  fs::create_directory(PathOf(dir / "folder.jpg"));
  const std::shared_ptr<const files::Folder> folder = files::Folder::Open(dir.Path()).value();

  const common::Result<std::vector<std::string>> names = files::ListMatching(*folder, "*.jpg");

  ASSERT_TRUE(names) << names.error().Describe();
  EXPECT_EQ(*names, (std::vector<std::string>{"A.JPG", "b.jpg", "hidden.jpg"}));
}
#endif

}  // namespace
