#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/scan_source_folder.h"
#include "engine/start_command.h"
#include "frame/program.h"
#include "platform/controls.h"
#include "platform/runtime.h"
#include "support/pictures.h"
#include "support/window_fixture.h"
#include "window/names.h"

namespace {

using namespace testpictures;
using testsupport::ActingAsNobody;
using testsupport::kBatchDone;
using testsupport::MainWindowTest;
using testsupport::TempDir;
using namespace window;
namespace fs = std::filesystem;

constexpr char kBadInput[] = "宽度或高度像素不能为 0 ，路径不能为空！";
constexpr char kSameFolders[] = "请选择不同目录！";
constexpr char kInitialStatus[] = "【正在处理第0个图片】【成功0个】【失败0个】【共有0个图片】";

void WriteBmp(const std::string& path, int width, int height) {
  WriteFile(path, MakeBmp24(Gradient(width, height)));
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  WriteFile(path, Bytes(bytes.begin(), bytes.end()));
}

// ---- The folder scan ----

class ScanTest : public testing::Test {
 protected:
  void TearDown() override { frame::State() = {}; }
  TempDir dir;
};

TEST_F(ScanTest, ListsThePicturePatternsInOrderAndNothingElse) {
  for (const char* name : {"c.bmp", "b.JPEG", "d.png", "a.jpg", ".x.jpg", "Z.Jpg", "f.jpg.txt"}) {
    WriteBytes(dir / name, "x");
  }
  fs::create_directory(dir / "e.jpg");
  fs::create_directory_symlink(dir / "e.jpg", dir / "x.jpg");  // a folder too, by its link
  engine::ScanSourceFolder(dir.Path());
  const frame::ProgramState& state = frame::State();
  EXPECT_EQ(state.sourceNames,
            (std::vector<std::string>{".x.jpg", "a.jpg", "Z.Jpg", "b.JPEG", "c.bmp"}));
  ASSERT_EQ(state.sourcePaths.size(), state.sourceNames.size());
  for (std::size_t i = 0; i < state.sourcePaths.size(); ++i) {
    EXPECT_EQ(state.sourcePaths[i], dir.Path() + "/" + state.sourceNames[i]);
  }
}

// Names that differ only in letter case come in byte order, capitals first, whichever was
// made first and however the folder lists them.
TEST_F(ScanTest, NamesEqualButForCaseComeInByteOrder) {
  const std::vector<std::string> names = {"a.jpg", "A.jpg", "a.JPG"};
  const std::vector<std::string> expected = {"A.jpg", "a.JPG", "a.jpg"};
  for (const bool reversed : {false, true}) {
    TempDir folder;
    for (std::size_t i = 0; i < names.size(); ++i) {
      WriteBytes(folder / names[reversed ? names.size() - 1 - i : i], "x");
    }
    engine::ScanSourceFolder(folder.Path());
    EXPECT_EQ(frame::State().sourceNames, expected)
        << (reversed ? "made in reverse" : "made in turn");
  }
}

TEST_F(ScanTest, TheFolderTextIsJoinedUnchanged) {
  WriteBytes(dir / "p.jpg", "x");
  engine::ScanSourceFolder(dir.Path() + "/");
  EXPECT_EQ(frame::State().sourcePaths, std::vector<std::string>{dir.Path() + "//p.jpg"});
}

TEST_F(ScanTest, EachScanReplacesTheLists) {
  TempDir other;
  for (const char* name : {"1.jpg", "2.jpg", "3.bmp"}) WriteBytes(dir / name, "x");
  WriteBytes(other / "only.jpeg", "x");
  engine::ScanSourceFolder(dir.Path());
  EXPECT_EQ(frame::State().sourceNames.size(), 3u);
  engine::ScanSourceFolder(other.Path());
  EXPECT_EQ(frame::State().sourceNames, std::vector<std::string>{"only.jpeg"});
  EXPECT_EQ(frame::State().sourcePaths, std::vector<std::string>{other / "only.jpeg"});
  engine::ScanSourceFolder(dir / "missing");
  EXPECT_TRUE(frame::State().sourceNames.empty());
  EXPECT_TRUE(frame::State().sourcePaths.empty());
  engine::ScanSourceFolder(other / "only.jpeg");  // a file, not a folder
  EXPECT_TRUE(frame::State().sourcePaths.empty());
}

// ---- The Start command ----

class StartTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // What the Start button looked like whenever a message box was shown.
    answers.messageBox = [this](std::string_view text) {
      messages.emplace_back(text);
      enablingAtMessage.push_back(platform::ReadEnabling(按钮_开始));
    };
  }

  void Batch(const std::string& source, const std::string& target) {
    QTest::mouseClick(testsupport::Widget(单选框2), Qt::LeftButton);
    platform::WriteText(编辑框_多_源, source);
    platform::WriteText(编辑框_多_后, target);
  }

  // A source folder "in" of BMPs of that size under these names, and an empty target "out".
  void Folders(std::initializer_list<const char*> names, int width, int height) {
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    for (const char* name : names) WriteBmp(dir / "in/" + name, width, height);
  }

  void Sizes(const std::string& width, const std::string& height) {
    platform::WriteText(编辑框_宽度, width);
    platform::WriteText(编辑框_高度, height);
  }

  // Records the status line each time events are processed during a run.
  void WatchStatus(std::function<void(int)> onPicture = {}) {
    watcher = std::make_unique<QTimer>();
    watcher->setInterval(0);
    QObject::connect(watcher.get(), &QTimer::timeout, [this, onPicture] {
      const std::string status = platform::ReadText(透明标签7);
      if (!statuses.empty() && statuses.back() == status) return;
      statuses.push_back(status);
      if (onPicture) onPicture(static_cast<int>(statuses.size()));
    });
    watcher->start();
  }

  std::vector<platform::Enabling> enablingAtMessage;
  std::vector<std::string> statuses;
  std::unique_ptr<QTimer> watcher;
  TempDir dir;
};

struct BadInput {
  const char* width;
  const char* height;
  const char* source;
  const char* target;
};

void PrintTo(const BadInput& in, std::ostream* os) {
  *os << "width '" << in.width << "' height '" << in.height << "' source '" << in.source
      << "' target '" << in.target << "'";
}

class ValidationTest : public StartTest,
                       public testing::WithParamInterface<std::tuple<bool, BadInput>> {};

TEST_P(ValidationTest, RefusesWithAMessageAndChangesNothing) {
  const auto [single, input] = GetParam();
  const std::string picture = dir / "p.bmp";
  WriteBmp(picture, 4, 4);
  platform::WriteMaximum(进度条1, 50);
  platform::WritePosition(进度条1, 20);
  if (!single) QTest::mouseClick(testsupport::Widget(单选框2), Qt::LeftButton);
  Sizes(input.width, input.height);
  const std::string source =
      std::string(input.source) == "src" ? (single ? picture : dir.Path()) : input.source;
  const std::string target =
      std::string(input.target) == "dst" ? (single ? dir / "out.jpg" : dir / "out") : input.target;
  if (!single) fs::create_directory(dir / "out");
  platform::WriteText(single ? 编辑框_单_源 : 编辑框_多_源, source);
  platform::WriteText(single ? 编辑框_单_后 : 编辑框_多_后, target);

  {
    // An empty target folder text names the root: were the input let through, the run could not
    // write there.
    const ActingAsNobody unprivileged;
    if (ActingAsNobody::RootIsWritable()) GTEST_SKIP() << "the root of the file system is writable";
    engine::StartCommand();
  }

  EXPECT_EQ(messages, std::vector<std::string>{kBadInput});
  EXPECT_EQ(enablingAtMessage, std::vector{platform::Enabling::Enabled});
  EXPECT_EQ(platform::ReadEnabling(按钮_开始), platform::Enabling::Enabled);
  EXPECT_EQ(platform::ReadText(透明标签7), kInitialStatus);
  EXPECT_EQ(platform::ReadMaximum(进度条1), 50);
  EXPECT_EQ(platform::ReadPosition(进度条1), 20);
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));
  if (!single) {
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidationTest,
    testing::Combine(
        testing::Bool(),
        testing::Values(BadInput{"0", "10", "src", "dst"}, BadInput{"10", "0", "src", "dst"},
                        BadInput{"10", "10", "src", ""}, BadInput{"10", "10", "", "dst"},
                        // Sizes that pass the "0" test but read as no pixels.
                        BadInput{"00", "10", "src", "dst"}, BadInput{" 0", "10", "src", "dst"},
                        BadInput{"10", "\xEF\xBC\x90", "src", "dst"},
                        BadInput{"abc", "10", "src", "dst"}, BadInput{"", "10", "src", "dst"},
                        BadInput{"10", "-5", "src", "dst"},
                        BadInput{"4294967296", "10", "src", "dst"})));

TEST_F(StartTest, SizesWrittenLooselyStillRead) {
  const std::string picture = dir / "p.bmp";
  WriteBmp(picture, 30, 20);
  Sizes("120px", " \xEF\xBC\x8B\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x90px");
  platform::WriteText(编辑框_单_源, picture);
  platform::WriteText(编辑框_单_后, dir / "out.jpg");
  engine::StartCommand();
  EXPECT_EQ(messages, std::vector<std::string>{"图片转换成功！"});
  EXPECT_EQ(JpegSize(ReadFile(dir / "out.jpg")), (Size{120, 120}));
}

TEST_F(StartTest, EqualFoldersAreRefusedHoweverTheyAreSpelled) {
  fs::create_directory(dir / "pics");
  WriteBmp(dir / "pics/a.bmp", 4, 4);
  fs::create_directory_symlink(dir / "pics", dir / "link");
  const Bytes original = ReadFile(dir / "pics/a.bmp");
  Sizes("8", "8");
  const std::string pics = dir / "pics";
  const std::string missing = dir / "missing";  // equal texts are equal folders, existing or not
  const std::vector<std::pair<std::string, std::string>> pairs = {{pics, pics},
                                                                  {pics, pics + "/"},
                                                                  {pics, dir.Path() + "/./pics"},
                                                                  {pics, dir / "link"},
                                                                  {missing, missing}};
  for (const auto& [source, target] : pairs) {
    SCOPED_TRACE(source + " and " + target);
    messages.clear();
    enablingAtMessage.clear();
    Batch(source, target);
    engine::StartCommand();
    EXPECT_EQ(messages, std::vector<std::string>{kSameFolders});
    EXPECT_EQ(enablingAtMessage, std::vector{platform::Enabling::Enabled});
  }
  EXPECT_EQ(FolderNames(dir / "pics"), std::vector<std::string>{"a.bmp"});
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(ReadFile(dir / "pics/a.bmp"), original);
  EXPECT_EQ(platform::ReadText(透明标签7), kInitialStatus);

  // Names differing in letter case are different folders here.
  fs::create_directory(dir / "Pics");
  messages.clear();
  Batch(dir / "pics", dir / "Pics");
  engine::StartCommand();
  EXPECT_EQ(messages, std::vector<std::string>{kBatchDone});
  EXPECT_EQ(FolderNames(dir / "Pics"), std::vector<std::string>{"a.bmp"});
}

// The input is checked before the folders are compared: bad input with equal folders is
// reported as bad input.
TEST_F(StartTest, BadInputIsReportedBeforeEqualFolders) {
  fs::create_directory(dir / "pics");
  struct Input {
    const char* width;
    const char* height;
    std::string folder;  // both source and target
  };
  const std::vector<Input> inputs = {{"0", "8", dir / "pics"},
                                     {"8", "0", dir / "pics"},
                                     {"-5", "8", dir / "pics"},
                                     {"8", "abc", dir / "pics"},
                                     {"8", "8", ""}};
  for (const Input& input : inputs) {
    SCOPED_TRACE(std::string(input.width) + " x " + input.height + " in '" + input.folder + "'");
    messages.clear();
    Sizes(input.width, input.height);
    Batch(input.folder, input.folder);
    {
      // Empty folder texts name the root, where a run let through could not write.
      const ActingAsNobody unprivileged;
      if (ActingAsNobody::RootIsWritable())
        GTEST_SKIP() << "the root of the file system is writable";
      engine::StartCommand();
    }
    EXPECT_EQ(messages, std::vector<std::string>{kBadInput});
  }
}

TEST_F(StartTest, SingleRunReportsSuccessAndFailure) {
  WriteBmp(dir / "p.bmp", 30, 20);
  WriteBytes(dir / "broken.jpg", "\xFF\xD8not really");
  Sizes("16", "12");
  platform::WriteMaximum(进度条1, 50);
  platform::WritePosition(进度条1, 20);
  platform::WriteText(编辑框_单_源, dir / "p.bmp");
  platform::WriteText(编辑框_单_后, dir / "out.jpg");
  engine::StartCommand();
  EXPECT_EQ(messages, std::vector<std::string>{"图片转换成功！"});
  EXPECT_EQ(enablingAtMessage, std::vector{platform::Enabling::Disabled});
  EXPECT_EQ(platform::ReadEnabling(按钮_开始), platform::Enabling::Enabled);
  EXPECT_EQ(platform::ReadText(透明标签7),
            "【正在处理第1个图片】【成功1个】【失败0个】【共有1个图片】");
  EXPECT_EQ(platform::ReadMaximum(进度条1), 1);
  EXPECT_EQ(platform::ReadPosition(进度条1), 1);
  EXPECT_EQ(JpegSize(ReadFile(dir / "out.jpg")), (Size{16, 12}));

  messages.clear();
  platform::WriteText(编辑框_单_源, dir / "broken.jpg");
  platform::WriteText(编辑框_单_后, dir / "out2.jpg");
  engine::StartCommand();
  EXPECT_EQ(messages, std::vector<std::string>{"图片转换失败！"});
  EXPECT_EQ(platform::ReadText(透明标签7),
            "【正在处理第1个图片】【成功0个】【失败1个】【共有1个图片】");
  EXPECT_EQ(platform::ReadEnabling(按钮_开始), platform::Enabling::Enabled);
  EXPECT_FALSE(fs::exists(dir / "out2.jpg"));
}

TEST_F(StartTest, BatchRunConvertsEachPictureAndCountsInOrder) {
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  WriteBmp(dir / "in/a.jpg", 40, 30);  // recognised by its bytes, not its name
  WriteBytes(dir / "in/b.JPEG", "\xFF\xD8\xFF\xE0 damaged");
  WriteBmp(dir / "in/c.bmp", 33, 17);
  WriteBmp(dir / "in/d.png", 5, 5);
  fs::create_directory(dir / "in/e.jpg");
  Sizes("20", "10");
  Batch(dir / "in", dir / "out");
  WatchStatus();
  engine::StartCommand();
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "【正在处理第1个图片】【成功1个】【失败0个】【共有3个图片】",
                          "【正在处理第2个图片】【成功1个】【失败1个】【共有3个图片】",
                          "【正在处理第3个图片】【成功2个】【失败1个】【共有3个图片】"}));
  EXPECT_EQ(messages, std::vector<std::string>{kBatchDone});
  EXPECT_EQ(enablingAtMessage, std::vector{platform::Enabling::Disabled});
  EXPECT_EQ(platform::ReadEnabling(按钮_开始), platform::Enabling::Enabled);
  EXPECT_EQ(platform::ReadMaximum(进度条1), 3);
  EXPECT_EQ(platform::ReadPosition(进度条1), 3);
  EXPECT_EQ(FolderNames(dir / "out"), (std::vector<std::string>{"a.jpg", "c.bmp"}));
  EXPECT_EQ(JpegSize(ReadFile(dir / "out/a.jpg")), (Size{20, 10}));
  EXPECT_EQ(JpegSize(ReadFile(dir / "out/c.bmp")), (Size{20, 10}));

  // A second run scans again and counts from zero; an empty folder writes no status.
  fs::create_directory(dir / "empty");
  messages.clear();
  statuses.clear();
  Batch(dir / "empty", dir / "out");
  engine::StartCommand();
  EXPECT_EQ(messages, std::vector<std::string>{kBatchDone});
  EXPECT_EQ(platform::ReadMaximum(进度条1), 0);
  EXPECT_EQ(platform::ReadText(透明标签7),
            "【正在处理第3个图片】【成功2个】【失败1个】【共有3个图片】");
  EXPECT_TRUE(frame::State().sourcePaths.empty());

  messages.clear();
  Batch(dir / "missing", dir / "out");
  engine::StartCommand();
  EXPECT_EQ(messages, std::vector<std::string>{kBatchDone});
  EXPECT_EQ(platform::ReadMaximum(进度条1), 0);
}

TEST_F(StartTest, EditsMadeDuringARunApplyFromTheNextPicture) {
  Folders({"1.bmp", "2.bmp", "3.bmp"}, 12, 12);
  fs::create_directory(dir / "out2");
  Sizes("20", "10");
  Batch(dir / "in", dir / "out");
  WatchStatus([this](int picture) {
    if (picture == 1) {
      platform::WriteText(编辑框_宽度, "7");
      platform::WriteText(编辑框_多_后, dir / "out2");
    }
  });
  engine::StartCommand();
  EXPECT_EQ(JpegSize(ReadFile(dir / "out/1.bmp")), (Size{20, 10}));
  EXPECT_EQ(JpegSize(ReadFile(dir / "out2/2.bmp")), (Size{7, 10}));
  EXPECT_EQ(JpegSize(ReadFile(dir / "out2/3.bmp")), (Size{7, 10}));
  EXPECT_EQ(messages, std::vector<std::string>{kBatchDone});

  // A size made unusable in the middle of a run fails the pictures after it.
  messages.clear();
  statuses.clear();
  WatchStatus([](int picture) {
    if (picture == 1) platform::WriteText(编辑框_高度, "0");
  });
  engine::StartCommand();
  EXPECT_EQ(platform::ReadText(透明标签7),
            "【正在处理第3个图片】【成功1个】【失败2个】【共有3个图片】");
}

TEST_F(StartTest, ClosingTheWindowStopsTheRunAfterThePictureInProgress) {
  Folders({"1.bmp", "2.bmp", "3.bmp"}, 12, 12);
  Sizes("20", "10");
  Batch(dir / "in", dir / "out");
  WatchStatus([](int picture) {
    if (picture == 1) QTest::keyClick(testsupport::Widget(编辑框_宽度), Qt::Key_Escape);
  });
  engine::StartCommand();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(FolderNames(dir / "out"), std::vector<std::string>{"1.bmp"});
  EXPECT_EQ(JpegSize(ReadFile(dir / "out/1.bmp")), (Size{20, 10}));
  EXPECT_EQ(platform::ReadText(透明标签7),
            "【正在处理第1个图片】【成功1个】【失败0个】【共有3个图片】");
}

// ---- What a folder run reads and writes ----

// Opens each named pipe for writing after a while, which ends any read waiting on it, and tells
// whether it had to: a run that waited on a pipe would otherwise never end.
class PipeRescue {
 public:
  explicit PipeRescue(std::vector<std::string> pipes)
      : pipes_(std::move(pipes)), thread_([this] {
          std::unique_lock lock(mutex_);
          if (ended_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) return;
          rescued_ = true;
          for (const std::string& pipe : pipes_) {
            const int end = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (end >= 0) (void)::close(end);  // only opened to let a reader go
          }
        }) {}
  ~PipeRescue() { Stop(); }

  // True when the run had to be let go.
  bool Stop() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    if (thread_.joinable()) thread_.join();
    return rescued_;
  }

 private:
  std::vector<std::string> pipes_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool rescued_ = false;
  std::thread thread_;
};

// Anything that is not a regular file fails at once, whatever it is, under its own name or
// through a link: a pipe first and one among the pictures read ahead, a socket, a device. A
// pipe once held the run, and after a close the process, forever.
TEST_F(StartTest, WhatIsNoRegularFileFailsAtOnce) {
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  ASSERT_EQ(::mkfifo((dir / "in/a.jpg").c_str(), 0644), 0);
  WriteBmp(dir / "in/b.jpg", 12, 9);
  ASSERT_EQ(::mkfifo((dir / "in/c.jpg").c_str(), 0644), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir / "socket";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink(socketPath, dir / "in/d.jpg");
  fs::create_symlink("/dev/zero", dir / "in/e.jpg");
  WriteBmp(dir / "in/f.jpg", 12, 9);
  Sizes("8", "8");
  Batch(dir / "in", dir / "out");
  WatchStatus();
  PipeRescue rescue({dir / "in/a.jpg", dir / "in/c.jpg"});
  engine::StartCommand();
  EXPECT_FALSE(rescue.Stop()) << "the run waited on a pipe";
  (void)::close(listener);  // only bound
  EXPECT_EQ(platform::ReadText(透明标签7),
            "【正在处理第6个图片】【成功2个】【失败4个】【共有6个图片】");
  EXPECT_EQ(FolderNames(dir / "out"), (std::vector<std::string>{"b.jpg", "f.jpg"}));

  // Closed in the middle of a run, with pipes being read ahead, the run ends at once.
  statuses.clear();
  PipeRescue again({dir / "in/a.jpg", dir / "in/c.jpg"});
  WatchStatus([](int picture) {
    if (picture == 1) QTest::keyClick(testsupport::Widget(编辑框_宽度), Qt::Key_Escape);
  });
  engine::StartCommand();
  EXPECT_FALSE(again.Stop()) << "the run waited on a pipe";
  EXPECT_EQ(statuses.back(), "【正在处理第1个图片】【成功0个】【失败1个】【共有6个图片】");
}

// Whatever the target folder holds, no source is written over: a link into the source folder
// fails its picture, and so does a link that leads nowhere, which would put a file wherever it
// points; the other pictures are converted.
TEST_F(StartTest, LinksInTheTargetFolderLeadNowhereTheRunWrites) {
  Folders({"a.bmp", "b.bmp", "c.bmp"}, 12, 9);
  fs::create_directory(dir / "elsewhere");
  const Bytes original = ReadFile(dir / "in/b.bmp");
  fs::create_symlink("../in/b.bmp", dir / "out/b.bmp");
  fs::create_symlink("../elsewhere/c.bmp", dir / "out/c.bmp");
  Sizes("8", "8");
  Batch(dir / "in", dir / "out");
  engine::StartCommand();
  EXPECT_EQ(platform::ReadText(透明标签7),
            "【正在处理第3个图片】【成功1个】【失败2个】【共有3个图片】");
  EXPECT_EQ(ReadFile(dir / "in/b.bmp"), original);
  EXPECT_TRUE(fs::is_symlink(dir / "out/b.bmp"));
  EXPECT_TRUE(FolderNames(dir / "elsewhere").empty());
  EXPECT_EQ(JpegSize(ReadFile(dir / "out/a.bmp")), (Size{8, 8}));
}

// The target folder is read again for every picture, and the run's check that it differs from
// the source folder came before: turned to the source folder in the middle of a run, under any
// spelling, it gets no source written over.
TEST_F(StartTest, TheTargetFolderTurnedToTheSourceMidRunWritesNoSource) {
  Folders({"1.bmp", "2.bmp", "3.bmp"}, 12, 9);
  const Bytes original = ReadFile(dir / "in/2.bmp");
  Sizes("8", "8");
  for (const std::string& spelling : {dir / "in", dir / "in/", dir / "out/../in"}) {
    SCOPED_TRACE(spelling);
    Batch(dir / "in", dir / "out");
    statuses.clear();
    WatchStatus([&spelling](int picture) {
      if (picture == 1) platform::WriteText(编辑框_多_后, spelling);
    });
    engine::StartCommand();
    EXPECT_EQ(platform::ReadText(透明标签7),
              "【正在处理第3个图片】【成功1个】【失败2个】【共有3个图片】");
    for (const char* name : {"2.bmp", "3.bmp"}) EXPECT_EQ(ReadFile(dir / "in/" + name), original);
  }
}

// Emptied during a run, the target folder box would name the root of the file system; the
// pictures after that fail. The run acts as a user who may write the target folder and not the
// root, so that it cannot leave a file there however wrong it goes.
TEST_F(StartTest, TheTargetFolderEmptiedMidRunFailsThePicturesAfter) {
  Folders({"1.bmp", "2.bmp", "3.bmp"}, 12, 9);
  fs::permissions(dir.Path(), fs::perms::others_exec, fs::perm_options::add);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "out").c_str(), testsupport::kNobody, testsupport::kNobody), 0);
  }
  Sizes("8", "8");
  Batch(dir / "in", dir / "out");
  WatchStatus([](int picture) {
    if (picture == 1) platform::WriteText(编辑框_多_后, "");
  });
  {
    const ActingAsNobody unprivileged;
    if (ActingAsNobody::RootIsWritable()) GTEST_SKIP() << "the root of the file system is writable";
    engine::StartCommand();
  }
  EXPECT_EQ(platform::ReadText(透明标签7),
            "【正在处理第3个图片】【成功1个】【失败2个】【共有3个图片】");
  EXPECT_EQ(FolderNames(dir / "out"), std::vector<std::string>{"1.bmp"});
  EXPECT_FALSE(fs::exists("/2.bmp"));
}

TEST_F(StartTest, TheTotalIsTheRealCountPastTheBarsLimit) {
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  constexpr int kPictures = 32768 + 2;
  for (int i = 0; i < kPictures; ++i) WriteBytes(dir / "in/" + std::to_string(i) + ".jpg", "");
  Sizes("2", "2");
  Batch(dir / "in", dir / "out");
  engine::StartCommand();
  EXPECT_EQ(platform::ReadMaximum(进度条1), 32767);
  EXPECT_EQ(platform::ReadPosition(进度条1), 32767);
  EXPECT_EQ(platform::ReadText(透明标签7),
            "【正在处理第32770个图片】【成功0个】【失败32770个】【共有32770个图片】");
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// The real window, typed into and clicked as a user would, with the real message box.
TEST_F(StartTest, ARunThroughTheRealWindow) {
  answers.messageBox = nullptr;  // the real message box this time
  WriteBmp(dir / "photo.bmp", 64, 48);
  auto type = [](ControlName box, const std::string& text) {
    QWidget* widget = testsupport::Widget(box);
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(widget, Qt::Key_Delete);
    QTest::keyClicks(widget, QString::fromStdString(text));
  };
  type(编辑框_宽度, "32");
  type(编辑框_高度, "24");
  type(编辑框_单_源, dir / "photo.bmp");
  type(编辑框_单_后, dir / "small.jpg");
  std::string shown;
  QTimer::singleShot(0, [&shown] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    auto* message = qobject_cast<QMessageBox*>(box);
    ASSERT_NE(message, nullptr);
    shown = message->windowTitle().toStdString() + "|" + message->text().toStdString();
    EXPECT_EQ(message->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(message->buttons().size(), 1);
    EXPECT_TRUE(message->buttons().front()->icon().isNull());
    QTest::mouseClick(message->buttons().front(), Qt::LeftButton);
  });
  QTest::mouseClick(testsupport::Widget(按钮_开始), Qt::LeftButton);
  EXPECT_EQ(shown, "信息：|图片转换成功！");
  EXPECT_EQ(JpegSize(ReadFile(dir / "small.jpg")), (Size{32, 24}));
  EXPECT_EQ(platform::ReadEnabling(按钮_开始), platform::Enabling::Enabled);
}

}  // namespace
