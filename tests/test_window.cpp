#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "engine/start_command.h"
#include "frame/program.h"
#include "platform/observe.h"
#include "platform/raster.h"
#include "platform/runtime.h"
#include "tests/support/window_fixture.h"
#include "window/main_window.h"

namespace {

using testsupport::MainWindowTest;
using testsupport::Widget;
using namespace window;

std::string Text(const QString& text) { return text.toStdString(); }

// The window as it must look right after start, written out here rather than read from the
// window's own table, so that a wrong row there is caught.
struct Expected {
  const char* name;
  const char* kind;
  const char* parent;
  int left, top, width, height;
  const char* text;
  bool visible, enabled, focus;
};

const std::vector<Expected> kExpected = {
    {"透明标签9", "TransLabel", "", 8, 296, 454, 16, "注意：本程序暂支持jpg、jpeg、24位bmp图片文件", true, false, false},
    {"透明标签8", "TransLabel", "", 25, 128, 40, 16, "进度：", true, true, false},
    {"透明标签7", "TransLabel", "", 10, 153, 454, 16, "【正在处理第0个图片】【成功0个】【失败0个】【共有0个图片】", true, true, false},
    {"进度条1", "ProcessBar", "", 80, 128, 336, 16, "", true, true, false},
    {"分组框3", "GroupBox", "", 2, 173, 462, 115, "批量图片", false, true, false},
    {"分组框1", "GroupBox", "", 2, 5, 462, 115, "设置", true, true, false},
    {"分组框2", "GroupBox", "", 2, 173, 462, 115, "单个图片", true, true, false},
    {"画板1", "DrawPanel", "分组框1", 432, 24, 120, 96, "", false, true, false},
    {"单选框2", "RadioBox", "分组框1", 244, 72, 80, 22, "批量图片", true, true, true},
    {"单选框1", "RadioBox", "分组框1", 244, 24, 72, 24, "单个图片", true, true, true},
    {"透明标签2", "TransLabel", "分组框1", 22, 72, 67, 16, "修改后高度：", true, true, false},
    {"透明标签1", "TransLabel", "分组框1", 22, 27, 67, 16, "修改后宽度：", true, true, false},
    {"编辑框_高度", "EditBox", "分组框1", 112, 64, 104, 25, "0", true, true, true},
    {"编辑框_宽度", "EditBox", "分组框1", 112, 27, 104, 25, "0", true, true, true},
    {"按钮_开始", "Button", "分组框1", 344, 38, 72, 40, "开始", true, true, true},
    {"按钮_单_选择后", "Button", "分组框2", 413, 65, 40, 25, "选择", true, true, true},
    {"按钮_单_选择源", "Button", "分组框2", 413, 25, 40, 25, "选择", true, true, true},
    {"透明标签4", "TransLabel", "分组框2", 21, 64, 67, 16, "修改后路径：", true, true, false},
    {"透明标签3", "TransLabel", "分组框2", 21, 32, 67, 16, "源图片路径：", true, true, false},
    {"编辑框_单_后", "EditBox", "分组框2", 94, 64, 313, 25, "", true, true, true},
    {"编辑框_单_源", "EditBox", "分组框2", 94, 26, 313, 25, "", true, true, true},
    {"按钮_多_选择源", "Button", "分组框3", 413, 25, 40, 25, "选择", true, true, true},
    {"按钮_多_选择后", "Button", "分组框3", 413, 65, 40, 25, "选择", true, true, true},
    {"透明标签5", "TransLabel", "分组框3", 21, 64, 67, 16, "修改后目录：", true, true, false},
    {"透明标签6", "TransLabel", "分组框3", 21, 32, 67, 16, "源图片目录：", true, true, false},
    {"编辑框_多_后", "EditBox", "分组框3", 94, 64, 313, 25, "", true, true, true},
    {"编辑框_多_源", "EditBox", "分组框3", 94, 26, 313, 25, "", true, true, true},
};

TEST_F(MainWindowTest, EveryControlStartsAsDescribed) {
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    QWidget* widget = Widget(e.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->property("controlKind").toString().toStdString(), e.kind);
    const std::map<std::string, const char*> qtClass = {
        {"EditBox", "QLineEdit"}, {"GroupBox", "QGroupBox"}, {"Button", "QPushButton"},
        {"RadioBox", "QRadioButton"}};
    if (qtClass.count(e.kind) != 0) {
      EXPECT_TRUE(widget->inherits(qtClass.at(e.kind)));
    }
    QWidget* parent = std::string(e.parent).empty() ? testsupport::MainWindowWidget() : Widget(e.parent);
    EXPECT_EQ(widget->parentWidget(), parent);
    EXPECT_EQ(widget->geometry(), QRect(e.left, e.top, e.width, e.height));
    EXPECT_EQ(platform::ReadText(e.name), e.text);
    EXPECT_EQ(!widget->isHidden(), e.visible);
    EXPECT_EQ(widget->isEnabled(), e.enabled);
    EXPECT_EQ(widget->focusPolicy() != Qt::NoFocus, e.focus);
  }
  // The CommonDlg has no on-screen form; everything else is one of the 27 widgets above.
  EXPECT_EQ(Widget(通用对话框1), nullptr);
  EXPECT_EQ(platform::ReadSelected(单选框1), 1);
  EXPECT_EQ(platform::ReadSelected(单选框2), 0);
  EXPECT_EQ(platform::ReadMaximum(进度条1), 100);
  EXPECT_EQ(platform::ReadPosition(进度条1), 0);
  EXPECT_EQ(platform::ReadWidth(画板1), 120);
  EXPECT_EQ(platform::ReadHeight(画板1), 96);
  const platform::Raster* raster = platform::PanelRaster(画板1);
  ASSERT_NE(raster, nullptr);
  EXPECT_EQ(raster->Width(), 120);
  EXPECT_EQ(raster->Height(), 96);
}

TEST_F(MainWindowTest, TheWindowIsFixedBlackAndCentred) {
  QWidget* window = testsupport::MainWindowWidget();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Text(window->windowTitle()).rfind("Trevanik V1.6(", 0), 0u);
  EXPECT_EQ(Text(window->windowTitle()).back(), ')');
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_EQ(window->size(), QSize(467, 319));
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor(0, 0, 0));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(window->pos(), QPoint((screen.width() - 473) / 2, (screen.height() - 350) / 2));
}

TEST_F(MainWindowTest, SizeBoxesDropTypedCharactersOtherThanDigitsAndMinus) {
  auto* width = static_cast<QLineEdit*>(Widget(编辑框_宽度));
  auto* source = static_cast<QLineEdit*>(Widget(编辑框_单_源));
  width->clear();
  QTest::keyClicks(width, "12a3");
  EXPECT_EQ(Text(width->text()), "123");

  width->clear();
  QTest::keyClicks(width, "1-2. ");
  EXPECT_EQ(Text(width->text()), "1-2");

  width->clear();
  QKeyEvent fullWidthDigit(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("１"));
  QApplication::sendEvent(width, &fullWidthDigit);
  EXPECT_EQ(Text(width->text()), "");

  QInputMethodEvent composed;
  composed.setCommitString(QString::fromUtf8("4x５-"));
  QApplication::sendEvent(width, &composed);
  EXPECT_EQ(Text(width->text()), "4-");

  QTest::keyClick(width, Qt::Key_Backspace);
  EXPECT_EQ(Text(width->text()), "4");

  // Pasting and writing by the program are not filtered; the path boxes take anything.
  QGuiApplication::clipboard()->setText("abc");
  width->selectAll();
  QTest::keyClick(width, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Text(width->text()), "abc");
  platform::WriteText(编辑框_高度, "x.y");
  EXPECT_EQ(platform::ReadText(编辑框_高度), "x.y");
  QTest::keyClicks(source, "a.b");
  EXPECT_EQ(Text(source->text()), "a.b");
}

TEST_F(MainWindowTest, EnterClicksNothing) {
  for (const char* name : {"编辑框_宽度", "按钮_开始", "编辑框_单_源"}) {
    Widget(name)->setFocus();
    QTest::keyClick(Widget(name), Qt::Key_Return);
    QTest::keyClick(Widget(name), Qt::Key_Enter);
  }
  // A click on Start would have refused the sizes "0" with a message.
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(platform::ProcessPendingEvents());
}

TEST_F(MainWindowTest, EscapeFromAnyControlClosesTheWindow) {
  QWidget* box = Widget(编辑框_高度);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_TRUE(platform::ProcessPendingEvents());
  EXPECT_FALSE(testsupport::MainWindowWidget()->isVisible());
}

TEST_F(MainWindowTest, SizesMaximaAndPositionsAreClamped) {
  platform::WriteWidth(画板1, 40000);
  EXPECT_EQ(platform::ReadWidth(画板1), 32627);
  EXPECT_EQ(platform::PanelRaster(画板1)->Width(), 32627);
  platform::WriteWidth(画板1, -5);
  EXPECT_EQ(platform::ReadWidth(画板1), 0);
  EXPECT_EQ(platform::PanelRaster(画板1)->Width(), 1);  // the raster keeps at least one pixel
  platform::WriteHeight(画板1, 0);
  EXPECT_EQ(platform::ReadHeight(画板1), 0);
  EXPECT_EQ(platform::PanelRaster(画板1)->Height(), 1);

  platform::WriteMaximum(进度条1, 40000);
  EXPECT_EQ(platform::ReadMaximum(进度条1), 32767);
  platform::WritePosition(进度条1, 50000);
  EXPECT_EQ(platform::ReadPosition(进度条1), 32767);
  platform::WriteMaximum(进度条1, 10);
  platform::WritePosition(进度条1, 11);
  EXPECT_EQ(platform::ReadPosition(进度条1), 10);
  platform::WritePosition(进度条1, -1);
  EXPECT_EQ(platform::ReadPosition(进度条1), 0);
  platform::WriteMaximum(进度条1, -3);
  EXPECT_EQ(platform::ReadMaximum(进度条1), 0);
}

TEST_F(MainWindowTest, AResizedPanelKeepsItsTopLeftContent) {
  platform::Raster* raster = platform::PanelRaster(画板1);
  const std::uint8_t* background = raster->Row(95) + 3 * 119;
  const std::vector<std::uint8_t> face(background, background + 3);
  raster->Row(0)[0] = 1;  // top-left pixel, blue
  raster->Row(95)[3 * 119 + 2] = 2;  // bottom-right pixel, red

  platform::WriteWidth(画板1, 200);
  platform::WriteHeight(画板1, 50);
  raster = platform::PanelRaster(画板1);
  ASSERT_EQ(raster->Width(), 200);
  ASSERT_EQ(raster->Height(), 50);
  EXPECT_EQ(raster->Row(0)[0], 1);
  // The new area holds the background colour.
  EXPECT_EQ(std::vector<std::uint8_t>(raster->Row(49) + 3 * 199, raster->Row(49) + 3 * 200), face);

  platform::WriteHeight(画板1, 96);
  platform::WriteWidth(画板1, 120);
  EXPECT_EQ(platform::PanelRaster(画板1)->Row(0)[0], 1);
  EXPECT_NE(platform::PanelRaster(画板1)->Row(95)[3 * 119 + 2], 2);  // cut off by the smaller size
}

TEST_F(MainWindowTest, HidingAGroupBoxKeepsItsChildrenAndTheirTexts) {
  platform::WriteText(编辑框_多_源, "/pics");
  platform::WriteVisible(分组框3, 1);
  EXPECT_TRUE(Widget(编辑框_多_源)->isVisible());
  platform::WriteVisible(分组框3, 0);
  EXPECT_FALSE(Widget(编辑框_多_源)->isVisible());
  EXPECT_FALSE(Widget(编辑框_多_源)->isHidden());  // its own setting stays
  platform::WriteVisible(分组框3, 1);
  EXPECT_TRUE(Widget(编辑框_多_源)->isVisible());
  EXPECT_EQ(platform::ReadText(编辑框_多_源), "/pics");
}

TEST_F(MainWindowTest, StatusLineTakesAWholeNewText) {
  platform::WriteText(透明标签7, "【正在处理第1个图片】【成功1个】【失败0个】【共有1个图片】");
  platform::WriteText(透明标签7, "x");
  EXPECT_EQ(platform::ReadText(透明标签7), "x");
}

// The whole program, from the start-up routine to the exit routine, closed with Esc.
TEST(ProgramTest, EscapeEndsTheProgramNormallyWithTheExitRoutineOnce) {
  static const platform::WindowDescription description =
      window::MainWindowDescription(engine::StartCommand);
  const int runsBefore = platform::ExitRoutineRuns();
  QTimer::singleShot(0, [] {
    platform::WriteText(编辑框_单_源, "kept until exit");
    frame::State().chosenFolder = "/somewhere";
    frame::State().sourcePaths = {"/p/a.jpg"};
    frame::State().sourceNames = {"a.jpg"};
    QWidget* box = Widget(编辑框_宽度);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Escape);
  });
  int argc = 1;
  char name[] = "trevanik";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(platform::RunProgram(argc, argv, description, frame::StartUp), 0);
  EXPECT_EQ(platform::ExitRoutineRuns(), runsBefore + 1);
  EXPECT_TRUE(frame::State().chosenFolder.empty());
  EXPECT_TRUE(frame::State().sourcePaths.empty());
  EXPECT_TRUE(frame::State().sourceNames.empty());
  EXPECT_EQ(platform::MainWindowWidget(), nullptr);
}

// The desktop matches the running program to its launcher entry and icon by the desktop file
// name; the version is the one in the caption.
TEST(ProgramTest, TellsTheDesktopWhoItIs) {
  platform::InitialiseRunTime();
  const QStringList entries =
      QDir(QStringLiteral(TREVANIK_PACKAGING)).entryList({QStringLiteral("*.desktop")}, QDir::Files);
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(Text(QGuiApplication::desktopFileName() + QStringLiteral(".desktop")),
            Text(entries.front()));
  const QString version = QCoreApplication::applicationVersion();
  ASSERT_FALSE(version.isEmpty());
  EXPECT_EQ(Text(QString::fromUtf8(kCaption)).rfind("Trevanik V" + Text(version) + "(", 0), 0u);
  EXPECT_EQ(Text(QCoreApplication::applicationName()), "Trevanik");
  EXPECT_EQ(Text(QCoreApplication::organizationDomain()), "trevanik.example.org");
}

void ThrowOutOfMemory() { throw std::bad_alloc(); }
std::string MarkPath() { return QCoreApplication::applicationDirPath().toStdString() + "/exit-routine-ran"; }
void LeaveAMark() { std::ofstream(MarkPath()) << "ran"; }

int StartUpThatRunsOutOfMemory() {
  platform::InitialiseRunTime();
  platform::RegisterExitRoutine(LeaveAMark);
  platform::LoadFirstWindow();
  QTimer::singleShot(0, [] { QTest::mouseClick(Widget("boom"), Qt::LeftButton); });
  platform::RunMessageLoop();
  return 0;
}

const platform::ControlRow kBoomRows[] = {
    {"boom", platform::ControlKind::Button, "", 1, 0, 0, 50, 20, "boom", platform::Visibility::Visible,
     platform::Enabling::Enabled, platform::Selection::Cleared, platform::Focus::Takes, {},
     platform::Alignment::Centre, platform::TypedInput::Any, ThrowOutOfMemory}};

void RunAProgramThatRunsOutOfMemory() {
  static const platform::WindowDescription description{"t", 200, 100, {}, nullptr, kBoomRows};
  static platform::DialogAnswers answers;
  answers.messageBox = [](std::string_view text) {
    std::fprintf(stderr, "box: %.*s\n", static_cast<int>(text.size()), text.data());
  };
  platform::SetDialogAnswers(&answers);
  int argc = 1;
  char name[] = "trevanik";
  char* argv[] = {name, nullptr};
  platform::RunProgram(argc, argv, description, StartUpThatRunsOutOfMemory);
}

TEST(ProgramDeathTest, ARunTimeErrorEndsWithMinusOneAndNoExitRoutine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::remove(MarkPath().c_str());
  EXPECT_EXIT(RunAProgramThatRunsOutOfMemory(), testing::ExitedWithCode(255), "box: ");
  EXPECT_FALSE(std::ifstream(MarkPath()).good());
}

}  // namespace
