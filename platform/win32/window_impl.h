#pragma once

#include <windows.h>

#include <commctrl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imaging/raster.h"
#include "platform/controls.h"

// Private to the platform: the main window of the system's own controls, between the run time,
// the controls, their drawing and the keyboard.
namespace platform::detail {

// Runs one event handler of the program: the run time's, which makes exhausted memory inside it
// a run-time error.
using HandlerRunner = void (*)(Handler handler);

// One control of the loaded window and what the system does not keep for it.
struct Control {
  std::string name;
  ControlKind kind = ControlKind::EditBox;
  HWND window = nullptr;  // nullptr for a CommonDlg, which has no on-screen form
  HWND parent = nullptr;  // the main window or a GroupBox
  Rgb textColour{};
  Alignment alignment = Alignment::Left;
  TypedInput typedInput = TypedInput::Any;
  Focus focus = Focus::Never;
  Handler click = nullptr;
  // EditBox: the text as the user last finished it, and whether a dropped path replaces it.
  std::string finishedText;
  bool takesDroppedPaths = false;
  // ProcessBar: the stored, clamped range and position.
  int maximum = 100;
  int position = 0;
  // DrawPanel: its size, which may be 0 while its raster keeps at least one pixel a side.
  int width = 0;
  int height = 0;
  std::unique_ptr<imaging::Raster> raster;
};

struct LoadedWindow {
  HWND window = nullptr;
  bool closed = false;
  HandlerRunner runHandler = nullptr;
  HFONT font = nullptr;  // the system's default GUI font, a stock object
  HBRUSH background = nullptr;
  HBRUSH white = nullptr;
  HICON largeIcon = nullptr;
  HICON smallIcon = nullptr;
  HWND focusBeforeDeactivation = nullptr;
  std::map<std::string, Control, std::less<>> controls;
  std::map<HWND, Control*> byWindow;
  std::vector<Control*> tabOrder;
};

LoadedWindow& Loaded();
Control* Find(ControlName name);
Control* FindByWindow(HWND window);

// Builds the window and its controls from the description, hidden, each Click bound to its
// handler through `runHandler`; nullptr when it cannot.
HWND CreateWindowFrom(const WindowDescription& description, HandlerRunner runHandler);
// True once the main window has been closed by the user (close button, Esc), or when none is
// loaded.
bool MainWindowClosed();
void DestroyMainWindow();

// What a click does on a Button or RadioBox: a radio box is selected and its siblings cleared,
// then the Click handler runs.
void Activate(Control& control);
// The EditBox's text as it stands becomes its finished text.
void Finish(Control& control);

// The keyboard of the window as the description gives it (Tab order, the radio boxes as one
// stop, Esc closes, Enter finishes an edit box), then the dialog manager's: true when `message`
// has been handled and must not be dispatched.
bool HandleWindowKey(MSG& message);
// Gives the focus to the next (or previous) control of the Tab order that can take it, counted
// from `from`; with `from` not in the order, the first (or last). `leaving` and its children
// are passed over.
enum class Direction { Forward, Backward };
void MoveFocus(HWND from, Direction direction, HWND leaving = nullptr);
// When the focus lies in `window` or in a child of it, hands it on to the next stop: called
// before the window is hidden or disabled, which would leave the keyboard nowhere.
void MoveFocusOutOf(HWND window);

// Drawing of what the system does not draw as the description wants it: the labels over their
// parent's background, the group boxes' titles and the radio boxes' captions in their colours
// (the visual styles draw those in the theme's own), and a panel's raster.
void PaintLabel(const Control& label, HDC dc);
void PaintGroupBox(const Control& group, HDC dc);
void PaintPanel(const Control& panel, HDC dc);
// The colours of a child's text and background (WM_CTLCOLOR*): the brush, or nullptr for the
// system's own.
HBRUSH ControlColours(HWND child, HDC dc);
// A radio box's custom drawing (NM_CUSTOMDRAW): true when drawn, with the result to return.
bool DrawRadioBox(const NMCUSTOMDRAW& draw, LRESULT& result);

// Names for screen readers beyond what a control's own text tells (the system's annotation of
// its accessible object), and their removal before the window goes.
void SetSpokenName(HWND window, std::string_view name);
void ForgetSpokenNames();

}  // namespace platform::detail
