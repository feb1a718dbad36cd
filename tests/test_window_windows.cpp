// The main window made of the system's own controls: each control of the window's description as
// the system holds it, and the keyboard as the message loop hands it on. The window's description
// itself, and what its handlers do, are tested on Linux.

#include <windows.h>

#include <oleacc.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/wide_text.h"
#include "platform/controls.h"
#include "platform/runtime.h"
#include "window/main_window.h"
#include "window/names.h"
#include "window_impl.h"

namespace {

using platform::ControlKind;
using namespace window;

void NoStart() {}

// The real main window, loaded for each test and destroyed after it.
class Win32WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    static const platform::WindowDescription description = MainWindowDescription(&NoStart);
    description_ = &description;
    platform::UseWindowDescription(description);
    platform::InitialiseRunTime();
    platform::LoadFirstWindow();
    ASSERT_NE(platform::detail::Loaded().window, nullptr);
  }
  void TearDown() override { platform::DestroyWindows(); }

  static HWND Window(platform::ControlName name) {
    const platform::detail::Control* control = platform::detail::Find(name);
    return control == nullptr ? nullptr : control->window;
  }

  static std::string NameOf(HWND window) {
    const platform::detail::Control* control = platform::detail::FindByWindow(window);
    return control == nullptr ? "(none)" : control->name;
  }

  static std::string TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return common::Narrow(text);
  }

  // Posts a key to the control that has the focus and lets the message loop handle it.
  static void Press(WPARAM key) {
    ASSERT_NE(::GetFocus(), nullptr);
    ASSERT_TRUE(::PostMessageW(::GetFocus(), WM_KEYDOWN, key, 1));
    (void)platform::ProcessPendingEvents();
  }

  // Where the focus is after each of `count` presses of `key`.
  static std::vector<std::string> Walk(WPARAM key, int count) {
    std::vector<std::string> visited;
    for (int i = 0; i < count; ++i) {
      Press(key);
      visited.push_back(NameOf(::GetFocus()));
    }
    return visited;
  }

  const platform::WindowDescription* description_ = nullptr;
};

// What the system calls the control's class and the kind of button, for each kind of control.
struct SystemKind {
  ControlKind kind;
  const wchar_t* className;
  LONG_PTR buttonType;  // BS_* for a button, -1 for other classes
};

constexpr SystemKind kSystemKinds[] = {
    {ControlKind::EditBox, L"Edit", -1},
    {ControlKind::Button, L"Button", BS_PUSHBUTTON},
    {ControlKind::RadioBox, L"Button", BS_AUTORADIOBUTTON},
    {ControlKind::GroupBox, L"Button", BS_GROUPBOX},
    {ControlKind::ProcessBar, L"msctls_progress32", -1},
    {ControlKind::TransLabel, L"Static", -1},
};

int Count(HWND parent) {
  int count = 0;
  (void)::EnumChildWindows(
      parent,
      [](HWND, LPARAM counted) -> BOOL {
        ++*reinterpret_cast<int*>(counted);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

TEST_F(Win32WindowTest, EveryControlIsTheSystemsOwnWithItsPlaceTextAndState) {
  const HWND main = platform::detail::Loaded().window;
  EXPECT_EQ(TextOf(main), description_->caption);
  RECT outer{};
  ASSERT_TRUE(::GetWindowRect(main, &outer));
  EXPECT_EQ(outer.right - outer.left, description_->outerWidth);
  EXPECT_EQ(outer.bottom - outer.top, description_->outerHeight);

  int windows = 0;
  for (const platform::ControlRow& row : description_->controls) {
    SCOPED_TRACE(std::string(row.name));
    const HWND window = Window(row.name);
    if (row.kind == ControlKind::CommonDlg) {
      EXPECT_EQ(window, nullptr);  // the dialogs are the system's, made when needed
      continue;
    }
    ASSERT_NE(window, nullptr);
    ++windows;
    const HWND parent = row.parent.empty() ? main : Window(row.parent);
    EXPECT_EQ(::GetParent(window), parent);

    RECT place{};
    ASSERT_TRUE(::GetWindowRect(window, &place));
    (void)::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, row.left);
    EXPECT_EQ(place.top, row.top);
    EXPECT_EQ(place.right - place.left, row.width);
    EXPECT_EQ(place.bottom - place.top, row.height);

    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_EQ((style & WS_VISIBLE) != 0, row.visibility == platform::Visibility::Visible);
    EXPECT_EQ(::IsWindowEnabled(window) != 0, row.enabling == platform::Enabling::Enabled);
    if (row.kind == ControlKind::DrawPanel) continue;  // a raster of the program's own
    EXPECT_EQ(TextOf(window), row.text);

    wchar_t className[64] = {};
    ASSERT_GT(::GetClassNameW(window, className, 64), 0);
    bool known = false;
    for (const SystemKind& kind : kSystemKinds) {
      if (kind.kind != row.kind) continue;
      known = true;
      EXPECT_EQ(::CompareStringOrdinal(className, -1, kind.className, -1, TRUE), CSTR_EQUAL)
          << common::Narrow(className);
      if (kind.buttonType >= 0) {
        EXPECT_EQ(style & BS_TYPEMASK, kind.buttonType);
      }
    }
    EXPECT_TRUE(known);
    if (row.kind == ControlKind::RadioBox) {
      EXPECT_EQ(::SendMessageW(window, BM_GETCHECK, 0, 0) == BST_CHECKED,
                row.selection == platform::Selection::Selected);
    }
  }
  // Nothing beside them: the windows of the controls are all the window holds.
  EXPECT_EQ(Count(main), windows);
}

TEST_F(Win32WindowTest, TheSizeBoxesKeepOnlyTheDigitsAndMinusTypedAndThePathBoxesAll) {
  const struct {
    platform::ControlName box;
    std::wstring typed;
    const char* kept;
  } cases[] = {
      {编辑框_宽度, L"12a3.-", "123-"},
      // Full-width digits, a full-width space, a Chinese character, as an input method gives.
      {编辑框_高度, L"\uFF14\uFF158\u30009\u4E2D", "89"},
      // Backspace and the Ctrl keys' characters are the edit box's own.
      {编辑框_宽度, L"12\b7", "17"},
      {编辑框_单_源, L"a\u4E2D.jpg", "a中.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box));
    const HWND box = Window(c.box);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(::SetWindowTextW(box, L""));
    for (const wchar_t typed : c.typed) (void)::SendMessageW(box, WM_CHAR, typed, 1);
    EXPECT_EQ(platform::ReadText(c.box), c.kept);
  }
  // A key typed through the message loop reaches the box once.
  const HWND width = Window(编辑框_宽度);
  ASSERT_TRUE(::SetWindowTextW(width, L"1"));
  ASSERT_TRUE(::PostMessageW(width, WM_CHAR, L'7', 1));
  (void)platform::ProcessPendingEvents();
  EXPECT_EQ(platform::ReadText(编辑框_宽度), "71");
}

// Drops `paths` on a control as a file manager does: a WM_DROPFILES of the shell's own form,
// which the control releases.
void Drop(HWND control, const std::vector<std::wstring_view>& paths) {
  std::size_t characters = 1;  // the list ends with an empty name
  for (const std::wstring_view path : paths) characters += path.size() + 1;
  const HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + characters * sizeof(wchar_t));
  ASSERT_NE(memory, nullptr);
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* names = reinterpret_cast<wchar_t*>(drop + 1);
  for (const std::wstring_view path : paths) {
    std::memcpy(names, path.data(), path.size() * sizeof(wchar_t));
    names += path.size() + 1;  // zeroed: the name's end
  }
  (void)::GlobalUnlock(memory);
  (void)::SendMessageW(control, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

TEST_F(Win32WindowTest, AFileOrFolderDroppedOnAPathBoxBecomesItsFinishedText) {
  const struct {
    const char* name;
    platform::ControlName box;
    std::vector<std::wstring_view> paths;
    const char* text;  // nullptr: refused, the text stays
  } cases[] = {
      {"a picture", 编辑框_单_源, {L"C:\\图片\\a.jpg"}, "C:\\图片\\a.jpg"},
      {"a folder", 编辑框_多_后, {L"D:\\out\\"}, "D:\\out"},
      {"a drive's root", 编辑框_多_源, {L"D:\\"}, "D:\\"},
      {"two files", 编辑框_单_后, {L"C:\\a.jpg", L"C:\\b.jpg"}, nullptr},
      {"on a size box", 编辑框_宽度, {L"C:\\a.jpg"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::WriteText(c.box, "12");
    Drop(Window(c.box), c.paths);
    EXPECT_EQ(platform::ReadText(c.box), c.text == nullptr ? "12" : c.text);
    EXPECT_EQ(platform::ReadFinishedText(c.box), c.text == nullptr ? "12" : c.text);
  }
}

TEST_F(Win32WindowTest, TheProgramsWritesComeBackAsTheControlsHoldThem) {
  platform::WriteText(编辑框_单_源, "D:\\图片\\a.jpg");
  EXPECT_EQ(platform::ReadText(编辑框_单_源), "D:\\图片\\a.jpg");
  EXPECT_EQ(platform::ReadFinishedText(编辑框_单_源), "D:\\图片\\a.jpg");

  platform::WriteEnabling(按钮_开始, platform::Enabling::Disabled);
  EXPECT_FALSE(::IsWindowEnabled(Window(按钮_开始)));
  EXPECT_EQ(platform::ReadEnabling(按钮_开始), platform::Enabling::Disabled);
  platform::WriteEnabling(按钮_开始, platform::Enabling::Enabled);
  EXPECT_EQ(platform::ReadEnabling(按钮_开始), platform::Enabling::Enabled);

  // A group box hides its children with itself, while they keep their own visibility.
  platform::WriteVisible(分组框2, 0);
  EXPECT_FALSE(::IsWindowVisible(Window(编辑框_单_源)));
  EXPECT_EQ(platform::ReadVisibility(编辑框_单_源), platform::Visibility::Visible);
  EXPECT_EQ(platform::ReadVisibility(分组框2), platform::Visibility::Hidden);

  const struct {
    int maximum, position, readMaximum, readPosition;
  } bars[] = {{40000, 50, 32767, 50}, {40, 50, 40, 40}, {100, -5, 100, 0}, {-3, 1, 0, 0}};
  for (const auto& bar : bars) {
    platform::WriteMaximum(进度条1, bar.maximum);
    platform::WritePosition(进度条1, bar.position);
    EXPECT_EQ(platform::ReadMaximum(进度条1), bar.readMaximum) << bar.maximum;
    EXPECT_EQ(platform::ReadPosition(进度条1), bar.readPosition) << bar.position;
    EXPECT_EQ(::SendMessageW(Window(进度条1), PBM_GETPOS, 0, 0), bar.readPosition);
  }
}

TEST_F(Win32WindowTest, AScreenReaderHearsTheSpokenNameOfEachControlThatHasOne) {
  ASSERT_FALSE(description_->spokenNames.empty());
  for (const platform::SpokenName& spoken : description_->spokenNames) {
    SCOPED_TRACE(std::string(spoken.control));
    IAccessible* accessible = nullptr;
    ASSERT_EQ(
        ::AccessibleObjectFromWindow(Window(spoken.control), OBJID_CLIENT, __uuidof(IAccessible),
                                     reinterpret_cast<void**>(&accessible)),
        S_OK);
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    EXPECT_EQ(accessible->get_accName(self, &name), S_OK);
    EXPECT_EQ(common::Narrow(name == nullptr ? L"" : name), spoken.name);
    ::SysFreeString(name);
    accessible->Release();
  }
}

TEST_F(Win32WindowTest, TabGoesThroughSizesModeStartAndTheShownPaths) {
  EXPECT_EQ(NameOf(::GetFocus()), "编辑框_宽度");
  EXPECT_EQ(Walk(VK_TAB, 9),
            (std::vector<std::string>{"编辑框_高度", "单选框1", "按钮_开始", "编辑框_单_源",
                                      "按钮_单_选择源", "编辑框_单_后", "按钮_单_选择后",
                                      "编辑框_宽度", "编辑框_高度"}));
}

TEST_F(Win32WindowTest, TabPassesOverADisabledControl) {
  platform::WriteEnabling(按钮_开始, platform::Enabling::Disabled);
  (void)::SetFocus(Window(单选框1));
  EXPECT_EQ(Walk(VK_TAB, 1), (std::vector<std::string>{"编辑框_单_源"}));
}

TEST_F(Win32WindowTest, ArrowsSwitchTheModeAndTabEntersTheSelectedRadioBox) {
  (void)::SetFocus(Window(单选框1));
  ASSERT_EQ(NameOf(::GetFocus()), "单选框1");
  Press(VK_DOWN);
  EXPECT_EQ(NameOf(::GetFocus()), "单选框2");
  EXPECT_EQ(platform::ReadSelected(单选框2), 1);
  EXPECT_EQ(platform::ReadSelected(单选框1), 0);
  // The mode switch ran: the folder run's boxes show, the single picture's are hidden.
  EXPECT_EQ(platform::ReadVisibility(分组框3), platform::Visibility::Visible);
  EXPECT_EQ(platform::ReadVisibility(分组框2), platform::Visibility::Hidden);
  EXPECT_EQ(Walk(VK_TAB, 6),
            (std::vector<std::string>{"按钮_开始", "编辑框_多_源", "按钮_多_选择源", "编辑框_多_后",
                                      "按钮_多_选择后", "编辑框_宽度"}));
  Walk(VK_TAB, 1);
  EXPECT_EQ(Walk(VK_TAB, 1), (std::vector<std::string>{"单选框2"}));
  Press(VK_UP);
  EXPECT_EQ(platform::ReadSelected(单选框1), 1);
  EXPECT_EQ(platform::ReadVisibility(分组框2), platform::Visibility::Visible);
}

TEST_F(Win32WindowTest, EnterFinishesAnEditBoxAndEscClosesTheWindowFromAnyControl) {
  const HWND box = Window(编辑框_单_源);
  (void)::SetFocus(box);
  ASSERT_EQ(::GetFocus(), box);
  const std::string before = platform::ReadFinishedText(编辑框_单_源);
  ASSERT_TRUE(::SetWindowTextW(box, L"D:\\a.jpg"));
  EXPECT_EQ(platform::ReadFinishedText(编辑框_单_源), before) << "typing is not yet finished";
  Press(VK_RETURN);
  EXPECT_EQ(platform::ReadFinishedText(编辑框_单_源), "D:\\a.jpg");
  EXPECT_FALSE(platform::ProcessPendingEvents()) << "Enter closed the window";
  Press(VK_ESCAPE);
  EXPECT_TRUE(platform::ProcessPendingEvents());
}

}  // namespace
