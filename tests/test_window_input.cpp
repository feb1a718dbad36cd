// The keyboard, drops and screen readers on the real main window.

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/controls.h"
#include "support/window_fixture.h"
#include "window/names.h"

namespace {

using testsupport::MainWindowTest;
using testsupport::Render;
using testsupport::Widget;
using namespace window;

// ---------------------------------------------------------------------------------------------
// Editing keys in the size boxes

// A key as the window system delivers it, with the text it carries.
struct Stroke {
  int key;
  Qt::KeyboardModifiers modifiers;
  const char* text;
};

const Stroke kDelete{Qt::Key_Delete, Qt::NoModifier, "\x7f"};
const Stroke kBackspace{Qt::Key_Backspace, Qt::NoModifier, "\b"};
const Stroke kLeft{Qt::Key_Left, Qt::NoModifier, ""};
const Stroke kRight{Qt::Key_Right, Qt::NoModifier, ""};
const Stroke kHome{Qt::Key_Home, Qt::NoModifier, ""};
const Stroke kEnd{Qt::Key_End, Qt::NoModifier, ""};
const Stroke kShiftLeft{Qt::Key_Left, Qt::ShiftModifier, ""};
const Stroke kShiftHome{Qt::Key_Home, Qt::ShiftModifier, ""};
const Stroke kSelectAll{Qt::Key_A, Qt::ControlModifier, "\x01"};
const Stroke kCopy{Qt::Key_C, Qt::ControlModifier, "\x03"};
const Stroke kCut{Qt::Key_X, Qt::ControlModifier, "\x18"};
const Stroke kPaste{Qt::Key_V, Qt::ControlModifier, "\x16"};
const Stroke kUndo{Qt::Key_Z, Qt::ControlModifier, "\x1a"};
const Stroke kSeven{Qt::Key_7, Qt::NoModifier, "7"};
const Stroke kLetter{Qt::Key_A, Qt::NoModifier, "a"};

// The press and the release go straight to `widget` with sendEvent, so each is handled before the
// call returns. Neither the event loop nor the focus is needed, and the widget sees a whole
// stroke.
void Press(QWidget* widget, const Stroke& stroke) {
  const QString text = QString::fromLatin1(stroke.text);
  QKeyEvent press(QEvent::KeyPress, stroke.key, stroke.modifiers, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, stroke.key, stroke.modifiers, text);
  QApplication::sendEvent(widget, &release);
}

struct EditingCase {
  const char* name;
  const char* before;  // the cursor starts at its end
  std::vector<Stroke> strokes;
  const char* after;
};

// gtest prints a case by this name in failure messages instead of dumping the struct's bytes.
void PrintTo(const EditingCase& editing, std::ostream* out) { *out << editing.name; }

// Each editing case is paired with each size box, so every case runs once on the width box and
// once on the height box.
class EditingKeyTest
    : public MainWindowTest,
      public testing::WithParamInterface<std::tuple<EditingCase, platform::ControlName>> {};

TEST_P(EditingKeyTest, WorksAsInAnyEditBox) {
  const auto& [editing, control] = GetParam();
  // The cast relies on both size boxes being QLineEdit widgets; setText below also leaves the
  // cursor at the end, which is where each case's `before` starts.
  auto* box = static_cast<QLineEdit*>(Widget(control));
  box->setText(QString::fromLatin1(editing.before));
  box->setFocus();
  for (const Stroke& stroke : editing.strokes) Press(box, stroke);
  EXPECT_EQ(box->text().toStdString(), editing.after);
}

// Trace of DeleteAfterLeft: "123" with the cursor after 3, two Lefts put it after 1, Delete takes
// the 2 ("13"), End then 7 gives "137". TypedLetterStillDropped shows the box refusing a letter
// even over a selection, so "12" stays. In CutThenPasteTwice the cut empties the box and holds
// "12", and two pastes give "1212".
const EditingCase kEditingCases[] = {
    {"DeleteAfterHome", "123", {kHome, kDelete}, "23"},
    {"DeleteAfterLeft", "123", {kLeft, kLeft, kDelete, kEnd, kSeven}, "137"},
    {"DeleteTheSelection", "1234", {kShiftLeft, kShiftLeft, kDelete}, "12"},
    {"BackspaceAfterRight", "123", {kHome, kRight, kBackspace}, "23"},
    {"TypedDigitReplacesTheSelection", "123", {kShiftHome, kSeven}, "7"},
    {"TypedLetterStillDropped", "12", {kSelectAll, kLetter}, "12"},
    {"SelectAllAndDelete", "-45", {kSelectAll, kDelete}, ""},
    {"CutThenPasteTwice", "12", {kSelectAll, kCut, kPaste, kPaste}, "1212"},
    {"CopyThenPasteAtTheEnd", "12", {kSelectAll, kCopy, kEnd, kPaste}, "1212"},
    {"UndoTheTyping", "12", {kSeven, kSeven, kUndo}, "12"},
};
// Ten cases times two boxes make twenty tests, named by case plus box, for example
// DeleteAfterHome_Width.
INSTANTIATE_TEST_SUITE_P(SizeBoxes, EditingKeyTest,
                         testing::Combine(testing::ValuesIn(kEditingCases),
                                          testing::Values(编辑框_宽度, 编辑框_高度)),
                         [](const auto& tested) {
                           return std::string(std::get<0>(tested.param).name) +
                                  (std::get<1>(tested.param) == 编辑框_宽度 ? "_Width" : "_Height");
                         });

// ---------------------------------------------------------------------------------------------
// Focus and Tab order

std::string Name(const QWidget* widget) {
  // A null focus widget is shown as "(none)", so a lost focus shows up in the compared list rather
  // than crashing.
  return widget == nullptr ? "(none)" : widget->objectName().toStdString();
}

class FocusTest : public MainWindowTest {
 protected:
  // Tab and focusWidget only work in an active window, so the fixture activates it and fails the
  // test if it never becomes active.
  void SetUp() override {
    MainWindowTest::SetUp();
    QWidget* window = testsupport::MainWindowWidget();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }

  // Where the focus is after each of `count` presses of `stroke`.
  static std::vector<std::string> Walk(const Stroke& stroke, int count) {
    std::vector<std::string> visited;
    for (int i = 0; i < count; ++i) {
      // Each stroke goes to whatever has the focus at that moment, so the walk follows the focus
      // as it moves.
      Press(QApplication::focusWidget(), stroke);
      visited.push_back(Name(QApplication::focusWidget()));
    }
    return visited;
  }
};

const Stroke kTab{Qt::Key_Tab, Qt::NoModifier, "\t"};
// Qt delivers Shift+Tab as Key_Backtab with the Shift modifier still set, so the stroke keeps it.
const Stroke kBacktab{Qt::Key_Backtab, Qt::ShiftModifier, ""};
const Stroke kDown{Qt::Key_Down, Qt::NoModifier, ""};

TEST_F(FocusTest, TabGoesThroughSizesModeStartAndTheShownPaths) {
  EXPECT_EQ(Name(QApplication::focusWidget()), "编辑框_宽度");
  // The nine stops leave out 单选框2 and the batch group's boxes: only the selected radio box and the
  // shown group are in the chain. The eighth press wraps back to the width box.
  EXPECT_EQ(Walk(kTab, 9),
            (std::vector<std::string>{"编辑框_高度", "单选框1", "按钮_开始", "编辑框_单_源",
                                      "按钮_单_选择源", "编辑框_单_后", "按钮_单_选择后",
                                      "编辑框_宽度", "编辑框_高度"}));
  EXPECT_EQ(Walk(kBacktab, 3),
            (std::vector<std::string>{"编辑框_宽度", "按钮_单_选择后", "编辑框_单_后"}));
}

TEST_F(FocusTest, ArrowsSwitchTheModeAndTabEntersTheSelectedRadioBox) {
  Widget(单选框1)->setFocus(Qt::TabFocusReason);
  // Down both moves the focus and selects 单选框2, which runs the mode switch. That is why the batch
  // group shows and the Tab chain changes to its boxes.
  Press(Widget(单选框1), kDown);
  EXPECT_EQ(Name(QApplication::focusWidget()), "单选框2");
  EXPECT_EQ(platform::ReadSelected(单选框2), 1);
  EXPECT_EQ(platform::ReadVisibility(分组框3),
            platform::Visibility::Visible);  // the mode switch ran
  EXPECT_EQ(platform::ReadVisibility(分组框2), platform::Visibility::Hidden);
  EXPECT_EQ(Walk(kTab, 6),
            (std::vector<std::string>{"按钮_开始", "编辑框_多_源", "按钮_多_选择源", "编辑框_多_后",
                                      "按钮_多_选择后", "编辑框_宽度"}));
  EXPECT_EQ(Walk(kBacktab, 5),
            (std::vector<std::string>{"按钮_多_选择后", "编辑框_多_后", "按钮_多_选择源",
                                      "编辑框_多_源", "按钮_开始"}));
  // Going back past the start button lands on 单选框2, the radio box now selected, and not on 单选框1.
  EXPECT_EQ(Walk(kBacktab, 2), (std::vector<std::string>{"单选框2", "编辑框_高度"}));
}

// Counts pixels exactly equal to `colour` over the whole image, so blended edge pixels of another
// shade are not counted.
int PixelsOf(const QImage& image, QColor colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == colour ? 1 : 0;
  }
  return count;
}

TEST_F(FocusTest, TheFocusedRadioBoxShowsAMarkOnBlack) {
  QWidget* radio = Widget(单选框1);
  const QColor yellow(255, 255, 0);
  const int unfocused = PixelsOf(Render(*radio), yellow);
  radio->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(radio->hasFocus());
  // A mark round the text in the text's own colour, at least as long as the text is wide.
  EXPECT_GE(PixelsOf(Render(*radio), yellow), unfocused + 2 * 40);
}

// ---------------------------------------------------------------------------------------------
// Drops from a file manager on the path boxes

struct DropCase {
  const char* name;
  std::vector<const char*> urls;  // as a URI list; none: no URI list at all
  const char* text;               // as plain text; nullptr: none
  const char* expected;           // the box's text after the drop; nullptr: refused
};

void PrintTo(const DropCase& drop, std::ostream* out) { *out << drop.name; }

// Each drop case is paired with each of the four path boxes.
class DropTest : public MainWindowTest,
                 public testing::WithParamInterface<std::tuple<DropCase, platform::ControlName>> {};

TEST_P(DropTest, ALocalFileOrFolderReplacesTheTextAndAnythingElseIsRefused) {
  const auto& [drop, control] = GetParam();
  platform::WriteVisible(分组框3, 1);  // both groups, so that every box can be a target
  QWidget* box = Widget(control);
  // Writing the box first means a refused drop shows up as this text left unchanged.
  platform::WriteText(control, "earlier text");

  QMimeData data;
  QList<QUrl> urls;
  for (const char* url : drop.urls) urls << QUrl::fromEncoded(url);
  // Setting the URLs only when the case has any means a case with none carries no URI list format
  // at all, matching the field's rule.
  if (!urls.isEmpty()) data.setUrls(urls);
  if (drop.text != nullptr) data.setText(QString::fromUtf8(drop.text));

  const QPoint middle = box->rect().center();
  QDragEnterEvent enter(middle, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
  // Clearing acceptance before each send means isAccepted afterwards reports only the box's own
  // decision. The enter event goes first, as in a real drag.
  enter.setAccepted(false);
  QApplication::sendEvent(box, &enter);
  QDropEvent dropped(QPointF(middle), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                     Qt::NoModifier);
  dropped.setAccepted(false);
  QApplication::sendEvent(box, &dropped);

  // A null `expected` means a refusal: both the enter and the drop must be ignored and the earlier
  // text must stay.
  const bool taken = drop.expected != nullptr;
  EXPECT_EQ(enter.isAccepted(), taken);
  EXPECT_EQ(dropped.isAccepted(), taken);
  EXPECT_EQ(platform::ReadText(control), taken ? drop.expected : "earlier text");
}

// The cases show the rules: a single file URL becomes its local path, whether it comes as a URI
// list or as plain text ending in CRLF. A folder's trailing slash goes, but the root "/" stays.
// Web addresses, several items, plain words and a bare path written as text are all refused.
const DropCase kDropCases[] = {
    {"FileFromAFileManager",
     {"file:///data/u/%E7%85%A7%E7%89%87.jpg"},
     "file:///data/u/%E7%85%A7%E7%89%87.jpg\r\n",
     "/data/u/照片.jpg"},
    {"UriListOnly", {"file:///data/u/a%20b.bmp"}, nullptr, "/data/u/a b.bmp"},
    {"FolderWithTrailingSlash", {"file:///data/u/%E5%9B%BE/"}, nullptr, "/data/u/图"},
    {"FileUrlAsPlainText", {}, "file:///tmp/x%25y.jpg\r\n", "/tmp/x%y.jpg"},
    {"RootFolder", {"file:///"}, nullptr, "/"},
    {"WebAddress", {"https://example.org/a.jpg"}, "https://example.org/a.jpg", nullptr},
    {"TwoFiles", {"file:///a.jpg", "file:///b.jpg"}, nullptr, nullptr},
    {"PlainText", {}, "hello", nullptr},
    {"PathAsPlainText", {}, "/data/u/a.jpg", nullptr},
    {"TwoFileUrlsAsText", {}, "file:///a.jpg\r\nfile:///b.jpg\r\n", nullptr},
};
std::string DropTestName(const testing::TestParamInfo<DropTest::ParamType>& tested) {
  const std::map<platform::ControlName, std::string> box = {{编辑框_单_源, "_SingleSource"},
                                                            {编辑框_单_后, "_SingleTarget"},
                                                            {编辑框_多_源, "_BatchSource"},
                                                            {编辑框_多_后, "_BatchTarget"}};
  // The map's at() throws for a box outside these four, so a new control in the instantiation
  // needs a name here too.
  return std::string(std::get<0>(tested.param).name) + box.at(std::get<1>(tested.param));
}
INSTANTIATE_TEST_SUITE_P(PathBoxes, DropTest,
                         testing::Combine(testing::ValuesIn(kDropCases),
                                          testing::Values(编辑框_单_源, 编辑框_单_后, 编辑框_多_源,
                                                          编辑框_多_后)),
                         DropTestName);

// ---------------------------------------------------------------------------------------------
// What a screen reader learns

QAccessibleInterface* Accessible(platform::ControlName control) {
  // The result may be null; the test that uses it checks for null before reading it.
  return QAccessible::queryAccessibleInterface(Widget(control));
}

// This test reads each control's interface directly, so unlike AccessibleEventTest it needs no
// screen reader bridge.
TEST_F(MainWindowTest, ScreenReadersHearWhatEachControlIsFor) {
  struct Spoken {
    platform::ControlName control;
    std::string name;
    QAccessible::Role role;
  };
  const Spoken spoken[] = {
      {编辑框_宽度, "修改后宽度", QAccessible::EditableText},
      {编辑框_高度, "修改后高度", QAccessible::EditableText},
      {单选框1, "单个图片", QAccessible::RadioButton},
      {单选框2, "批量图片", QAccessible::RadioButton},
      {按钮_开始, "开始", QAccessible::Button},
      {编辑框_单_源, "单个图片 源图片路径", QAccessible::EditableText},
      {按钮_单_选择源, "单个图片 选择源图片路径", QAccessible::Button},
      {编辑框_单_后, "单个图片 修改后路径", QAccessible::EditableText},
      {按钮_单_选择后, "单个图片 选择修改后路径", QAccessible::Button},
      {编辑框_多_源, "批量图片 源图片目录", QAccessible::EditableText},
      {按钮_多_选择源, "批量图片 选择源图片目录", QAccessible::Button},
      {编辑框_多_后, "批量图片 修改后目录", QAccessible::EditableText},
      {按钮_多_选择后, "批量图片 选择修改后目录", QAccessible::Button},
      {透明标签7, "【正在处理第0个图片】【成功0个】【失败0个】【共有0个图片】",
       QAccessible::StaticText},
      {透明标签1, "修改后宽度：", QAccessible::StaticText},
      {进度条1, "进度", QAccessible::ProgressBar},
  };
  for (const Spoken& expected : spoken) {
    // The trace names the control in any failure, and the assert below ends the test at the first
    // control with no interface.
    SCOPED_TRACE(std::string(expected.control));
    QAccessibleInterface* accessible = Accessible(expected.control);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), expected.name);
    EXPECT_EQ(accessible->role(), expected.role);
  }
}

// Records the events the controls report to screen readers.
class AccessibleEventTest : public MainWindowTest {
 protected:
  // `value` is filled only for ValueChanged events and stays an empty QVariant otherwise.
  struct Reported {
    QAccessible::Event type;
    QObject* object;
    QVariant value;
  };

  void SetUp() override {
    MainWindowTest::SetUp();
    QAccessible::setActive(true);  // as when a screen reader listens
    // Qt hands events on only where the platform talks to screen readers: on a desktop (once its
    // bridge is up), not offscreen.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
        !QTest::qWaitFor([] { return QAccessible::isActive(); }, 3000)) {
      // With this variable set, a missing bridge fails the test instead of skipping it, for
      // machines expected to have one.
      if (qEnvironmentVariableIsSet("TREVANIK_NEED_SCREEN_READER_BRIDGE")) {
        FAIL() << "the screen reader bridge did not come up";
      }
      GTEST_SKIP() << "no screen reader bridge on this platform";
    }
    // The log is static and shared by every test, so it is emptied before the handler is
    // installed; otherwise events from an earlier test would count.
    reported().clear();
    // UpdateHandler is a plain function pointer, so the lambda can capture nothing and reaches the
    // log through the static reported().
    previous_ = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
      QVariant value;
      if (event->type() == QAccessible::ValueChanged) {
        // The cast is sound because the event's type was just checked to be ValueChanged.
        value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
      }
      reported().push_back({event->type(), event->object(), value});
    });
  }

  void TearDown() override {
    // The previous handler goes back before the window is torn down, so events from other tests
    // never reach this log.
    QAccessible::installUpdateHandler(previous_);
    QAccessible::setActive(false);
    MainWindowTest::TearDown();
  }

  static std::vector<Reported>& reported() {
    static std::vector<Reported> events;
    return events;
  }

  // Keeps the matching events' values in the order they were reported.
  static std::vector<QVariant> ReportedFor(QAccessible::Event type, QObject* object) {
    std::vector<QVariant> found;
    for (const Reported& event : reported()) {
      if (event.type == type && event.object == object) found.push_back(event.value);
    }
    return found;
  }

 private:
  QAccessible::UpdateHandler previous_ = nullptr;
};

TEST_F(MainWindowTest, TheStatusLineAndTheBarReadAsTheyChange) {
  platform::WriteText(透明标签7, "【正在处理第1个图片】【成功0个】【失败0个】【共有3个图片】");
  EXPECT_EQ(Accessible(透明标签7)->text(QAccessible::Name).toStdString(),
            "【正在处理第1个图片】【成功0个】【失败0个】【共有3个图片】");

  platform::WriteMaximum(进度条1, 4);
  // Here the position is clamped to the maximum of 4.
  platform::WritePosition(进度条1, 9);  // clamped to the maximum
  QAccessibleValueInterface* value = Accessible(进度条1)->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->currentValue().toInt(), 4);
  EXPECT_EQ(value->maximumValue().toInt(), 4);
  EXPECT_EQ(value->minimumValue().toInt(), 0);
  platform::WritePosition(进度条1, 1);
  EXPECT_EQ(value->currentValue().toInt(), 1);
  // Position 1 of a maximum of 4 reads as 1 / 4 = 25%.
  EXPECT_EQ(Accessible(进度条1)->text(QAccessible::Value).toStdString(), "25%");
}

TEST_F(AccessibleEventTest, TheStatusLineTellsANewTextOnce) {
  const std::string text = "【正在处理第1个图片】【成功0个】【失败0个】【共有3个图片】";
  platform::WriteText(透明标签7, text);
  // Only the first write changes the text, so exactly one NameChanged is expected.
  platform::WriteText(透明标签7, text);  // unchanged: nothing new to say
  EXPECT_EQ(ReportedFor(QAccessible::NameChanged, Widget(透明标签7)).size(), 1u);
}

TEST_F(AccessibleEventTest, TheBarTellsEachNewPosition) {
  platform::WriteMaximum(进度条1, 4);
  // Setting the maximum may report events of its own, so the log is cleared before the positions
  // are written.
  reported().clear();
  platform::WritePosition(进度条1, 1);
  platform::WritePosition(进度条1, 1);
  platform::WritePosition(进度条1, 9);
  const std::vector<QVariant> values = ReportedFor(QAccessible::ValueChanged, Widget(进度条1));
  // The writes 1, 1, 9 give two events: 1, nothing for the repeated 1, then 4, because 9 is
  // clamped to the maximum.
  EXPECT_EQ(values, (std::vector<QVariant>{QVariant(1), QVariant(4)}));
}

}  // namespace
