// The window's keyboard: Tab in the description's order, the radio boxes of one parent as one
// stop with the arrow keys moving the selection, Esc closing the window from any control, and
// Enter finishing an edit box and doing nothing else, as no button is the default.

#include <windows.h>

#include <algorithm>
#include <vector>

#include "window_impl.h"

namespace platform::detail {

namespace {

bool Selected(const Control& radio) {
  return ::SendMessageW(radio.window, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::vector<Control*> RadioBoxesBeside(const Control& radio) {
  std::vector<Control*> group;
  for (auto& [name, other] : Loaded().controls) {
    if (other.kind == ControlKind::RadioBox && other.parent == radio.parent)
      group.push_back(&other);
  }
  return group;
}

bool EnabledWithItsParents(HWND window) {
  for (HWND w = window; w != nullptr; w = ::GetParent(w)) {
    if (!::IsWindowEnabled(w)) return false;
  }
  return true;
}

// A stop of the Tab order: shown, enabled, taking the focus, and for a radio box the selected
// one of its group (or any of them while none is).
bool TakesFocus(const Control& control) {
  if (control.window == nullptr || control.focus != Focus::Takes) return false;
  if (!::IsWindowVisible(control.window) || !EnabledWithItsParents(control.window)) return false;
  if (control.kind != ControlKind::RadioBox || Selected(control)) return true;
  const std::vector<Control*> group = RadioBoxesBeside(control);
  return std::none_of(group.begin(), group.end(), [](const Control* c) { return Selected(*c); });
}

void GiveFocus(Control& control) {
  (void)::SetFocus(control.window);  // the previous focus, of no use here
  // A box reached from the keyboard has its whole text selected, ready to be typed over.
  if (control.kind == ControlKind::EditBox) {
    (void)::SendMessageW(control.window, EM_SETSEL, 0, -1);
  }
}

// Once the keyboard moves the focus, the focus frame is shown.
void ShowFocusCues() {
  (void)::SendMessageW(Loaded().window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
}

// The arrow keys move the selection among the radio boxes of one parent, by their places: up
// and left to the one before, down and right to the one after, without wrapping round. The
// newly selected one is clicked, so its handler runs.
void MoveAmongRadioBoxes(Control& radio, WPARAM key) {
  std::vector<Control*> group = RadioBoxesBeside(radio);
  const auto place = [](const Control* c) {
    RECT rect{};
    (void)::GetWindowRect(c->window, &rect);  // a window of ours
    return std::pair{rect.top, rect.left};
  };
  std::sort(group.begin(), group.end(),
            [&](const Control* a, const Control* b) { return place(a) < place(b); });
  const auto at = std::find(group.begin(), group.end(), &radio);
  if (at == group.end()) return;
  const bool back = key == VK_UP || key == VK_LEFT;
  auto next = at;
  while (true) {
    if (back) {
      if (next == group.begin()) return;
      --next;
    } else {
      if (next + 1 == group.end()) return;
      ++next;
    }
    Control& candidate = **next;
    if (::IsWindowVisible(candidate.window) && EnabledWithItsParents(candidate.window)) {
      ShowFocusCues();
      (void)::SetFocus(candidate.window);  // the previous focus, of no use here
      Activate(candidate);
      return;
    }
  }
}

bool KeyDown(int key) { return ::GetKeyState(key) < 0; }

}  // namespace

void MoveFocus(HWND from, Direction direction, HWND leaving) {
  const std::vector<Control*>& order = Loaded().tabOrder;
  const auto count = static_cast<std::ptrdiff_t>(order.size());
  if (count == 0) return;
  std::ptrdiff_t at = direction == Direction::Forward ? -1 : count;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    if (from != nullptr && (order[static_cast<std::size_t>(i)]->window == from ||
                            ::IsChild(order[static_cast<std::size_t>(i)]->window, from))) {
      at = i;
      break;
    }
  }
  const std::ptrdiff_t step = direction == Direction::Forward ? 1 : -1;
  for (std::ptrdiff_t n = 1; n <= count; ++n) {
    const std::ptrdiff_t index = ((at + n * step) % count + count) % count;
    Control& candidate = *order[static_cast<std::size_t>(index)];
    const bool left =
        leaving != nullptr && (candidate.window == leaving || ::IsChild(leaving, candidate.window));
    if (!left && TakesFocus(candidate)) {
      GiveFocus(candidate);
      return;
    }
  }
}

void MoveFocusOutOf(HWND window) {
  HWND focus = ::GetFocus();
  if (focus == nullptr || (focus != window && !::IsChild(window, focus))) return;
  MoveFocus(focus, Direction::Forward, window);
  // No stop left: the window itself keeps the keyboard, so that Esc and Tab still work.
  focus = ::GetFocus();
  if (focus == window || ::IsChild(window, focus)) (void)::SetFocus(Loaded().window);
}

bool HandleWindowKey(MSG& message) {
  LoadedWindow& loaded = Loaded();
  HWND main = loaded.window;
  if (main == nullptr || loaded.closed) return false;
  if (message.hwnd != main && !::IsChild(main, message.hwnd)) return false;
  if (message.message == WM_KEYDOWN) {
    const bool control = KeyDown(VK_CONTROL);
    const bool alt = KeyDown(VK_MENU);
    const bool shift = KeyDown(VK_SHIFT);
    Control* focused = FindByWindow(::GetFocus());
    switch (message.wParam) {
      case VK_ESCAPE:
        if (control || alt || shift) break;
        (void)::SendMessageW(main, WM_CLOSE, 0, 0);
        return true;
      case VK_TAB:
        if (control || alt) break;
        ShowFocusCues();
        MoveFocus(::GetFocus(), shift ? Direction::Backward : Direction::Forward);
        return true;
      case VK_RETURN:
        if (focused != nullptr && focused->kind == ControlKind::EditBox) Finish(*focused);
        return true;
      case VK_UP:
      case VK_DOWN:
      case VK_LEFT:
      case VK_RIGHT:
        if (focused == nullptr || focused->kind != ControlKind::RadioBox) break;
        MoveAmongRadioBoxes(*focused, message.wParam);
        return true;
      default: break;
    }
  }
  return ::IsDialogMessageW(main, &message) != FALSE;
}

}  // namespace platform::detail
