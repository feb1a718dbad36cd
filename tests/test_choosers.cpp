// The mode switch and the path choosers of the main window, with the dialogs answered through
// the seam.

#include <QAbstractButton>

#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/program.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "support/window_fixture.h"
#include "window/main_window.h"
#include "window/names.h"

namespace {

using namespace window;

// A folder browser that gives the queued answers in turn ("" is a cancel) and records what it
// was asked.
struct FolderAnswers {
  // Answers are handed out front first. Once the queue is empty, each further ask gets "", which
  // the choosers take as a cancel.
  std::deque<std::string> queued;
  std::vector<std::string> instructions;

  // The returned lambda captures this, so the FolderAnswers must live as long as the window may
  // call the browser.
  std::function<std::string(std::string_view)> Browser() {
    return [this](std::string_view instruction) {
      instructions.emplace_back(instruction);
      std::string answer = queued.empty() ? std::string() : queued.front();
      if (!queued.empty()) queued.pop_front();
      return answer;
    };
  }
};

// One case of the parameterised test: name labels it, choose runs the chooser's handler, and box
// is the edit control that handler fills.
struct FolderChooser {
  const char* name;
  platform::Handler choose;
  platform::ControlName box;
  std::string suffix;  // what follows the chosen folder in the box
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const FolderChooser& chooser, std::ostream* out) { *out << chooser.name; }

class FolderChooserTest : public testsupport::MainWindowTest,
                          public testing::WithParamInterface<FolderChooser> {};

// Trace of the queue: "/pics" fills the box, "" cancels and keeps the typed path while clearing
// chosenFolder, and "/other" fills the box again. That is three asks, each with the same
// instruction.
TEST_P(FolderChooserTest, ConfirmedFolderFillsTheBoxAndCancelKeepsIt) {
  const FolderChooser& chooser = GetParam();
  FolderAnswers browser;
  browser.queued = {"/pics", "", "/other"};
  answers.browseForFolder = browser.Browser();

  chooser.choose();
  EXPECT_EQ(platform::ReadText(chooser.box), "/pics" + chooser.suffix);
  EXPECT_EQ(frame::State().chosenFolder, "/pics");

  // A path typed by hand survives a cancel, which leaves no folder chosen.
  platform::WriteText(chooser.box, "/typed/by/hand");
  chooser.choose();
  EXPECT_EQ(platform::ReadText(chooser.box), "/typed/by/hand");
  EXPECT_EQ(frame::State().chosenFolder, "");

  chooser.choose();
  EXPECT_EQ(platform::ReadText(chooser.box), "/other" + chooser.suffix);
  EXPECT_EQ(frame::State().chosenFolder, "/other");

  EXPECT_EQ(browser.instructions, std::vector<std::string>(3, "选择目标目录"));
  EXPECT_TRUE(messages.empty());
}

TEST_P(FolderChooserTest, RootFolderIsJoinedUnchanged) {
  // "/" before "/temp.jpg" gives "//temp.jpg", which still names /temp.jpg.
  const FolderChooser& chooser = GetParam();
  FolderAnswers browser;
  browser.queued = {"/"};
  answers.browseForFolder = browser.Browser();

  chooser.choose();
  // For SingleTarget this expects "//temp.jpg"; for the two batch boxes it expects just "/".
  EXPECT_EQ(platform::ReadText(chooser.box), "/" + chooser.suffix);
  EXPECT_EQ(frame::State().chosenFolder, "/");
}

const FolderChooser kFolderChoosers[] = {
    {"SingleTarget", ChooseSingleTarget, 编辑框_单_后, "/temp.jpg"},
    {"BatchSource", ChooseBatchSource, 编辑框_多_源, ""},
    {"BatchTarget", ChooseBatchTarget, 编辑框_多_后, ""},
};
// The fourth argument names each case after its name field, such as
// Choosers/FolderChooserTest.RootFolderIsJoinedUnchanged/BatchSource.
INSTANTIATE_TEST_SUITE_P(Choosers, FolderChooserTest, testing::ValuesIn(kFolderChoosers),
                         [](const auto& tested) { return std::string(tested.param.name); });

class ChoosersTest : public testsupport::MainWindowTest {};

TEST_F(ChoosersTest, FileChooserWritesTheChosenPathAndKeepsTheBoxOnCancel) {
  std::vector<platform::FileOpenRequest> requests;
  std::deque<std::optional<std::string>> queued = {"/pics/a.jpg", std::nullopt, "/pics/b.bmp"};
  // This holds exactly three answers for the three ChooseSingleSource calls below; a fourth call
  // would read the front of an empty deque.
  answers.openFile = [&](const platform::FileOpenRequest& request) {
    requests.push_back(request);
    std::optional<std::string> answer = queued.front();
    queued.pop_front();
    return answer;
  };

  ChooseSingleSource();
  EXPECT_EQ(platform::ReadText(编辑框_单_源), "/pics/a.jpg");
  // The common dialog control keeps the confirmed path as its file name.
  EXPECT_EQ(platform::ReadFileName(通用对话框1), "/pics/a.jpg");

  platform::WriteText(编辑框_单_源, "/typed.jpg");
  ChooseSingleSource();
  EXPECT_EQ(platform::ReadText(编辑框_单_源), "/typed.jpg");
  // A cancel changes neither the box nor the remembered file name.
  EXPECT_EQ(platform::ReadFileName(通用对话框1), "/pics/a.jpg");

  ChooseSingleSource();
  EXPECT_EQ(platform::ReadText(编辑框_单_源), "/pics/b.bmp");

  ASSERT_EQ(requests.size(), 3u);
  for (const platform::FileOpenRequest& request : requests) {
    EXPECT_EQ(request.nameFilter, "*.jpg;*.jpeg;*.bmp (*.jpg *.jpeg *.bmp)");
  }
  // Each request starts from the last confirmed file, not from the box. So after the cancel the
  // third request still starts at /pics/a.jpg, not at the typed /typed.jpg.
  EXPECT_EQ(requests[0].initialPath, "");
  EXPECT_EQ(requests[1].initialPath, "/pics/a.jpg");
  EXPECT_EQ(requests[2].initialPath, "/pics/a.jpg");
  EXPECT_TRUE(messages.empty());
}

TEST_F(ChoosersTest, ChosenFileIsForgottenWithTheWindow) {
  answers.openFile = [](const platform::FileOpenRequest&) {
    return std::optional<std::string>("/pics/a.jpg");
  };
  ChooseSingleSource();
  ASSERT_EQ(platform::ReadFileName(通用对话框1), "/pics/a.jpg");

  // TearDown then SetUp rebuilds the window within the test; gtest still runs TearDown once more
  // after the body.
  TearDown();
  SetUp();
  EXPECT_EQ(platform::ReadFileName(通用对话框1), "");
}

// Selects a radio box the way a click does, then runs its handler.
void Select(platform::ControlName radio, platform::Handler handler) {
  // qobject_cast gives nullptr when there is no widget or it is not a button. An ASSERT in a void
  // helper returns only from the helper, not from the test.
  auto* button = qobject_cast<QAbstractButton*>(testsupport::Widget(radio));
  ASSERT_NE(button, nullptr);
  button->setChecked(true);
  handler();
}

TEST_F(ChoosersTest, SwitchingModesShowsOneGroupAndKeepsEveryPath) {
  const std::pair<platform::ControlName, const char*> paths[] = {
      {编辑框_单_源, "/a/source.jpg"},
      {编辑框_单_后, "/a/temp.jpg"},
      {编辑框_多_源, "/b/in"},
      {编辑框_多_后, "/b/out"},
  };
  for (const auto& [box, text] : paths) platform::WriteText(box, text);

  // Two rounds show that switching back and forth repeats, not just the first switch.
  for (int round = 0; round < 2; ++round) {
    Select(单选框2, SwitchToBatchMode);
    EXPECT_EQ(platform::ReadVisibility(分组框2), platform::Visibility::Hidden);
    EXPECT_EQ(platform::ReadVisibility(分组框3), platform::Visibility::Visible);

    Select(单选框1, SwitchToSingleMode);
    EXPECT_EQ(platform::ReadVisibility(分组框2), platform::Visibility::Visible);
    EXPECT_EQ(platform::ReadVisibility(分组框3), platform::Visibility::Hidden);
  }
  // The streamed box name labels which path changed when a check fails.
  for (const auto& [box, text] : paths) EXPECT_EQ(platform::ReadText(box), text) << box;
  EXPECT_TRUE(messages.empty());
}

TEST_F(ChoosersTest, EachRadioHandlerFollowsItsOwnBoxState) {
  // Each handler reads only its own radio box: 单选框1 selected means single mode, 单选框2 not
  // selected means single mode too.
  Select(单选框2, SwitchToBatchMode);
  // SwitchToSingleMode finds its own box unselected and so leaves the batch group showing.
  SwitchToSingleMode();  // 单选框1 is no longer selected
  EXPECT_EQ(platform::ReadVisibility(分组框3), platform::Visibility::Visible);

  Select(单选框1, SwitchToSingleMode);
  // SwitchToBatchMode finds 单选框2 unselected and so keeps single mode.
  SwitchToBatchMode();  // 单选框2 is no longer selected
  EXPECT_EQ(platform::ReadVisibility(分组框2), platform::Visibility::Visible);
  EXPECT_EQ(platform::ReadVisibility(分组框3), platform::Visibility::Hidden);
}

}  // namespace
