// What a run holds on to, whatever is renamed, swapped, linked or typed while it goes on: it
// reads the files it listed from the folder it listed, writes only into the folder the user
// chose and finished typing, never into the source folder; a file it replaces keeps what the user
// set on it; and it removes no file but its own leftovers.
//
// Most runs are of trevanik-batch as a child process, some with the fault library preloaded to
// act in the middle of a picture; runs that need an event between two pictures are made in this
// process, through the real Start command and the real window.

#include <fcntl.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <acl/libacl.h>

#include <QAbstractButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/start_command.h"
#include "platform/controls.h"
#include "support/batch_child.h"
#include "support/child_process.h"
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
using testsupport::BatchChild;
using testsupport::Child;
using testsupport::GiveToNobody;
using testsupport::IsCompleteJpeg;
using testsupport::IsProgramTemporary;
using testsupport::kAsNobody;
using testsupport::kBatchDone;
using testsupport::kNobody;
using testsupport::Outcome;
using testsupport::PollUntil;
using testsupport::RunBatch;
using testsupport::StatusLine;
using testsupport::TempDir;

const Bytes kMine = {'m', 'i', 'n', 'e'};

Bytes SmallPicture(int seed) {
  return testpictures::MakeBmp24(testpictures::Noise(12, 9, static_cast<std::uint32_t>(seed)));
}

// The program's hidden files anywhere below `folder`, links to folders not followed.
std::vector<std::string> HiddenFilesBelow(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (IsProgramTemporary(entry.path().filename())) found.push_back(entry.path());
  }
  return found;
}

// Every regular file of a folder, by name.
std::map<std::string, Bytes> Files(const std::string& folder) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : FolderNames(folder)) {
    const std::string path = folder + "/" + name;
    if (testpictures::IsRegularFile(path)) files[name] = ReadFile(path);
  }
  return files;
}

// ---- Swapped links ----------------------------------------------------------------------------

// A process of its own that exchanges two names of one folder again and again, as fast as it
// can, until it is stopped.
class Exchanger {
 public:
  Exchanger(const std::string& first, const std::string& second) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // A failed exchange is tried again; the loop ends with the process.
      for (;;) {
        (void)::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE);
      }
    }
  }
  ~Exchanger() { Stop(); }
  Exchanger(const Exchanger&) = delete;
  Exchanger& operator=(const Exchanger&) = delete;

  void Stop() {
    if (pid_ <= 0) return;
    (void)::kill(pid_, SIGKILL);  // it cannot fail for a child not yet waited for
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct SwapCase {
  const char* name;
  bool asNobody;
};
void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.name; }

class SwappedLinksTest : public testing::TestWithParam<SwapCase> {};

// The target folder is a link, t -> real, and beside it u -> src links to the source folder;
// while a run of a thousand pictures from src into t goes on, another process exchanges t and u
// again and again. Each picture goes into real, or fails when t led to src; none is written into
// src, and no hidden file is left anywhere, run after run.
TEST_P(SwappedLinksTest, NoPictureIsWrittenIntoTheSourceFolder) {
  if (GetParam().asNobody && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run the program as another user";
  }
  TempDir dir;
  const std::string src = dir / "src";
  const std::string real = dir / "real";
  fs::create_directory(src);
  fs::create_directory(real);
  constexpr int kPictures = 1000;
  const Bytes picture = testpictures::MakeJpeg(testpictures::Gradient(16, 12));
  for (int i = 0; i < kPictures; ++i) {
    char name[16];
    (void)std::snprintf(name, sizeof name, "%04d.jpg", i);  // always fits
    WriteFile(src + "/" + name, picture);
  }
  fs::create_directory_symlink("real", dir / "t");
  fs::create_directory_symlink("src", dir / "u");
  Child child = BatchChild(src, dir / "t", 8);
  child.secondsAllowed = 300;
  if (GetParam().asNobody) {
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);  // the user may reach the folders
    GiveToNobody(src);
    GiveToNobody(real);
    child.runAs = kAsNobody;
  }

  constexpr int kRuns = 10;
  for (int run = 0; run < kRuns && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    // The run starts with t -> real, or it would refuse the two folders as one.
    if (fs::read_symlink(dir / "t") != "real") {
      ASSERT_EQ(::renameat2(AT_FDCWD, (dir / "t").c_str(), AT_FDCWD, (dir / "u").c_str(),
                            RENAME_EXCHANGE),
                0);
    }
    int output = -1;
    const pid_t pid = testsupport::Start(child, output);
    ASSERT_GT(pid, 0);
    std::string pending;
    const std::optional<std::string> first = testsupport::ReadLine(output, pending);
    EXPECT_TRUE(first && first->rfind("status=", 0) == 0) << "the run never began";
    Exchanger exchanger(dir / "t", dir / "u");
    const Outcome outcome = testsupport::Finish(pid, output, child.secondsAllowed);
    exchanger.Stop();

    EXPECT_EQ(outcome.exitCode, 0) << outcome.summary;
    EXPECT_EQ(outcome.messages, std::vector<std::string>{kBatchDone});
    EXPECT_TRUE(!outcome.statuses.empty() &&
                outcome.statuses.back().starts_with("【正在处理第1000个图片】"))
        << outcome.summary;
    int changed = 0;
    for (const auto& [name, bytes] : Files(src)) changed += bytes == picture ? 0 : 1;
    EXPECT_EQ(changed, 0) << "sources written over";
    EXPECT_EQ(FolderNames(src).size(), static_cast<std::size_t>(kPictures));
    EXPECT_EQ(HiddenFilesBelow(dir.Path()), std::vector<std::string>{});
    for (const auto& [name, bytes] : Files(real)) {
      EXPECT_TRUE(IsCompleteJpeg(bytes, 8, 8)) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Exchanged, SwappedLinksTest,
                         testing::Values(SwapCase{"AsRoot", false}, SwapCase{"AsNobody", true}),
                         testpictures::CaseName());

// ---- Runs in this process, acted upon between two pictures ------------------------------------

class InProcessRun : public testsupport::MainWindowTest {
 protected:
  // A folder run from `source` into `target` at 8 x 8. `between` is called with the count of
  // pictures done each time the run lets events through after one. The status lines come back.
  std::vector<std::string> Batch(const std::string& source, const std::string& target,
                                 const std::function<void(int done)>& between = {}) {
    using namespace window;
    Fill(单选框2, {编辑框_多_源, source}, {编辑框_多_后, target});
    std::vector<std::string> statuses;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      const std::string status = platform::ReadText(透明标签7);
      if (!statuses.empty() && statuses.back() == status) return;
      statuses.push_back(status);
      if (between) between(static_cast<int>(statuses.size()));
    });
    watcher.start();
    engine::StartCommand();
    return statuses;
  }

  // A single run of `source` onto `target` at 8 x 8.
  void Single(const std::string& source, const std::string& target) {
    using namespace window;
    Fill(单选框1, {编辑框_单_源, source}, {编辑框_单_后, target});
    engine::StartCommand();
  }

  // Clicks the mode's radio box and fills the boxes, the size 8 x 8.
  static void Fill(platform::ControlName mode,
                   const std::pair<platform::ControlName, std::string>& source,
                   const std::pair<platform::ControlName, std::string>& target) {
    static_cast<QAbstractButton*>(testsupport::Widget(mode))->click();
    platform::WriteText(window::编辑框_宽度, "8");
    platform::WriteText(window::编辑框_高度, "8");
    platform::WriteText(source.first, source.second);
    platform::WriteText(target.first, target.second);
  }

  // Folder `name` of the test holding these pictures, each unlike any other of the test.
  std::string Pictures(const std::string& name, std::initializer_list<const char*> files) {
    const std::string folder = dir / name;
    fs::create_directory(folder);
    for (const char* file : files) WriteFile(folder + "/" + file, SmallPicture(++seed_));
    return folder;
  }

  TempDir dir;

 private:
  int seed_ = 0;
};

// While the user types a new target folder in the box, the run goes on into the folder last
// finished; a text half typed ("out" on the way from "out1" to "out2") is no folder to write into,
// though one of that name holds files of the same names. Enter makes the new text the target
// from the next picture on. Typing that went wrong could leave the box empty, which names the
// root: the run acts as a user who may write the two target folders only.
TEST_F(InProcessRun, RetypingTheTargetFolderWritesOnlyIntoFinishedOnes) {
  const std::string in = Pictures("in", {"1.bmp", "2.bmp", "3.bmp", "4.bmp", "5.bmp"});
  fs::create_directory(dir / "out1");
  fs::create_directory(dir / "out2");
  fs::create_directory(dir / "out");
  for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp", "5.bmp"}) {
    WriteFile(dir / "out/" + name, kMine);
  }
  fs::permissions(dir.Path(), fs::perms::others_exec, fs::perm_options::add);
  if (::geteuid() == 0) {
    GiveToNobody(dir / "out1");
    GiveToNobody(dir / "out2");
  }
  const testsupport::ActingAsNobody unprivileged;
  if (testsupport::ActingAsNobody::RootIsWritable()) {
    GTEST_SKIP() << "the root of the file system is writable";
  }
  QWidget* box = testsupport::Widget(window::编辑框_多_后);
  const std::vector<std::string> statuses = Batch(in, dir / "out1", [box](int done) {
    if (done == 1) {
      box->setFocus();
      QTest::keyClick(box, Qt::Key_End);
      QTest::keyClick(box, Qt::Key_Backspace);
    }
    if (done == 2) QTest::keyClick(box, Qt::Key_2);
    if (done == 3) QTest::keyClick(box, Qt::Key_Return);
  });

  EXPECT_EQ(statuses.back(), StatusLine(5, 5, 0, 5));
  EXPECT_EQ(FolderNames(dir / "out1"), (std::vector<std::string>{"1.bmp", "2.bmp", "3.bmp"}));
  EXPECT_EQ(FolderNames(dir / "out2"), (std::vector<std::string>{"4.bmp", "5.bmp"}));
  for (const auto& [name, bytes] : Files(dir / "out")) EXPECT_EQ(bytes, kMine) << name;
  EXPECT_EQ(FolderNames(dir / "out").size(), 5u);
}

// What happens to the folders after the first picture, and what must hold then.
struct MidRunCase {
  const char* name;
  // Acts on the folders of the test: in, the source folder; out, where the target box's link t
  // leads at the start; other, a folder of the user's files under the pictures' names.
  std::function<void(const TempDir&)> act;
  const char* listedFolder;  // where the source folder listed at the start stands afterwards
  const char* otherFolder;   // where the user's other folder stands afterwards
  bool laterPicturesFail;
};
void PrintTo(const MidRunCase& c, std::ostream* out) { *out << c.name; }

class MidRunTest : public InProcessRun, public testing::WithParamInterface<MidRunCase> {};

// The source folder is held from the start: moved away, replaced by another, or named by the
// target box under any name, no picture is written into it nor into the folder that took its
// name, and the pictures read are those listed at the start.
TEST_P(MidRunTest, NothingIsWrittenIntoTheSourceFolderWhateverItIsCalledNow) {
  const MidRunCase& param = GetParam();
  const std::string in = Pictures("in", {"a.bmp", "b.bmp", "c.bmp", "d.bmp"});
  const std::map<std::string, Bytes> listed = Files(in);
  // Other pictures of the user's, under the same names.
  const std::map<std::string, Bytes> others =
      Files(Pictures("other", {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}));
  fs::create_directory(dir / "reference");
  (void)Batch(in, dir / "reference");  // the pictures converted with nothing moved
  fs::create_directory(dir / "out");
  fs::create_directory_symlink("out", dir / "t");

  const std::vector<std::string> statuses = Batch(in, dir / "t", [&](int done) {
    if (done == 1) param.act(dir);
  });

  for (int done = 1; done <= 4; ++done) {
    const int failed = param.laterPicturesFail ? done - 1 : 0;
    ASSERT_GE(statuses.size(), static_cast<std::size_t>(done));
    EXPECT_EQ(statuses[static_cast<std::size_t>(done - 1)],
              StatusLine(done, done - failed, failed, 4));
  }
  for (const auto& [name, bytes] : Files(dir / param.listedFolder)) {
    EXPECT_TRUE(listed.contains(name) && listed.at(name) == bytes)
        << name << " written into the source folder";
  }
  EXPECT_EQ(Files(dir / param.otherFolder), others);
  if (param.laterPicturesFail) {
    EXPECT_EQ(FolderNames(dir / "out"), std::vector<std::string>{"a.bmp"});
  } else {
    EXPECT_EQ(Files(dir / "out"), Files(dir / "reference"));
  }
  EXPECT_EQ(HiddenFilesBelow(dir.Path()), std::vector<std::string>{});
}

void Rename(const TempDir& dir, const char* from, const char* to) {
  ASSERT_EQ(::rename((dir / from).c_str(), (dir / to).c_str()), 0) << from;
}

const MidRunCase kMidRunCases[] = {
    {"TargetTurnedToTheSourceAndALaterSourceRemoved",
     [](const TempDir& dir) {
       platform::WriteText(window::编辑框_多_后, dir / "in");
       ASSERT_TRUE(fs::remove(dir / "in/c.bmp"));
     },
     "in", "other", true},
    {"SourceMovedAndTargetTurnedToItsNewNameAndALaterSourceRemoved",
     [](const TempDir& dir) {
       Rename(dir, "in", "moved");
       platform::WriteText(window::编辑框_多_后, dir / "moved");
       ASSERT_TRUE(fs::remove(dir / "moved/c.bmp"));
     },
     "moved", "other", true},
    {"SourceReplacedAndTheTargetLinkTurnedToTheNewOne",
     [](const TempDir& dir) {
       Rename(dir, "in", "moved");
       Rename(dir, "other", "in");
       ASSERT_TRUE(fs::remove(dir / "t"));
       fs::create_directory_symlink("in", dir / "t");
     },
     "moved", "in", true},
    {"SourceReplacedWhileTheTargetStays",
     [](const TempDir& dir) {
       Rename(dir, "in", "moved");
       Rename(dir, "other", "in");
     },
     "moved", "in", false},
};
INSTANTIATE_TEST_SUITE_P(Changes, MidRunTest, testing::ValuesIn(kMidRunCases),
                         testpictures::CaseName());

// A picture under a name like the program's own temporary files, converted onto itself, is
// there afterwards as the JPEG file: the clean-up that ends the run removes a leftover beside it,
// never a file the run read or wrote.
TEST_F(InProcessRun, ASingleRunKeepsItsPictureWhateverItsNameAndRemovesALeftoverBeside) {
  // Marked as made in another boot, so that only the run's own use of it can keep it.
  const std::string marked = ".trevanik-" + std::string(32, '0') + "-4242-123456-";
  const std::string leftover = dir / (marked + "Left1234.tmp");
  for (const std::string& name : {std::string(".trevanik-Photo1.tmp"), marked + "Photo123.tmp"}) {
    SCOPED_TRACE(name);
    const std::string picture = dir / name;
    WriteFile(picture, SmallPicture(1));
    WriteFile(leftover, {1});
    messages.clear();

    Single(picture, picture);

    EXPECT_EQ(messages, std::vector<std::string>{"图片转换成功！"});
    ASSERT_TRUE(testpictures::IsRegularFile(picture));
    EXPECT_TRUE(IsCompleteJpeg(ReadFile(picture), 8, 8));
    EXPECT_FALSE(testpictures::Exists(leftover));
  }
}

// ---- Links, at the target and among the sources ---------------------------------------------

// A target reached through a chain of links, relative or absolute, or through a linked folder,
// is replaced at the end of the chain, every link kept as it was; a source that is a link to a
// picture of the target folder is never written over by its own conversion, and a link that
// leads into the source folder, to a file there that is no picture, writes nothing there.
TEST(LinkTest, ChainsAreFollowedToTheEndAndNoSourceIsWrittenOver) {
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  const std::string elsewhere = dir / "elsewhere";
  testsupport::MakeFolders(in, out, {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"});
  fs::create_directory(elsewhere);
  const Bytes old = testpictures::MakeJpeg(testpictures::Gradient(5, 4));
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) WriteFile(elsewhere + "/" + name, old);
  fs::create_symlink("a.lnk", out + "/a.bmp");  // two relative links
  fs::create_symlink("../elsewhere/a.bmp", out + "/a.lnk");
  fs::create_symlink(elsewhere + "/b.lnk", out + "/b.bmp");  // an absolute one, then relative
  fs::create_symlink("b.bmp", elsewhere + "/b.lnk");
  fs::create_directory_symlink("../elsewhere", out + "/sub");  // a linked folder on the way
  fs::create_symlink("sub/c.bmp", out + "/c.bmp");
  // The source d.bmp is a link to the picture of the same name in the target folder.
  const Bytes theirs = SmallPicture(9);
  WriteFile(out + "/d.bmp", theirs);
  ASSERT_TRUE(fs::remove(in + "/d.bmp"));
  fs::create_symlink("../out/d.bmp", in + "/d.bmp");
  WriteFile(in + "/notes.txt", kMine);
  fs::create_symlink("../in/notes.txt", out + "/e.bmp");

  const Outcome outcome = RunBatch(BatchChild(in, out, 8));

  EXPECT_EQ(outcome.statuses.back(), StatusLine(5, 3, 2, 5)) << outcome.summary;
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
    EXPECT_TRUE(IsCompleteJpeg(ReadFile(elsewhere + "/" + name), 8, 8)) << name;
  }
  EXPECT_EQ(fs::read_symlink(out + "/a.bmp"), "a.lnk");
  EXPECT_EQ(fs::read_symlink(out + "/a.lnk"), "../elsewhere/a.bmp");
  EXPECT_EQ(fs::read_symlink(out + "/b.bmp"), elsewhere + "/b.lnk");
  EXPECT_EQ(fs::read_symlink(elsewhere + "/b.lnk"), "b.bmp");
  EXPECT_EQ(fs::read_symlink(out + "/c.bmp"), "sub/c.bmp");
  EXPECT_EQ(ReadFile(out + "/d.bmp"), theirs);
  EXPECT_EQ(ReadFile(in + "/notes.txt"), kMine);
  EXPECT_EQ(HiddenFilesBelow(dir.Path()), std::vector<std::string>{});
}

// ---- What a replaced file keeps ---------------------------------------------------------------

// A target with an access control list and an extended attribute of the user's keeps both, and
// its mode: the user nobody keeps its write access, and the group gains none.
TEST(KeptTest, AReplacedFileKeepsItsAccessControlListAndAttributes) {
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  testsupport::MakeFolders(in, out, {"a.jpg"});
  const std::string target = out + "/a.jpg";
  WriteFile(target, testpictures::MakeJpeg(testpictures::Gradient(5, 4)));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  constexpr char kAcl[] = "user::rw-,user:nobody:rw-,group::r--,mask::rw-,other::---";
  acl_t acl = ::acl_from_text(kAcl);
  ASSERT_NE(acl, nullptr);
  const int set = ::acl_set_file(target.c_str(), ACL_TYPE_ACCESS, acl);
  (void)::acl_free(acl);  // only freed
  if (set != 0) GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
  if (::setxattr(target.c_str(), "user.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }

  const Outcome outcome = RunBatch(BatchChild(in, out, 8));

  EXPECT_EQ(outcome.statuses.back(), StatusLine(1, 1, 0, 1)) << outcome.summary;
  EXPECT_TRUE(IsCompleteJpeg(ReadFile(target), 8, 8));
  acl_t now = ::acl_get_file(target.c_str(), ACL_TYPE_ACCESS);
  ASSERT_NE(now, nullptr);
  char* text = ::acl_to_any_text(now, nullptr, ',', 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, kAcl);
  (void)::acl_free(text);  // only freed
  (void)::acl_free(now);   // only freed
  char note[16] = {};
  EXPECT_EQ(::getxattr(target.c_str(), "user.note", note, sizeof note), 4);
  EXPECT_STREQ(note, "kept");
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0660u);  // the group bits show the mask
}

// Run as an ordinary user, over another user's file that anyone may write, in a folder of the
// user's: the file cannot keep its owner, so it stays as it was and its picture fails, rather
// than pass to the user who ran the program.
TEST(KeptTest, ATargetWhoseOwnerCannotBeKeptIsLeftAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  testsupport::MakeFolders(in, out, {"mine.bmp", "root.bmp"});
  const Bytes old = testpictures::MakeJpeg(testpictures::Gradient(5, 4));
  for (const char* name : {"mine.bmp", "root.bmp"}) WriteFile(out + "/" + name, old);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(out.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown((out + "/mine.bmp").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod((out + "/root.bmp").c_str(), 0666), 0);
  Child child = BatchChild(in, out, 8);
  child.runAs = kAsNobody;

  const Outcome outcome = RunBatch(child);

  EXPECT_EQ(outcome.statuses,
            (std::vector<std::string>{StatusLine(1, 1, 0, 2), StatusLine(2, 1, 1, 2)}))
      << outcome.summary;
  struct stat root {};
  ASSERT_EQ(::stat((out + "/root.bmp").c_str(), &root), 0);
  EXPECT_EQ(ReadFile(out + "/root.bmp"), old);
  EXPECT_EQ(root.st_uid, 0u);
  EXPECT_EQ(root.st_mode & 07777, 0666u);
  EXPECT_TRUE(IsCompleteJpeg(ReadFile(out + "/mine.bmp"), 8, 8));
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"mine.bmp", "root.bmp"}));
}

// ---- In the middle of a picture -------------------------------------------------------------

struct ArrivalCase {
  const char* name;
  bool oldTarget;  // whether a target stands there before the run
};
void PrintTo(const ArrivalCase& c, std::ostream* out) { *out << c.name; }

class ArrivalTest : public testing::TestWithParam<ArrivalCase> {};

// Another program saves a file at the target between the run's checks and the moment its new
// file takes the target's name, over the old target or where there was none: the file saved
// stays, and the picture fails.
TEST_P(ArrivalTest, AFileSavedAtTheTargetMeanwhileStays) {
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  testsupport::MakeFolders(in, out, {"a.bmp", "b.bmp"});
  if (GetParam().oldTarget) {
    WriteFile(out + "/a.bmp", testpictures::MakeJpeg(testpictures::Gradient(5, 4)));
  }
  Child child = BatchChild(in, out, 8);
  child.preloadShim = true;
  child.environment = {"TREVANIK_FAULT_CALL=put", "TREVANIK_FAULT_PICTURE=0",
                       "TREVANIK_FAULT_FOLDER=" + out, "TREVANIK_FAULT_TARGET=" + out + "/a.bmp",
                       "TREVANIK_FAULT_REPORT=" + dir / "struck"};

  const Outcome outcome = RunBatch(child);

  EXPECT_TRUE(fs::exists(dir / "struck")) << "the file was never saved";
  EXPECT_EQ(outcome.statuses,
            (std::vector<std::string>{StatusLine(1, 0, 1, 2), StatusLine(2, 1, 1, 2)}))
      << outcome.summary;
  EXPECT_EQ(ReadFile(out + "/a.bmp"), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Target, ArrivalTest,
                         testing::Values(ArrivalCase{"OverAnOldTarget", true},
                                         ArrivalCase{"WhereNoneWas", false}),
                         testpictures::CaseName());

// A run's hidden file in the middle of its rename into place is locked, and another run's
// clean-up of the same folder, made meanwhile, leaves it; the first run then ends as if nothing
// had happened.
TEST(InUseTest, ARunsFileInUseIsLockedAndOutlivesAnotherRunsCleanUp) {
  TempDir dir;
  const std::string out = dir / "out";
  testsupport::MakeFolders(dir / "in1", out, {"1.bmp", "2.bmp"});
  testsupport::MakeFolders(dir / "in2", out, {"3.bmp"});
  WriteFile(out + "/1.bmp", testpictures::MakeJpeg(testpictures::Gradient(5, 4)));
  Child paused = BatchChild(dir / "in1", out, 8);
  paused.preloadShim = true;
  // Over an old target the second such call is the rename from the hidden name.
  paused.environment = {"TREVANIK_FAULT_CALL=pause", "TREVANIK_FAULT_PICTURE=0",
                        "TREVANIK_FAULT_SKIP=1", "TREVANIK_FAULT_FOLDER=" + out,
                        "TREVANIK_FAULT_REPORT=" + dir / "paused"};
  paused.secondsAllowed = 120;
  int output = -1;
  const pid_t pid = testsupport::Start(paused, output);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(PollUntil([&] { return fs::exists(dir / "paused"); }, std::chrono::seconds(30)))
      << "the run never came to its rename";
  std::vector<std::string> hidden;
  for (const std::string& name : FolderNames(out)) {
    if (IsProgramTemporary(name)) hidden.push_back(name);
  }
  EXPECT_EQ(hidden.size(), 1u);
  for (const std::string& name : hidden) {
    const int file = ::open((out + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(file, 0);
    EXPECT_NE(::flock(file, LOCK_EX | LOCK_NB), 0) << "a file in use is not locked";
    (void)::close(file);  // only read from
  }

  const Outcome other = RunBatch(BatchChild(dir / "in2", out, 8));
  EXPECT_EQ(other.statuses.back(), StatusLine(1, 1, 0, 1)) << other.summary;
  for (const std::string& name : hidden) {
    EXPECT_TRUE(fs::exists(out + "/" + name)) << "another run's clean-up removed it";
  }

  fs::remove(dir / "paused");
  const Outcome outcome = testsupport::Finish(pid, output, paused.secondsAllowed);
  EXPECT_EQ(outcome.statuses.back(), StatusLine(2, 2, 0, 2)) << outcome.summary;
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"1.bmp", "2.bmp", "3.bmp"}));
  for (const char* name : {"1.bmp", "2.bmp", "3.bmp"}) {
    EXPECT_TRUE(IsCompleteJpeg(ReadFile(out + "/" + name), 8, 8)) << name;
  }
}

// The scan lists the folder the run holds: another folder put at its name once the run has taken
// hold of it is neither listed nor read.
TEST(InUseTest, TheFolderScannedIsTheFolderHeld) {
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  testsupport::MakeFolders(in, out, {"a.bmp", "b.bmp"});
  testsupport::MakeFolders(dir / "swapped", dir / "unused", {"c.bmp", "d.bmp"});
  Child held = BatchChild(in, out, 8);
  held.preloadShim = true;
  held.environment = {"TREVANIK_FAULT_CALL=held", "TREVANIK_FAULT_SOURCE=" + in,
                      "TREVANIK_FAULT_FOLDER=" + out, "TREVANIK_FAULT_REPORT=" + dir / "held"};
  held.secondsAllowed = 120;
  int output = -1;
  const pid_t pid = testsupport::Start(held, output);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(PollUntil([&] { return fs::exists(dir / "held"); }, std::chrono::seconds(30)))
      << "the run never took hold of its folder";
  fs::rename(in, dir / "listed");
  fs::rename(dir / "swapped", in);
  fs::remove(dir / "held");
  const Outcome outcome = testsupport::Finish(pid, output, held.secondsAllowed);
  EXPECT_EQ(outcome.statuses.back(), StatusLine(2, 2, 0, 2)) << outcome.summary;
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

// ---- The file system's limits, and sources that are not what they seem -----------------------

// A file system without unnamed files: every new file takes a hidden name of the program's
// first, and the pictures convert all the same, over an old target or where there was none,
// leaving nothing behind.
TEST(NoUnnamedFilesTest, PicturesConvertThroughNamedFiles) {
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  testsupport::MakeFolders(in, out, {"a.bmp", "b.bmp"});
  WriteFile(out + "/a.bmp", testpictures::MakeJpeg(testpictures::Gradient(5, 4)));
  Child child = BatchChild(in, out, 8);
  child.preloadShim = true;
  child.environment = {"TREVANIK_FAULT_CALL=tmpfile", "TREVANIK_FAULT_FOLDER=" + out,
                       "TREVANIK_FAULT_ERRNO=" + std::to_string(EOPNOTSUPP),
                       "TREVANIK_FAULT_REPORT=" + dir / "refused"};

  const Outcome outcome = RunBatch(child);

  EXPECT_TRUE(fs::exists(dir / "refused")) << "no unnamed file was ever asked for";
  EXPECT_EQ(outcome.statuses.back(), StatusLine(2, 2, 0, 2)) << outcome.summary;
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"a.bmp", "b.bmp"}));
  for (const char* name : {"a.bmp", "b.bmp"}) {
    EXPECT_TRUE(IsCompleteJpeg(ReadFile(out + "/" + name), 8, 8)) << name;
  }
}

// A source that another program cuts short while it is read fails at once, as its read finds
// the end early, instead of waiting for bytes that never come.
TEST(ShrinkTest, ASourceCutShortWhileReadFailsAtOnce) {
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  testsupport::MakeFolders(in, out, {"a.bmp", "b.bmp", "c.bmp"});
  Child child = BatchChild(in, out, 8);
  child.preloadShim = true;
  child.environment = {"TREVANIK_FAULT_CALL=shrink", "TREVANIK_FAULT_SOURCE=" + in + "/b.bmp",
                       "TREVANIK_FAULT_FOLDER=" + out, "TREVANIK_FAULT_REPORT=" + dir / "cut"};
  child.secondsAllowed = 60;

  const Outcome outcome = RunBatch(child);

  EXPECT_FALSE(outcome.timedOut) << "the run still waited a minute later";
  EXPECT_TRUE(fs::exists(dir / "cut")) << "the source was never cut";
  EXPECT_EQ(outcome.statuses,
            (std::vector<std::string>{StatusLine(1, 1, 0, 3), StatusLine(2, 1, 1, 3),
                                      StatusLine(3, 2, 1, 3)}))
      << outcome.summary;
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"a.bmp", "c.bmp"}));
}

// A pipe among the sources is never opened to be read, not even without waiting: a program
// watching it would take that for a reader.
TEST(PipeTest, APipeAmongTheSourcesIsNeverOpened) {
  TempDir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  testsupport::MakeFolders(in, out, {"a.bmp", "c.bmp"});
  ASSERT_EQ(::mkfifo((in + "/b.bmp").c_str(), 0644), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (in + "/b.bmp").c_str(), IN_OPEN), 0);
  Child child = BatchChild(in, out, 8);
  child.secondsAllowed = 60;

  const Outcome outcome = RunBatch(child);

  char events[4096];
  const ssize_t got = ::read(watch, events, sizeof events);
  EXPECT_LT(got, 0) << "the pipe was opened";
  EXPECT_EQ(errno, EAGAIN);
  (void)::close(watch);  // only read from
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.statuses.back(), StatusLine(3, 2, 1, 3)) << outcome.summary;
}

}  // namespace
