#include "window/main_window.h"

#include <array>

#include "frame/program.h"

namespace window {

namespace {

using platform::Alignment;
using platform::ControlRow;
using platform::Enabling;
using platform::Focus;
using platform::Handler;
using platform::Rgb;
using platform::Selection;
using platform::TypedInput;
using platform::Visibility;
using Kind = platform::ControlKind;

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kCyan{0, 255, 255};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kGrey{128, 128, 128};
constexpr Rgb kBlue{0, 0, 255};

constexpr auto kShown = Visibility::Visible;
constexpr auto kHidden = Visibility::Hidden;
constexpr auto kEnabled = Enabling::Enabled;
constexpr auto kDisabled = Enabling::Disabled;
constexpr auto kSelected = Selection::Selected;
constexpr auto kCleared = Selection::Cleared;
constexpr auto kTakesFocus = Focus::Takes;
constexpr auto kNoFocus = Focus::Never;
constexpr auto kLeft = Alignment::Left;
constexpr auto kCentred = Alignment::Centre;
constexpr auto kAny = TypedInput::Any;
constexpr auto kDigits = TypedInput::DigitsAndMinus;

// The placeholder for the Start button's handler, which the caller binds.
void Unbound() {}

// One row per control, parents before their children. Columns: name, kind, parent, stacking
// place, left, top, width, height, text, shown, enabled, selected, focus, text colour, alignment,
// typed input, Click handler.
// clang-format off
constexpr std::array<ControlRow, 28> kControls{{
    {透明标签9, Kind::TransLabel, "", 1, 8, 296, 454, 16,
     "注意：本程序暂支持jpg、jpeg、24位bmp图片文件",
     kShown, kDisabled, kCleared, kNoFocus, kCyan, kCentred, kAny, nullptr},
    {透明标签8, Kind::TransLabel, "", 2, 25, 128, 40, 16, "进度：",
     kShown, kEnabled, kCleared, kNoFocus, kWhite, kCentred, kAny, nullptr},
    {透明标签7, Kind::TransLabel, "", 3, 10, 153, 454, 16,
     "【正在处理第0个图片】【成功0个】【失败0个】【共有0个图片】",
     kShown, kEnabled, kCleared, kNoFocus, kRed, kCentred, kAny, nullptr},
    {进度条1, Kind::ProcessBar, "", 4, 80, 128, 336, 16, "",
     kShown, kEnabled, kCleared, kNoFocus, kBlack, kLeft, kAny, nullptr},
    {通用对话框1, Kind::CommonDlg, "", 5, 368, 88, 26, 26, "",
     kHidden, kEnabled, kCleared, kNoFocus, kBlack, kLeft, kAny, nullptr},
    {分组框3, Kind::GroupBox, "", 10, 2, 173, 462, 115, "批量图片",
     kHidden, kEnabled, kCleared, kNoFocus, kWhite, kLeft, kAny, nullptr},
    {分组框1, Kind::GroupBox, "", 27, 2, 5, 462, 115, "设置",
     kShown, kEnabled, kCleared, kNoFocus, kWhite, kLeft, kAny, nullptr},
    {分组框2, Kind::GroupBox, "", 28, 2, 173, 462, 115, "单个图片",
     kShown, kEnabled, kCleared, kNoFocus, kWhite, kLeft, kAny, nullptr},
    {画板1, Kind::DrawPanel, 分组框1, 17, 432, 24, 120, 96, "",
     kHidden, kEnabled, kCleared, kNoFocus, kBlack, kLeft, kAny, nullptr},
    {单选框2, Kind::RadioBox, 分组框1, 20, 244, 72, 80, 22, "批量图片",
     kShown, kEnabled, kCleared, kTakesFocus, kYellow, kLeft, kAny, SwitchToBatchMode},
    {单选框1, Kind::RadioBox, 分组框1, 21, 244, 24, 72, 24, "单个图片",
     kShown, kEnabled, kSelected, kTakesFocus, kYellow, kLeft, kAny, SwitchToSingleMode},
    {透明标签2, Kind::TransLabel, 分组框1, 22, 22, 72, 67, 16, "修改后高度：",
     kShown, kEnabled, kCleared, kNoFocus, kWhite, kLeft, kAny, nullptr},
    {透明标签1, Kind::TransLabel, 分组框1, 23, 22, 27, 67, 16, "修改后宽度：",
     kShown, kEnabled, kCleared, kNoFocus, kWhite, kLeft, kAny, nullptr},
    {编辑框_高度, Kind::EditBox, 分组框1, 24, 112, 64, 104, 25, "0",
     kShown, kEnabled, kCleared, kTakesFocus, kBlack, kCentred, kDigits, nullptr},
    {编辑框_宽度, Kind::EditBox, 分组框1, 25, 112, 27, 104, 25, "0",
     kShown, kEnabled, kCleared, kTakesFocus, kBlack, kCentred, kDigits, nullptr},
    {按钮_开始, Kind::Button, 分组框1, 26, 344, 38, 72, 40, "开始",
     kShown, kEnabled, kCleared, kTakesFocus, kBlack, kCentred, kAny, Unbound},
    {按钮_单_选择后, Kind::Button, 分组框2, 8, 413, 65, 40, 25, "选择",
     kShown, kEnabled, kCleared, kTakesFocus, kBlack, kCentred, kAny, ChooseSingleTarget},
    {按钮_单_选择源, Kind::Button, 分组框2, 9, 413, 25, 40, 25, "选择",
     kShown, kEnabled, kCleared, kTakesFocus, kBlack, kCentred, kAny, ChooseSingleSource},
    {透明标签4, Kind::TransLabel, 分组框2, 15, 21, 64, 67, 16, "修改后路径：",
     kShown, kEnabled, kCleared, kNoFocus, kWhite, kLeft, kAny, nullptr},
    {透明标签3, Kind::TransLabel, 分组框2, 16, 21, 32, 67, 16, "源图片路径：",
     kShown, kEnabled, kCleared, kNoFocus, kWhite, kLeft, kAny, nullptr},
    {编辑框_单_后, Kind::EditBox, 分组框2, 18, 94, 64, 313, 25, "",
     kShown, kEnabled, kCleared, kTakesFocus, kBlue, kLeft, kAny, nullptr},
    {编辑框_单_源, Kind::EditBox, 分组框2, 19, 94, 26, 313, 25, "",
     kShown, kEnabled, kCleared, kTakesFocus, kGrey, kLeft, kAny, nullptr},
    {按钮_多_选择源, Kind::Button, 分组框3, 6, 413, 25, 40, 25, "选择",
     kShown, kEnabled, kCleared, kTakesFocus, kBlack, kCentred, kAny, ChooseBatchSource},
    {按钮_多_选择后, Kind::Button, 分组框3, 7, 413, 65, 40, 25, "选择",
     kShown, kEnabled, kCleared, kTakesFocus, kBlack, kCentred, kAny, ChooseBatchTarget},
    {透明标签5, Kind::TransLabel, 分组框3, 11, 21, 64, 67, 16, "修改后目录：",
     kShown, kEnabled, kCleared, kNoFocus, kWhite, kLeft, kAny, nullptr},
    {透明标签6, Kind::TransLabel, 分组框3, 12, 21, 32, 67, 16, "源图片目录：",
     kShown, kEnabled, kCleared, kNoFocus, kWhite, kLeft, kAny, nullptr},
    {编辑框_多_后, Kind::EditBox, 分组框3, 13, 94, 64, 313, 25, "",
     kShown, kEnabled, kCleared, kTakesFocus, kBlue, kLeft, kAny, nullptr},
    {编辑框_多_源, Kind::EditBox, 分组框3, 14, 94, 26, 313, 25, "",
     kShown, kEnabled, kCleared, kTakesFocus, kGrey, kLeft, kAny, nullptr},
}};

// Tab goes through the sizes, the mode, Start, then the paths of the group shown, each box
// followed by its choose button; the hidden group's controls are passed over.
constexpr std::array<ControlName, 13> kTabOrder{
    编辑框_宽度, 编辑框_高度, 单选框1, 单选框2, 按钮_开始,
    编辑框_单_源, 按钮_单_选择源, 编辑框_单_后, 按钮_单_选择后,
    编辑框_多_源, 按钮_多_选择源, 编辑框_多_后, 按钮_多_选择后,
};
// clang-format on

// The names a screen reader says for the boxes and buttons, from the labels beside them and the
// mode of their group, and for the bar.
constexpr std::array<platform::SpokenName, 11> kSpokenNames{{
    {编辑框_宽度, "修改后宽度"},
    {编辑框_高度, "修改后高度"},
    {编辑框_单_源, "单个图片 源图片路径"},
    {按钮_单_选择源, "单个图片 选择源图片路径"},
    {编辑框_单_后, "单个图片 修改后路径"},
    {按钮_单_选择后, "单个图片 选择修改后路径"},
    {编辑框_多_源, "批量图片 源图片目录"},
    {按钮_多_选择源, "批量图片 选择源图片目录"},
    {编辑框_多_后, "批量图片 修改后目录"},
    {按钮_多_选择后, "批量图片 选择修改后目录"},
    {进度条1, "进度"},
}};

constexpr std::array<ControlName, 4> kPathBoxes{编辑框_单_源, 编辑框_单_后, 编辑框_多_源,
                                                编辑框_多_后};

}  // namespace

platform::WindowDescription MainWindowDescription(Handler startCommand) {
  // The Start button's handler lives in a layer above this one; it is bound into a copy of the
  // table, which lives as long as the program.
  static std::array<ControlRow, 28> controls;
  controls = kControls;
  for (ControlRow& row : controls) {
    if (row.click == Unbound) row.click = startCommand;
  }
  return platform::WindowDescription{
      kCaption, 473,       350,          kBlack,    frame::WindowCreated,
      controls, kTabOrder, kSpokenNames, kPathBoxes};
}

}  // namespace window
