// The control kinds of the window as the system's own controls, and the operations that read
// and write them.

#include "platform/controls.h"

#include <windows.h>

#include <commctrl.h>
#include <imm.h>
#include <shellapi.h>
#include <uxtheme.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dialog_seam.h"
#include "panel.h"
#include "wide_text.h"
#include "window_impl.h"

namespace platform {

namespace {

constexpr int kBarLimit = 32767;

}  // namespace

namespace detail {

namespace {

constexpr wchar_t kMainWindowClass[] = L"TrevanikMainWindow";
constexpr wchar_t kPanelClass[] = L"TrevanikDrawPanel";
// Control identifiers start past the dialog manager's own (IDOK, IDCANCEL and their kin).
constexpr int kFirstControlId = 1000;

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

COLORREF ToColorRef(Rgb colour) { return RGB(colour.red, colour.green, colour.blue); }

Rgb ButtonFace() {
  const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
  return Rgb{GetRValue(face), GetGValue(face), GetBValue(face)};
}

void CloseMainWindow() {
  LoadedWindow& loaded = Loaded();
  if (loaded.window != nullptr) (void)::SendMessageW(loaded.window, WM_CLOSE, 0, 0);
}

// What the main window and the group boxes, the parents of controls, do with their children's
// notifications: clicks, an edit box left, colours and custom drawing.
bool HandleChildNotice(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_COMMAND: {
      Control* control = FindByWindow(reinterpret_cast<HWND>(lParam));
      if (control == nullptr) {
        // The dialog manager's Esc; its Enter does nothing, as no button is the default.
        if (lParam == 0 && LOWORD(wParam) == IDCANCEL) CloseMainWindow();
        result = 0;
        return LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK;
      }
      const WORD code = HIWORD(wParam);
      if (code == BN_CLICKED &&
          (control->kind == ControlKind::Button || control->kind == ControlKind::RadioBox)) {
        Activate(*control);
      } else if (code == EN_KILLFOCUS && control->kind == ControlKind::EditBox) {
        Finish(*control);
      }
      result = 0;
      return true;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HBRUSH brush = ControlColours(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
      if (brush == nullptr) return false;
      result = reinterpret_cast<LRESULT>(brush);
      return true;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header == nullptr || header->code != NM_CUSTOMDRAW) return false;
      return DrawRadioBox(*reinterpret_cast<const NMCUSTOMDRAW*>(lParam), result);
    }
    default: return false;
  }
}

// The focus goes back to the control that had it when the window was last left, or to the
// first stop when none had.
void RestoreFocus() {
  LoadedWindow& loaded = Loaded();
  HWND saved = loaded.focusBeforeDeactivation;
  if (saved != nullptr && ::IsWindow(saved) && ::IsChild(loaded.window, saved) &&
      ::IsWindowVisible(saved) && ::IsWindowEnabled(saved)) {
    (void)::SetFocus(saved);  // the previous focus, of no use here
  } else {
    MoveFocus(nullptr, Direction::Forward);
  }
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleChildNotice(message, wParam, lParam, result)) return result;
  LoadedWindow& loaded = Loaded();
  switch (message) {
    case WM_CLOSE:
      // The close button, the system menu and Esc. Nothing refuses it; the window is hidden and
      // the message loop ends, and the window is destroyed as the program ends.
      loaded.closed = true;
      (void)::ShowWindow(window, SW_HIDE);  // returns whether it was visible
      ::PostQuitMessage(0);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(window, focus)) loaded.focusBeforeDeactivation = focus;
      } else if (HIWORD(wParam) == 0) {  // not minimised
        RestoreFocus();
      }
      return 0;
    case WM_SETFOCUS: RestoreFocus(); return 0;
    case WM_ERASEBKGND: {
      // In the description's colour; also behind a label that draws its parent's background.
      RECT client{};
      (void)::GetClientRect(window, &client);  // a window of ours
      (void)::FillRect(reinterpret_cast<HDC>(wParam), &client, loaded.background);
      return 1;
    }
    case WM_DESTROY:
      // Destroyed by anything but the program's end, the window is closed all the same.
      if (!loaded.closed && loaded.window == window) {
        loaded.closed = true;
        ::PostQuitMessage(0);
      }
      return 0;
    default: return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: return 1;  // the raster covers it
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      if (const Control* panel = FindByWindow(window)) PaintPanel(*panel, dc);
      (void)::EndPaint(window, &paint);  // always succeeds
      return 0;
    }
    default: return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// A subclass procedure's common end: it removes itself as its window goes.
LRESULT EndSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, SUBCLASSPROC proc,
                    UINT_PTR id) {
  if (message == WM_NCDESTROY) (void)::RemoveWindowSubclass(window, proc, id);
  return ::DefSubclassProc(window, message, wParam, lParam);
}

bool IsTypedDigitOrMinus(wchar_t c) { return c == L'-' || (c >= L'0' && c <= L'9'); }

// Spelled as the folder browser spells a folder: without a trailing separator, except a drive's
// root ("D:\") or a share's.
std::wstring WithoutTrailingSeparator(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') &&
         !(path.size() == 3 && path[1] == L':')) {
    path.pop_back();
  }
  return path;
}

// One file or folder dropped on the box becomes its whole text; several are refused.
void TakeDrop(Control& edit, HDROP drop) {
  if (edit.takesDroppedPaths && ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
    const UINT length = ::DragQueryFileW(drop, 0, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    const UINT got = ::DragQueryFileW(drop, 0, path.data(), length + 1);
    path.resize(got);
    path = WithoutTrailingSeparator(std::move(path));
    if (!path.empty()) {
      (void)::SetWindowTextW(edit.window, path.c_str());  // an edit box takes any text
      Finish(edit);
    }
  }
  ::DragFinish(drop);
}

LRESULT CALLBACK EditBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                             DWORD_PTR data) {
  auto* edit = reinterpret_cast<Control*>(data);
  switch (message) {
    case WM_CHAR: {
      // Typed characters are kept only when they are digits or "-"; control characters
      // (backspace, the Ctrl keys of copy, cut and paste) and Ctrl+Backspace's 0x7F pass. Pasted
      // text is not filtered.
      const auto c = static_cast<wchar_t>(wParam);
      if (edit->typedInput == TypedInput::DigitsAndMinus && c >= 32 && c != 0x7F &&
          !IsTypedDigitOrMinus(c)) {
        return 0;
      }
      break;
    }
    case WM_DROPFILES: TakeDrop(*edit, reinterpret_cast<HDROP>(wParam)); return 0;
    default: break;
  }
  return EndSubclass(window, message, wParam, lParam, EditBoxProc, id);
}

LRESULT CALLBACK LabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                           DWORD_PTR data) {
  const auto* label = reinterpret_cast<const Control*>(data);
  switch (message) {
    case WM_ERASEBKGND: return 1;  // the paint draws the parent's background first
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      PaintLabel(*label, dc);
      (void)::EndPaint(window, &paint);  // always succeeds
      return 0;
    }
    case WM_PRINTCLIENT: PaintLabel(*label, reinterpret_cast<HDC>(wParam)); return 0;
    case WM_ENABLE:  // drawn alike whether enabled or not
      return 0;
    default: break;
  }
  return EndSubclass(window, message, wParam, lParam, LabelProc, id);
}

LRESULT CALLBACK GroupBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                              DWORD_PTR data) {
  const auto* group = reinterpret_cast<const Control*>(data);
  LRESULT result = 0;
  if (HandleChildNotice(message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_ERASEBKGND: return 1;  // the paint fills the whole box
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      PaintGroupBox(*group, dc);
      (void)::EndPaint(window, &paint);  // always succeeds
      return 0;
    }
    case WM_PRINTCLIENT: PaintGroupBox(*group, reinterpret_cast<HDC>(wParam)); return 0;
    case WM_SETTEXT: {
      const LRESULT set = ::DefSubclassProc(window, message, wParam, lParam);
      (void)::InvalidateRect(window, nullptr, TRUE);  // a window's own rectangle
      return set;
    }
    default: break;
  }
  return EndSubclass(window, message, wParam, lParam, GroupBoxProc, id);
}

bool RegisterClasses() {
  static const bool registered = [] {
    WNDCLASSEXW main{};
    main.cbSize = sizeof main;
    main.lpfnWndProc = MainWindowProc;
    main.hInstance = Instance();
    main.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    main.lpszClassName = kMainWindowClass;
    WNDCLASSEXW panel{};
    panel.cbSize = sizeof panel;
    panel.lpfnWndProc = PanelProc;
    panel.hInstance = Instance();
    panel.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    panel.lpszClassName = kPanelClass;
    return ::RegisterClassExW(&main) != 0 && ::RegisterClassExW(&panel) != 0;
  }();
  return registered;
}

struct Made {
  const wchar_t* className;
  DWORD style;
  DWORD exStyle;
};

Made WindowKind(const ControlRow& row, bool firstRadioOfParent) {
  constexpr DWORD kChild = WS_CHILD | WS_CLIPSIBLINGS;
  const DWORD stop = row.focus == Focus::Takes ? WS_TABSTOP : 0;
  switch (row.kind) {
    case ControlKind::EditBox:
      return {L"EDIT",
              kChild | stop | ES_AUTOHSCROLL | (row.alignment == Alignment::Centre ? ES_CENTER : 0),
              WS_EX_CLIENTEDGE};
    case ControlKind::DrawPanel: return {kPanelClass, kChild, 0};
    case ControlKind::GroupBox:
      return {L"BUTTON", kChild | WS_CLIPCHILDREN | WS_GROUP | BS_GROUPBOX, WS_EX_CONTROLPARENT};
    case ControlKind::Button:
      return {L"BUTTON", kChild | stop | WS_GROUP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER, 0};
    case ControlKind::RadioBox:
      // The radio boxes of one parent are one group, which the first of them opens.
      return {L"BUTTON",
              kChild | stop | (firstRadioOfParent ? WS_GROUP : 0) | BS_AUTORADIOBUTTON | BS_FLAT |
                  BS_LEFT | BS_VCENTER,
              0};
    case ControlKind::ProcessBar: return {PROGRESS_CLASSW, kChild | WS_GROUP, 0};
    case ControlKind::TransLabel:
      return {L"STATIC",
              kChild | WS_GROUP | SS_NOPREFIX | SS_CENTERIMAGE |
                  (row.alignment == Alignment::Centre ? SS_CENTER : SS_LEFTNOWORDWRAP),
              0};
    case ControlKind::CommonDlg: return {nullptr, 0, 0};
  }
  return {nullptr, 0, 0};
}

// Sets what the system keeps of a new control beyond its style.
void Prepare(Control& control, const ControlRow& row) {
  HWND window = control.window;
  switch (row.kind) {
    case ControlKind::EditBox:
      (void)::SendMessageW(window, EM_SETLIMITTEXT, 0, 0);  // no length limit
      control.finishedText = std::string(row.text);
      // Digits and minus only: an input method would compose other characters past the filter,
      // so none is used in these boxes.
      if (row.typedInput == TypedInput::DigitsAndMinus) {
        (void)::ImmAssociateContextEx(window, nullptr, 0);
      }
      (void)::SetWindowSubclass(window, EditBoxProc, 0, reinterpret_cast<DWORD_PTR>(&control));
      break;
    case ControlKind::DrawPanel:
      control.width = row.width;
      control.height = row.height;
      control.raster = std::make_unique<imaging::Raster>(row.width, row.height, ButtonFace());
      break;
    case ControlKind::GroupBox:
      (void)::SetWindowSubclass(window, GroupBoxProc, 0, reinterpret_cast<DWORD_PTR>(&control));
      break;
    case ControlKind::RadioBox:
      (void)::SendMessageW(window, BM_SETCHECK,
                           row.selection == Selection::Selected ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case ControlKind::ProcessBar:
      // Drawn as separate blocks in a thin border, which the visual styles would replace by a
      // smooth bar.
      (void)::SetWindowTheme(window, L"", L"");
      (void)::SendMessageW(window, PBM_SETRANGE32, 0, 100);
      (void)::SendMessageW(window, PBM_SETPOS, 0, 0);
      (void)::SendMessageW(window, PBM_SETBKCOLOR, 0, RGB(255, 255, 255));
      break;
    case ControlKind::TransLabel:
      (void)::SetWindowSubclass(window, LabelProc, 0, reinterpret_cast<DWORD_PTR>(&control));
      break;
    case ControlKind::Button:
    case ControlKind::CommonDlg: break;
  }
}

void Raise(std::vector<std::pair<int, HWND>> stacking) {
  // Among siblings the window put on top last lies above, so from the bottom of the order up.
  std::sort(stacking.begin(), stacking.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [place, window] : stacking) {
    (void)::SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);  // a child of ours
  }
}

}  // namespace

LoadedWindow& Loaded() {
  static LoadedWindow loaded;
  return loaded;
}

Control* Find(ControlName name) {
  auto& controls = Loaded().controls;
  const auto found = controls.find(name);
  return found == controls.end() ? nullptr : &found->second;
}

Control* FindByWindow(HWND window) {
  if (window == nullptr) return nullptr;
  auto& byWindow = Loaded().byWindow;
  const auto found = byWindow.find(window);
  return found == byWindow.end() ? nullptr : found->second;
}

HWND CreateWindowFrom(const WindowDescription& description, HandlerRunner runHandler) {
  DestroyMainWindow();
  if (!RegisterClasses()) return nullptr;
  LoadedWindow& loaded = Loaded();
  loaded.runHandler = runHandler;
  loaded.font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  loaded.background = ::CreateSolidBrush(ToColorRef(description.background));
  loaded.white = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));

  // A fixed frame with a title bar, the system menu, a close and a minimise button. The
  // description's size is the outer one, which is what the system takes; the client area inside
  // the frame is what remains of it.
  constexpr DWORD kStyle =
      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  HWND window = ::CreateWindowExW(0, kMainWindowClass, common::Widen(description.caption).c_str(),
                                  kStyle, CW_USEDEFAULT, CW_USEDEFAULT, description.outerWidth,
                                  description.outerHeight, nullptr, nullptr, Instance(), nullptr);
  if (window == nullptr) {
    DestroyMainWindow();
    return nullptr;
  }
  loaded.window = window;

  // The program's icon, from its resources, as the large and the small icon.
  loaded.largeIcon = static_cast<HICON>(
      ::LoadImageW(Instance(), MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                   ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  loaded.smallIcon = static_cast<HICON>(
      ::LoadImageW(Instance(), MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                   ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  if (loaded.largeIcon != nullptr) {
    (void)::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(loaded.largeIcon));
  }
  if (loaded.smallIcon != nullptr) {
    (void)::SendMessageW(window, WM_SETICON, ICON_SMALL,
                         reinterpret_cast<LPARAM>(loaded.smallIcon));
  }

  std::vector<std::pair<int, HWND>> stacking;
  int id = kFirstControlId;
  for (const ControlRow& row : description.controls) {
    HWND parent = window;
    if (!row.parent.empty()) {
      const Control* owner = Find(row.parent);
      if (owner == nullptr || owner->window == nullptr) {
        DestroyMainWindow();
        return nullptr;
      }
      parent = owner->window;
    }
    bool firstRadioOfParent = row.kind == ControlKind::RadioBox;
    for (const auto& [name, other] : loaded.controls) {
      if (other.kind == ControlKind::RadioBox && other.parent == parent) firstRadioOfParent = false;
    }
    Control& control = loaded.controls.emplace(std::string(row.name), Control{}).first->second;
    control.name = std::string(row.name);
    control.kind = row.kind;
    control.parent = parent;
    control.textColour = row.textColour;
    control.alignment = row.alignment;
    control.typedInput = row.typedInput;
    control.focus = row.focus;
    control.click = row.click;
    const Made made = WindowKind(row, firstRadioOfParent);
    if (made.className == nullptr) continue;  // a CommonDlg has no on-screen form
    const DWORD style = made.style | (row.visibility == Visibility::Visible ? WS_VISIBLE : 0) |
                        (row.enabling == Enabling::Disabled ? WS_DISABLED : 0);
    control.window =
        ::CreateWindowExW(made.exStyle, made.className, common::Widen(row.text).c_str(), style,
                          row.left, row.top, row.width, row.height, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), Instance(), nullptr);
    if (control.window == nullptr) {
      DestroyMainWindow();
      return nullptr;
    }
    loaded.byWindow.emplace(control.window, &control);
    (void)::SendMessageW(control.window, WM_SETFONT, reinterpret_cast<WPARAM>(loaded.font), FALSE);
    Prepare(control, row);
    stacking.emplace_back(row.stacking, control.window);
  }
  Raise(std::move(stacking));

  for (const SpokenName& spoken : description.spokenNames) {
    if (const Control* found = Find(spoken.control); found != nullptr && found->window != nullptr) {
      SetSpokenName(found->window, spoken.name);
    }
  }
  for (const std::string_view name : description.pathDropTargets) {
    Control* edit = Find(name);
    if (edit == nullptr || edit->kind != ControlKind::EditBox) continue;
    edit->takesDroppedPaths = true;
    ::DragAcceptFiles(edit->window, TRUE);
  }
  for (const std::string_view name : description.tabOrder) {
    if (Control* found = Find(name); found != nullptr && found->window != nullptr) {
      loaded.tabOrder.push_back(found);
    }
  }
  return window;
}

bool MainWindowClosed() {
  const LoadedWindow& loaded = Loaded();
  return loaded.window == nullptr || loaded.closed;
}

void DestroyMainWindow() {
  LoadedWindow& loaded = Loaded();
  ForgetSpokenNames();
  if (loaded.window != nullptr) {
    loaded.closed = true;                  // so that its destruction posts no request to quit
    (void)::DestroyWindow(loaded.window);  // fails only for a window already gone
  }
  loaded.window = nullptr;
  loaded.closed = false;
  loaded.focusBeforeDeactivation = nullptr;
  loaded.byWindow.clear();
  loaded.tabOrder.clear();
  loaded.controls.clear();
  if (loaded.background != nullptr) (void)::DeleteObject(loaded.background);  // no DC holds it
  loaded.background = nullptr;
  if (loaded.largeIcon != nullptr) (void)::DestroyIcon(loaded.largeIcon);  // ours, not shared
  if (loaded.smallIcon != nullptr) (void)::DestroyIcon(loaded.smallIcon);
  loaded.largeIcon = nullptr;
  loaded.smallIcon = nullptr;
  ResetCommonDialogs();
}

void Activate(Control& control) {
  if (control.kind == ControlKind::RadioBox) {
    (void)::SendMessageW(control.window, BM_SETCHECK, BST_CHECKED, 0);
    for (auto& [name, other] : Loaded().controls) {
      if (&other != &control && other.kind == ControlKind::RadioBox &&
          other.parent == control.parent) {
        (void)::SendMessageW(other.window, BM_SETCHECK, BST_UNCHECKED, 0);
      }
    }
  }
  if (control.click != nullptr && Loaded().runHandler != nullptr) {
    Loaded().runHandler(control.click);
  }
}

void Finish(Control& control) {
  if (control.kind == ControlKind::EditBox)
    control.finishedText = common::Narrow(WindowText(control.window));
}

}  // namespace detail

using detail::Control;
using detail::Find;

namespace {

Control* FindOf(ControlName name, ControlKind kind) {
  Control* control = Find(name);
  return control != nullptr && control->kind == kind && control->window != nullptr ? control
                                                                                   : nullptr;
}

Control* FindShown(ControlName name) {
  Control* control = Find(name);
  return control != nullptr && control->window != nullptr ? control : nullptr;
}

}  // namespace

std::string ReadText(ControlName control) {
  const Control* found = FindShown(control);
  if (found == nullptr) return {};
  switch (found->kind) {
    case ControlKind::EditBox:
    case ControlKind::TransLabel:
    case ControlKind::GroupBox:
    case ControlKind::Button:
    case ControlKind::RadioBox: return common::Narrow(WindowText(found->window));
    default: return {};
  }
}

std::string ReadFinishedText(ControlName control) {
  if (const Control* edit = FindOf(control, ControlKind::EditBox)) return edit->finishedText;
  return ReadText(control);
}

void FinishEditing(ControlName control) {
  if (Control* edit = FindOf(control, ControlKind::EditBox)) detail::Finish(*edit);
}

void WriteText(ControlName control, std::string_view text) {
  if (Control* edit = FindOf(control, ControlKind::EditBox)) {
    (void)::SetWindowTextW(edit->window,
                           common::Widen(text).c_str());  // an edit box takes any text
    detail::Finish(*edit);
  } else if (Control* label = FindOf(control, ControlKind::TransLabel)) {
    (void)::SetWindowTextW(label->window, common::Widen(text).c_str());  // a static takes any text
    // Repainted at once, together with what lies behind it, so nothing of the old text stays.
    (void)::RedrawWindow(label->window, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);  // a window of ours
  }
}

bool IsUtf8Text(std::string_view text) {
  if (text.empty()) return true;
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

int ReadSelected(ControlName control) {
  const Control* radio = FindOf(control, ControlKind::RadioBox);
  return radio != nullptr && ::SendMessageW(radio->window, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1
                                                                                             : 0;
}

namespace {

bool OwnVisible(HWND window) { return (::GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

}  // namespace

void Click(ControlName control) {
  Control* button = FindOf(control, ControlKind::Button);
  if (button == nullptr) button = FindOf(control, ControlKind::RadioBox);
  if (button != nullptr && ::IsWindowEnabled(button->window) && OwnVisible(button->window)) {
    detail::Activate(*button);
  }
}

void WriteVisible(ControlName control, int visible) {
  const Control* found = FindShown(control);
  if (found == nullptr) return;
  if (visible == 0) detail::MoveFocusOutOf(found->window);
  (void)::ShowWindow(found->window, visible != 0 ? SW_SHOWNA : SW_HIDE);  // was it visible
}

Visibility ReadVisibility(ControlName control) {
  const Control* found = FindShown(control);
  return found != nullptr && OwnVisible(found->window) ? Visibility::Visible : Visibility::Hidden;
}

void WriteEnabling(ControlName control, Enabling enabling) {
  const Control* found = FindShown(control);
  if (found == nullptr) return;
  if (enabling == Enabling::Disabled) detail::MoveFocusOutOf(found->window);
  (void)::EnableWindow(found->window, enabling == Enabling::Enabled);  // was it disabled
}

Enabling ReadEnabling(ControlName control) {
  const Control* found = FindShown(control);
  return found != nullptr && !::IsWindowEnabled(found->window) ? Enabling::Disabled
                                                               : Enabling::Enabled;
}

void WriteMaximum(ControlName control, int maximum) {
  if (Control* bar = FindOf(control, ControlKind::ProcessBar)) {
    bar->maximum = std::clamp(maximum, 0, kBarLimit);
    // The system's bar needs a range of at least one step; a maximum of 0 shows it empty.
    (void)::SendMessageW(bar->window, PBM_SETRANGE32, 0, std::max(bar->maximum, 1));
    (void)::SendMessageW(bar->window, PBM_SETPOS, static_cast<WPARAM>(bar->position), 0);
  }
}

int ReadMaximum(ControlName control) {
  const Control* bar = FindOf(control, ControlKind::ProcessBar);
  return bar == nullptr ? 0 : bar->maximum;
}

void WritePosition(ControlName control, int position) {
  if (Control* bar = FindOf(control, ControlKind::ProcessBar)) {
    bar->position = std::clamp(std::clamp(position, 0, kBarLimit), 0, bar->maximum);
    (void)::SendMessageW(bar->window, PBM_SETPOS, static_cast<WPARAM>(bar->position), 0);
  }
}

int ReadPosition(ControlName control) {
  const Control* bar = FindOf(control, ControlKind::ProcessBar);
  return bar == nullptr ? 0 : bar->position;
}

namespace {

SIZE OuterSize(const Control& control) {
  if (control.kind == ControlKind::DrawPanel) return {control.width, control.height};
  RECT rect{};
  (void)::GetWindowRect(control.window, &rect);  // a window of ours
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void WriteSize(Control& control, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (control.kind == ControlKind::DrawPanel) {
    width = std::min(width, imaging::kRasterSideLimit);
    height = std::min(height, imaging::kRasterSideLimit);
    control.width = width;
    control.height = height;
    if (control.raster != nullptr) control.raster->Resize(width, height);
  }
  (void)::SetWindowPos(control.window, nullptr, 0, 0, width, height,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);  // a window of ours
}

}  // namespace

void WriteWidth(ControlName control, int width) {
  if (Control* found = FindShown(control)) WriteSize(*found, width, OuterSize(*found).cy);
}

void WriteHeight(ControlName control, int height) {
  if (Control* found = FindShown(control)) WriteSize(*found, OuterSize(*found).cx, height);
}

int ReadWidth(ControlName control) {
  const Control* found = FindShown(control);
  return found == nullptr ? 0 : static_cast<int>(OuterSize(*found).cx);
}

int ReadHeight(ControlName control) {
  const Control* found = FindShown(control);
  return found == nullptr ? 0 : static_cast<int>(OuterSize(*found).cy);
}

imaging::Raster* PanelRaster(ControlName panel) {
  Control* found = FindOf(panel, ControlKind::DrawPanel);
  return found == nullptr ? nullptr : found->raster.get();
}

}  // namespace platform
