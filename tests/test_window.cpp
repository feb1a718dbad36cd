/*
 * Tests the main window built from window::MainWindowDescription, through the MainWindowTest
 * fixture and the platform layer. A hand-written table gives each control's kind, parent,
 * geometry, text, visibility, focus, text colour, alignment and stacking order, and the first
 * tests compare the live widgets with it. Later tests cover the window frame, key filtering in the
 * size boxes, Enter and Escape, clamping of sizes and progress values, panel resizing and
 * group-box hiding. ProgramTest runs the whole program through platform::RunProgram and checks the
 * desktop identity, and a death test checks how a bad_alloc raised while handling a click ends the
 * process.
 */
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/start_command.h"
#include "frame/program.h"
#include "observe.h"
#include "panel.h"
#include "platform/runtime.h"
#include "support/window_fixture.h"
#include "window/main_window.h"

namespace {

using testsupport::MainWindowTest;
using testsupport::Widget;
using namespace window;

// Converts to UTF-8 std::string so that gtest prints the Chinese texts readably and compares them
// with narrow literals.
std::string Text(const QString& text) { return text.toStdString(); }

// The window as it must look right after start, written out here rather than read from the
// window's own table, so that a wrong row there is caught.
struct Expected {
  // The control's object name, used both to find the widget and as the key for platform::ReadText.
  const char* name;
  const char* kind;
  // An empty string stands for the main window widget itself.
  const char* parent;
  // In pixels, relative to the parent widget.
  int left, top, width, height;
  const char* text;
  // visible is the control's own setting (not isHidden), so a child of a hidden group box still
  // counts as visible; focus means its focus policy is anything but Qt::NoFocus.
  bool visible, enabled, focus;
  // How its text is drawn: the colour (kNoText for a control that draws no text) and 'L'eft or
  // 'C'entred ('-' for none). Among controls of one parent, a lower stacking number lies above.
  const char* colour;
  char alignment;
  // Only the order of these numbers among siblings matters; gaps such as the missing 5 have no
  // effect.
  int stacking;
};

constexpr const char* kBlack = "#000000";
constexpr const char* kWhite = "#ffffff";
constexpr const char* kNoText = nullptr;

// The 27 rows in table order. 分组框2 and 分组框3 share one rectangle, and only 分组框2 starts shown.
const std::vector<Expected> kExpected = {
    {"透明标签9", "TransLabel", "", 8, 296, 454, 16, "注意：本程序暂支持jpg、jpeg、24位bmp图片文件",
     true, false, false, "#00ffff", 'C', 1},
    {"透明标签8", "TransLabel", "", 25, 128, 40, 16, "进度：", true, true, false, kWhite, 'C', 2},
    {"透明标签7", "TransLabel", "", 10, 153, 454, 16,
     "【正在处理第0个图片】【成功0个】【失败0个】【共有0个图片】", true, true, false, "#ff0000",
     'C', 3},
    {"进度条1", "ProcessBar", "", 80, 128, 336, 16, "", true, true, false, kNoText, '-', 4},
    {"分组框3", "GroupBox", "", 2, 173, 462, 115, "批量图片", false, true, false, kWhite, 'L', 10},
    {"分组框1", "GroupBox", "", 2, 5, 462, 115, "设置", true, true, false, kWhite, 'L', 27},
    {"分组框2", "GroupBox", "", 2, 173, 462, 115, "单个图片", true, true, false, kWhite, 'L', 28},
    {"画板1", "DrawPanel", "分组框1", 432, 24, 120, 96, "", false, true, false, kNoText, '-', 17},
    {"单选框2", "RadioBox", "分组框1", 244, 72, 80, 22, "批量图片", true, true, true, "#ffff00",
     'L', 20},
    {"单选框1", "RadioBox", "分组框1", 244, 24, 72, 24, "单个图片", true, true, true, "#ffff00",
     'L', 21},
    {"透明标签2", "TransLabel", "分组框1", 22, 72, 67, 16, "修改后高度：", true, true, false,
     kWhite, 'L', 22},
    {"透明标签1", "TransLabel", "分组框1", 22, 27, 67, 16, "修改后宽度：", true, true, false,
     kWhite, 'L', 23},
    {"编辑框_高度", "EditBox", "分组框1", 112, 64, 104, 25, "0", true, true, true, kBlack, 'C', 24},
    {"编辑框_宽度", "EditBox", "分组框1", 112, 27, 104, 25, "0", true, true, true, kBlack, 'C', 25},
    {"按钮_开始", "Button", "分组框1", 344, 38, 72, 40, "开始", true, true, true, kBlack, 'C', 26},
    {"按钮_单_选择后", "Button", "分组框2", 413, 65, 40, 25, "选择", true, true, true, kBlack, 'C',
     8},
    {"按钮_单_选择源", "Button", "分组框2", 413, 25, 40, 25, "选择", true, true, true, kBlack, 'C',
     9},
    {"透明标签4", "TransLabel", "分组框2", 21, 64, 67, 16, "修改后路径：", true, true, false,
     kWhite, 'L', 15},
    {"透明标签3", "TransLabel", "分组框2", 21, 32, 67, 16, "源图片路径：", true, true, false,
     kWhite, 'L', 16},
    {"编辑框_单_后", "EditBox", "分组框2", 94, 64, 313, 25, "", true, true, true, "#0000ff", 'L',
     18},
    {"编辑框_单_源", "EditBox", "分组框2", 94, 26, 313, 25, "", true, true, true, "#808080", 'L',
     19},
    {"按钮_多_选择源", "Button", "分组框3", 413, 25, 40, 25, "选择", true, true, true, kBlack, 'C',
     6},
    {"按钮_多_选择后", "Button", "分组框3", 413, 65, 40, 25, "选择", true, true, true, kBlack, 'C',
     7},
    {"透明标签5", "TransLabel", "分组框3", 21, 64, 67, 16, "修改后目录：", true, true, false,
     kWhite, 'L', 11},
    {"透明标签6", "TransLabel", "分组框3", 21, 32, 67, 16, "源图片目录：", true, true, false,
     kWhite, 'L', 12},
    {"编辑框_多_后", "EditBox", "分组框3", 94, 64, 313, 25, "", true, true, true, "#0000ff", 'L',
     13},
    {"编辑框_多_源", "EditBox", "分组框3", 94, 26, 313, 25, "", true, true, true, "#808080", 'L',
     14},
};

// ASSERT_NE returns from the whole test body, so one missing control ends the check of every later
// row.
TEST_F(MainWindowTest, EveryControlStartsAsDescribed) {
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    QWidget* widget = Widget(e.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->property("controlKind").toString().toStdString(), e.kind);
    // Only these four kinds must be a particular Qt class; TransLabel, ProcessBar and DrawPanel
    // rows are checked by their controlKind property alone.
    const std::map<std::string, const char*> qtClass = {{"EditBox", "QLineEdit"},
                                                        {"GroupBox", "QGroupBox"},
                                                        {"Button", "QPushButton"},
                                                        {"RadioBox", "QRadioButton"}};
    if (qtClass.count(e.kind) != 0) {
      EXPECT_TRUE(widget->inherits(qtClass.at(e.kind)));
    }
    QWidget* parent =
        std::string(e.parent).empty() ? testsupport::MainWindowWidget() : Widget(e.parent);
    EXPECT_EQ(widget->parentWidget(), parent);
    EXPECT_EQ(widget->geometry(), QRect(e.left, e.top, e.width, e.height));
    EXPECT_EQ(platform::ReadText(e.name), e.text);
    // Checking isHidden rather than isVisible keeps the children of the hidden 分组框3 matching their
    // "visible" rows.
    EXPECT_EQ(!widget->isHidden(), e.visible);
    EXPECT_EQ(widget->isEnabled(), e.enabled);
    EXPECT_EQ(widget->focusPolicy() != Qt::NoFocus, e.focus);
  }
  // The CommonDlg has no on-screen form; everything else is one of the 27 widgets above.
  EXPECT_EQ(Widget(通用对话框1), nullptr);
  // The single-picture radio box starts selected and the batch one cleared.
  EXPECT_EQ(platform::ReadSelected(单选框1), 1);
  EXPECT_EQ(platform::ReadSelected(单选框2), 0);
  EXPECT_EQ(platform::ReadMaximum(进度条1), 100);
  EXPECT_EQ(platform::ReadPosition(进度条1), 0);
  EXPECT_EQ(platform::ReadWidth(画板1), 120);
  EXPECT_EQ(platform::ReadHeight(画板1), 96);
  // The panel's pixel store must exist from the start, with the same 120×96 size as the control.
  const imaging::Raster* raster = platform::PanelRaster(画板1);
  ASSERT_NE(raster, nullptr);
  EXPECT_EQ(raster->Width(), 120);
  EXPECT_EQ(raster->Height(), 96);
}

// Where a label's ink lies on its black background, and whether every inked pixel is the
// expected colour at some strength (the edges of letters are blended with the background).
struct Ink {
  // left runs from the image's left edge to the first inked column, and right from the last inked
  // column to the right edge.
  int left = -1, right = -1;  // margins in pixels; -1 when nothing is drawn
  bool ofColour = true;
  // The largest ratio of a pixel's channel sum to the expected colour's channel sum.
  double strongest = 0;  // of the expected colour, 1 for the full colour
};

// Grabs the label's rectangle from its parent, so that the label is painted over the black window
// behind it. A pixel whose channels sum to zero is background and is skipped. Any other pixel is
// of the colour when each channel lies within 12 of strength times the expected channel. For
// #ff0000 (full 255), the pixel (128,0,0) has strength 128/255, so the expected red is 128 and the
// pixel passes, while (128,40,0) has strength 168/255 and fails on red and green.
Ink LabelInk(QWidget* label, const QColor& colour) {
  const QImage image = label->parentWidget()->grab(label->geometry()).toImage();
  Ink ink;
  int first = image.width();
  int last = -1;
  const int full = colour.red() + colour.green() + colour.blue();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      const int sum = pixel.red() + pixel.green() + pixel.blue();
      if (sum == 0) continue;
      first = std::min(first, x);
      last = std::max(last, x);
      const double strength = static_cast<double>(sum) / full;
      ink.strongest = std::max(ink.strongest, strength);
      const auto near = [strength](int channel, int expected) {
        return std::abs(channel - strength * expected) <= 12;
      };
      ink.ofColour = ink.ofColour && near(pixel.red(), colour.red()) &&
                     near(pixel.green(), colour.green()) && near(pixel.blue(), colour.blue());
    }
  }
  // When nothing was inked, last stays -1 and both margins stay -1, which the caller reports as
  // "no text drawn".
  if (last >= 0) {
    ink.left = first;
    ink.right = image.width() - 1 - last;
  }
  return ink;
}

// The colour and the alignment of each control's text, and the order in which controls of one
// parent lie over each other.
TEST_F(MainWindowTest, EveryControlDrawsItsTextAndStacksAsDescribed) {
  // Groups the rows by parent name for the stacking check after the loop; rows without text are
  // still recorded before being skipped.
  std::map<std::string, std::vector<const Expected*>> siblings;
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    QWidget* widget = Widget(e.name);
    ASSERT_NE(widget, nullptr);
    siblings[e.parent].push_back(&e);
    if (e.colour == kNoText) continue;
    const QColor colour(e.colour);
    // Only the horizontal part is compared below; 'L' and '-' both map to AlignLeft.
    const Qt::Alignment horizontal = e.alignment == 'C' ? Qt::AlignHCenter : Qt::AlignLeft;
    const std::string kind = e.kind;
    if (kind == "TransLabel") {
      // A short text, which fits the label whichever way it is aligned.
      platform::WriteText(e.name, "E=E");
      const Ink ink = LabelInk(widget, colour);
      ASSERT_GE(ink.left, 0) << "no text drawn";
      EXPECT_TRUE(ink.ofColour);
      EXPECT_GE(ink.strongest, 0.9);
      // Centred text must leave margins within 3 pixels of each other. Left-aligned text must
      // start within 3 pixels of the edge and leave more than 20 pixels free on the right.
      if (e.alignment == 'C') {
        EXPECT_LE(std::abs(ink.left - ink.right), 3) << ink.left << " " << ink.right;
      } else {
        EXPECT_LE(ink.left, 3);
        EXPECT_GT(ink.right, 20);
      }
    } else if (kind == "EditBox") {
      // Each kind keeps its text colour in a different palette role: Text for edit boxes,
      // WindowText for group and radio boxes, ButtonText for buttons.
      EXPECT_EQ(widget->palette().color(QPalette::Text), colour);
      // Masking drops the vertical alignment flags, which the table does not describe.
      EXPECT_EQ(static_cast<QLineEdit*>(widget)->alignment() & Qt::AlignHorizontal_Mask,
                horizontal);
    } else if (kind == "GroupBox") {
      EXPECT_EQ(widget->palette().color(QPalette::WindowText), colour);
      EXPECT_EQ(static_cast<QGroupBox*>(widget)->alignment() & Qt::AlignHorizontal_Mask,
                horizontal);
    } else if (kind == "RadioBox") {
      EXPECT_EQ(widget->palette().color(QPalette::WindowText), colour);
      // Radio boxes and buttons have no alignment setting to read, so only the table row is
      // checked against the one layout they allow.
      EXPECT_EQ(e.alignment, 'L') << "a radio box's text follows its mark";
    } else if (kind == "Button") {
      EXPECT_EQ(widget->palette().color(QPalette::ButtonText), colour);
      EXPECT_EQ(e.alignment, 'C') << "a button's text is centred";
    } else {
      // A kind given a text colour that is not handled above fails the test rather than passing
      // unchecked.
      ADD_FAILURE() << "a " << kind << " draws no text";
    }
  }
  // A parent's children run from the bottom of the stack to its top.
  for (auto& [parent, rows] : siblings) {
    SCOPED_TRACE(parent);
    // Sorting by descending stacking number puts the bottom control first, matching Qt's
    // children() list, which runs from the bottom of the z-order to the top. stable_sort keeps
    // table order for equal numbers.
    std::stable_sort(rows.begin(), rows.end(), [](const Expected* a, const Expected* b) {
      return a->stacking > b->stacking;
    });
    std::vector<std::string> expected;
    for (const Expected* row : rows) expected.emplace_back(row->name);
    std::vector<std::string> stack;
    QWidget* owner = parent.empty() ? testsupport::MainWindowWidget() : Widget(parent);
    // Non-widget children and widgets not in the table are skipped, so only the relative order of
    // the listed controls is compared.
    for (QObject* child : owner->children()) {
      const std::string name = child->objectName().toStdString();
      if (child->isWidgetType() &&
          std::find(expected.begin(), expected.end(), name) != expected.end()) {
        stack.push_back(name);
      }
    }
    EXPECT_EQ(stack, expected);
  }
}

// The caption is checked only for its fixed prefix and closing parenthesis. Equal minimum and
// maximum sizes make the window non-resizable.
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
  // Centring uses 473×350, not the 467×319 client size. On a 1920×1080 screen that is
  // ((1920-473)/2, (1080-350)/2) = (723, 365).
  EXPECT_EQ(window->pos(), QPoint((screen.width() - 473) / 2, (screen.height() - 350) / 2));
}

// Keystrokes keep only ASCII digits and '-'. Letters, dots, spaces and a full-width digit sent as
// a key event are dropped. An input-method commit is filtered character by character, so "4x５-"
// leaves "4-". Editing keys such as Backspace still work.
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
  // The key code 0 with text only exercises filtering by the typed text, not by key code.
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
  // Selecting everything first makes the paste replace the "4" rather than insert beside it.
  width->selectAll();
  QTest::keyClick(width, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Text(width->text()), "abc");
  platform::WriteText(编辑框_高度, "x.y");
  EXPECT_EQ(platform::ReadText(编辑框_高度), "x.y");
  QTest::keyClicks(source, "a.b");
  EXPECT_EQ(Text(source->text()), "a.b");
}

// Return and Enter are sent to an edit box, the Start button and a path box.
TEST_F(MainWindowTest, EnterClicksNothing) {
  for (const char* name : {"编辑框_宽度", "按钮_开始", "编辑框_单_源"}) {
    Widget(name)->setFocus();
    QTest::keyClick(Widget(name), Qt::Key_Return);
    QTest::keyClick(Widget(name), Qt::Key_Enter);
  }
  // A click on Start would have refused the sizes "0" with a message.
  EXPECT_TRUE(messages.empty());
  // ProcessPendingEvents is the same call that reports true once Escape has closed the window, so
  // false here means the window stayed open.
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

// The raster holds 3 bytes per pixel, so row 95 at offset 3*119 is the bottom-right pixel of the
// 120×96 panel. face copies its untouched colour before any marking, for comparison with the area
// added later.
TEST_F(MainWindowTest, AResizedPanelKeepsItsTopLeftContent) {
  imaging::Raster* raster = platform::PanelRaster(画板1);
  const std::uint8_t* background = raster->Row(95) + 3 * 119;
  const std::vector<std::uint8_t> face(background, background + 3);
  raster->Row(0)[0] = 1;             // top-left pixel, blue
  raster->Row(95)[3 * 119 + 2] = 2;  // bottom-right pixel, red

  platform::WriteWidth(画板1, 200);
  platform::WriteHeight(画板1, 50);
  // The pointer is fetched again because resizing may replace the raster.
  raster = platform::PanelRaster(画板1);
  ASSERT_EQ(raster->Width(), 200);
  ASSERT_EQ(raster->Height(), 50);
  EXPECT_EQ(raster->Row(0)[0], 1);
  // The new area holds the background colour.
  EXPECT_EQ(std::vector<std::uint8_t>(raster->Row(49) + 3 * 199, raster->Row(49) + 3 * 200), face);

  // The bottom-right mark was lost when the height fell to 50, so growing back to 96 does not
  // restore it.
  platform::WriteHeight(画板1, 96);
  platform::WriteWidth(画板1, 120);
  EXPECT_EQ(platform::PanelRaster(画板1)->Row(0)[0], 1);
  EXPECT_NE(platform::PanelRaster(画板1)->Row(95)[3 * 119 + 2], 2);  // cut off by the smaller size
}

// Hiding the group box hides its children only through their parent: each child keeps its own
// shown setting and its text.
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

// The second write must replace the whole first text, not append to it.
TEST_F(MainWindowTest, StatusLineTakesAWholeNewText) {
  platform::WriteText(透明标签7, "【正在处理第1个图片】【成功1个】【失败0个】【共有1个图片】");
  platform::WriteText(透明标签7, "x");
  EXPECT_EQ(platform::ReadText(透明标签7), "x");
}

// The whole program, from the start-up routine to the exit routine, closed with Esc.
TEST(ProgramTest, EscapeEndsTheProgramNormallyWithTheExitRoutineOnce) {
  // Builds the real window description with the real start command and runs the program's own
  // start-up routine.
  static const platform::WindowDescription description =
      window::MainWindowDescription(engine::StartCommand);
  const int runsBefore = platform::ExitRoutineRuns();
  const testsupport::HangGuard guard;
  // Runs once the message loop has started. It fills an edit box and the frame state, then presses
  // Escape, so the checks below can see that exit cleared that state.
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
  // The exit routine must run exactly once on a normal close, and the main window widget must be
  // gone afterwards.
  EXPECT_EQ(platform::ExitRoutineRuns(), runsBefore + 1);
  EXPECT_TRUE(frame::State().chosenFolder.empty());
  EXPECT_TRUE(frame::State().sourcePaths.empty());
  EXPECT_TRUE(frame::State().sourceNames.empty());
  EXPECT_EQ(platform::MainWindowWidget(), nullptr);
}

// The desktop matches the running program to its launcher entry and icon by the desktop file
// name; the version is the one in the caption.
TEST(ProgramTest, TellsTheDesktopWhoItIs) {
  // InitialiseRunTime sets the application identity. The packaging folder, named by the build,
  // must hold exactly one .desktop file, and its name must match.
  platform::InitialiseRunTime();
  const QStringList entries = QDir(QStringLiteral(TREVANIK_PACKAGING))
                                  .entryList({QStringLiteral("*.desktop")}, QDir::Files);
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(Text(QGuiApplication::desktopFileName() + QStringLiteral(".desktop")),
            Text(entries.front()));
  const QString version = QCoreApplication::applicationVersion();
  ASSERT_FALSE(version.isEmpty());
  // The caption must begin with the name, "V", this same version and an opening parenthesis.
  EXPECT_EQ(Text(QString::fromUtf8(kCaption)).rfind("Trevanik V" + Text(version) + "(", 0), 0u);
  EXPECT_EQ(Text(QCoreApplication::applicationName()), "Trevanik");
  EXPECT_EQ(Text(QCoreApplication::organizationDomain()), "trevanik.example.org");
}

// The click handler of the test button, raising bad_alloc inside the message loop.
void ThrowOutOfMemory() { throw std::bad_alloc(); }
// Where the exit routine leaves its mark: a file in the test's own folder, named in the
// environment, which the child that a death test starts inherits.
constexpr char kMarkVariable[] = "TREVANIK_TEST_EXIT_MARK";
// An empty path when the variable is unset.
std::string MarkPath() {
  const char* path = std::getenv(kMarkVariable);
  return path != nullptr ? path : "";
}
// Creates the mark file. Its absence afterwards shows that the exit routine did not run.
void LeaveAMark() { std::ofstream(MarkPath()) << "ran"; }

// Registers the mark-leaving exit routine, loads the window from the description and clicks "boom"
// once the loop starts. The final return is reached only if the loop ends normally.
int StartUpThatRunsOutOfMemory() {
  platform::InitialiseRunTime();
  platform::RegisterExitRoutine(LeaveAMark);
  platform::LoadFirstWindow();
  QTimer::singleShot(0, [] { QTest::mouseClick(Widget("boom"), Qt::LeftButton); });
  platform::RunMessageLoop();
  return 0;
}

// One 50×20 button named "boom" at the window's top-left corner. It accepts any typed input and
// calls ThrowOutOfMemory when clicked.
const platform::ControlRow kBoomRows[] = {{"boom",
                                           platform::ControlKind::Button,
                                           "",
                                           1,
                                           0,
                                           0,
                                           50,
                                           20,
                                           "boom",
                                           platform::Visibility::Visible,
                                           platform::Enabling::Enabled,
                                           platform::Selection::Cleared,
                                           platform::Focus::Takes,
                                           {},
                                           platform::Alignment::Centre,
                                           platform::TypedInput::Any,
                                           ThrowOutOfMemory}};

// The 200×100 window titled "t" has just the boom button. The message-box answer writes "box: "
// and the text to stderr, and EXPECT_EXIT matches that output, which proves that a message was
// shown before the process ended.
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
  // The threadsafe style starts the test binary again and runs this test from the beginning in the
  // child, which is why the mark path travels through the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from its start; it finds the mark's place already named and
  // makes no folder of its own.
  std::optional<testsupport::TempDir> dir;
  // Only the parent process creates the folder and names the mark; the child inherits the variable
  // and skips this.
  if (std::getenv(kMarkVariable) == nullptr) {
    dir.emplace();
    ASSERT_EQ(::setenv(kMarkVariable, (*dir / "exit-routine-ran").c_str(), 1), 0);
  }
  // Exit code 255 is -1 as a process status truncated to eight bits.
  EXPECT_EXIT(RunAProgramThatRunsOutOfMemory(), testing::ExitedWithCode(255), "box: ");
  EXPECT_FALSE(std::ifstream(MarkPath()).good());
  // Clears the variable so that later tests in this process see no mark path.
  ASSERT_EQ(::unsetenv(kMarkVariable), 0);
}

}  // namespace
