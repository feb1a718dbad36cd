// The window started with arguments, as a file manager's "Open with" starts it: one picture or
// one folder opens in its mode with the path filled in; anything else opens the window as it
// opens without arguments, and says why on standard error.

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/start_command.h"
#include "frame/program.h"
#include "observe.h"
#include "platform/controls.h"
#include "platform/runtime.h"
#include "support/pictures.h"
#include "support/window_fixture.h"
#include "window/main_window.h"
#include "window/names.h"
#include "window/opening.h"

namespace {

using testsupport::TempDir;
using window::Opening;
using namespace window;

struct OpeningCase {
  const char* name;
  std::vector<std::string> arguments;  // relative ones are taken from the temporary folder
  Opening::Kind kind;
  std::string path;     // after the temporary folder; empty when nothing opens
  std::string refusal;  // empty when the arguments are taken
};

TEST(OpeningTest, OnePictureByItsFirstBytesOrOneFolderAndNothingElse) {
  TempDir dir;
  const testpictures::Bytes jpeg = testpictures::MakeJpeg(testpictures::Gradient(4, 4));
  ASSERT_EQ(::mkdir((dir / "pics").c_str(), 0755), 0);
  testpictures::WriteFile(dir / "pics/photo.png", jpeg);  // a JPEG, whatever its name says
  testpictures::WriteFile(dir / "pics/a.bmp",
                          testpictures::MakeBmp24(testpictures::Gradient(3, 2)));
  testpictures::WriteFile(dir / "text.jpg", {'h', 'i'});
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0644), 0);  // must not hold the start up
  ASSERT_EQ(::mkdir((dir / "pics\xff").c_str(), 0755), 0);   // a name the box cannot hold
  const std::string twoArguments =
      "the window opens one picture or one folder; to convert from a terminal, give --width and "
      "--height (see trevanik --help)";
  const std::vector<OpeningCase> cases = {
      {"none", {}, Opening::Kind::Nothing, "", ""},
      {"picture", {dir / "pics/photo.png"}, Opening::Kind::Picture, "/pics/photo.png", ""},
      {"relative picture", {"pics/a.bmp"}, Opening::Kind::Picture, "/pics/a.bmp", ""},
      {"dotted picture", {"./pics/a.bmp"}, Opening::Kind::Picture, "/pics/a.bmp", ""},
      {"folder", {dir / "pics"}, Opening::Kind::Folder, "/pics", ""},
      {"relative folder", {"pics/"}, Opening::Kind::Folder, "/pics/", ""},
      {"two", {dir / "pics/a.bmp", dir / "pics"}, Opening::Kind::Nothing, "", twoArguments},
      {"missing",
       {"gone.jpg"},
       Opening::Kind::Nothing,
       "",
       "'gone.jpg': no such picture or folder"},
      {"through a file",
       {"text.jpg/child"},
       Opening::Kind::Nothing,
       "",
       "'text.jpg/child': no such picture or folder"},
      {"text",
       {"text.jpg"},
       Opening::Kind::Nothing,
       "",
       "'text.jpg': not a JPEG or BMP picture, nor a folder"},
      {"pipe",
       {"pipe.jpg"},
       Opening::Kind::Nothing,
       "",
       "'pipe.jpg': not a JPEG or BMP picture, nor a folder"},
      {"not UTF-8",
       {"pics\xff"},
       Opening::Kind::Nothing,
       "",
       "a name that is not UTF-8 text cannot be shown in the window; convert it from a terminal "
       "(see trevanik --help)"},
  };
  for (const OpeningCase& opening : cases) {
    SCOPED_TRACE(opening.name);
    std::vector<const char*> arguments;
    for (const std::string& argument : opening.arguments) arguments.push_back(argument.c_str());
    const Opening opened = window::OpeningFrom(arguments, dir.Path());
    EXPECT_EQ(opened.kind, opening.kind);
    EXPECT_EQ(opened.path, opening.path.empty() ? "" : dir.Path() + opening.path);
    EXPECT_EQ(opened.refusal, opening.refusal);
  }
}

// What the window shows once it is up.
struct Shown {
  int singleSelected = -1;
  platform::Visibility batchGroup = platform::Visibility::Hidden;
  platform::Visibility singleGroup = platform::Visibility::Hidden;
  std::string singleSource;
  std::string batchSource;
};

// Starts the program as the launcher entry's Exec line does with `paths` for its %F, from the
// folder `from`, and closes the window as soon as it is up.
Shown StartFromTheLauncherEntry(const std::vector<std::string>& paths, const std::string& from) {
  QFile entry(QStringLiteral(TREVANIK_PACKAGING "/trevanik.desktop"));
  EXPECT_TRUE(entry.open(QIODevice::ReadOnly));
  std::vector<std::string> arguments;
  for (const QByteArray& line : entry.readAll().split('\n')) {
    if (!line.startsWith("Exec=")) continue;
    for (const QByteArray& word : line.mid(5).split(' ')) {
      if (word == "%F") {
        arguments.insert(arguments.end(), paths.begin(), paths.end());
      } else {
        arguments.push_back(word.toStdString());
      }
    }
  }
  EXPECT_FALSE(arguments.empty());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(arguments.size());

  char before[PATH_MAX];
  EXPECT_NE(::getcwd(before, sizeof before), nullptr);
  EXPECT_EQ(::chdir(from.c_str()), 0);
  static const platform::WindowDescription description =
      window::MainWindowDescription(engine::StartCommand);
  Shown shown;
  const testsupport::HangGuard guard;
  QTimer::singleShot(0, [&shown] {
    shown = {platform::ReadSelected(单选框1), platform::ReadVisibility(分组框3),
             platform::ReadVisibility(分组框2), platform::ReadText(编辑框_单_源),
             platform::ReadText(编辑框_多_源)};
    platform::MainWindowWidget()->close();
  });
  window::OpenWith(argc, argv.data());
  EXPECT_EQ(platform::RunProgram(argc, argv.data(), description, frame::StartUp), 0);
  EXPECT_EQ(::chdir(before), 0);
  return shown;
}

TEST(OpeningTest, TheLauncherEntrysArgumentOpensTheWindowInItsMode) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "pics").c_str(), 0755), 0);
  testpictures::WriteFile(dir / "pics/a.jpg", testpictures::MakeJpeg(testpictures::Gradient(4, 4)));

  // A relative path is taken from where the program was started, though the window's start-up
  // moves to the program's own folder.
  Shown shown = StartFromTheLauncherEntry({"pics/a.jpg"}, dir.Path());
  EXPECT_EQ(shown.singleSelected, 1);
  EXPECT_EQ(shown.singleGroup, platform::Visibility::Visible);
  EXPECT_EQ(shown.batchGroup, platform::Visibility::Hidden);
  EXPECT_EQ(shown.singleSource, dir / "pics/a.jpg");
  EXPECT_EQ(shown.batchSource, "");

  shown = StartFromTheLauncherEntry({dir / "pics"}, "/");
  EXPECT_EQ(shown.singleSelected, 0);
  EXPECT_EQ(shown.singleGroup, platform::Visibility::Hidden);
  EXPECT_EQ(shown.batchGroup, platform::Visibility::Visible);
  EXPECT_EQ(shown.singleSource, "");
  EXPECT_EQ(shown.batchSource, dir / "pics");

  // Nothing, or what is neither, opens the window as it opens without arguments.
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{}, std::vector<std::string>{dir / "pics/a.jpg", dir / "pics"}}) {
    shown = StartFromTheLauncherEntry(paths, "/");
    EXPECT_EQ(shown.singleSelected, 1);
    EXPECT_EQ(shown.singleGroup, platform::Visibility::Visible);
    EXPECT_EQ(shown.batchGroup, platform::Visibility::Hidden);
    EXPECT_EQ(shown.singleSource, "");
    EXPECT_EQ(shown.batchSource, "");
  }
}

}  // namespace
