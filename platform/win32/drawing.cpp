// What the system's controls do not draw as the window's description wants: labels without a
// background of their own, group box titles and radio box captions in the description's colours
// (the visual styles draw those in the theme's colour, whatever the parent asks for), and a
// panel's off-screen raster.

#include <windows.h>

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <string>

#include "wide_text.h"
#include "window_impl.h"

namespace platform::detail {

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

COLORREF ToColorRef(Rgb colour) { return RGB(colour.red, colour.green, colour.blue); }

HBRUSH BlackBrush() { return static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)); }

// Selects the window's font into the DC for as long as it lives.
class FontOf {
 public:
  FontOf(HWND window, HDC dc) : dc_(dc) {
    auto font = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
    if (font == nullptr) font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    old_ = ::SelectObject(dc, font);
  }
  ~FontOf() { (void)::SelectObject(dc_, old_); }  // the font selected before
  FontOf(const FontOf&) = delete;
  FontOf& operator=(const FontOf&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace

void PaintLabel(const Control& label, HDC dc) {
  RECT rect{};
  (void)::GetClientRect(label.window, &rect);  // a window of ours
  // Whatever lies behind the label shows through: its parent paints that part of itself first.
  if (FAILED(::DrawThemeParentBackground(label.window, dc, &rect))) {
    (void)::FillRect(dc, &rect, BlackBrush());
  }
  const FontOf font(label.window, dc);
  (void)::SetBkMode(dc, TRANSPARENT);
  (void)::SetTextColor(dc, ToColorRef(label.textColour));
  // One line, vertically centred, cut at the label's edges (at both ends when centred); drawn
  // alike whether enabled or not.
  const UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX |
                      (label.alignment == Alignment::Centre ? DT_CENTER : DT_LEFT);
  std::wstring text = WindowText(label.window);
  (void)::DrawTextW(dc, text.data(), static_cast<int>(text.size()), &rect, format);
}

void PaintGroupBox(const Control& group, HDC dc) {
  RECT rect{};
  (void)::GetClientRect(group.window, &rect);  // a window of ours
  // Black behind its children, with its title at the top left in white.
  (void)::FillRect(dc, &rect, BlackBrush());
  const FontOf font(group.window, dc);
  const std::wstring title = WindowText(group.window);
  SIZE titleSize{};
  (void)::GetTextExtentPoint32W(dc, title.c_str(), static_cast<int>(title.size()), &titleSize);
  TEXTMETRICW metrics{};
  (void)::GetTextMetricsW(dc, &metrics);
  constexpr int kTitleLeft = 8;
  constexpr int kTitlePadding = 2;
  RECT frame = rect;
  frame.top = metrics.tmHeight / 2;
  RECT titleRect{kTitleLeft, 0, kTitleLeft + titleSize.cx + 2 * kTitlePadding, metrics.tmHeight};
  if (title.empty()) titleRect.right = titleRect.left;

  // The frame in the system's look, left open where the title stands.
  const int saved = ::SaveDC(dc);
  (void)::ExcludeClipRect(dc, titleRect.left, titleRect.top, titleRect.right, titleRect.bottom);
  HTHEME theme = ::GetWindowTheme(group.window);
  const bool enabled = ::IsWindowEnabled(group.window) != FALSE;
  if (theme == nullptr ||
      FAILED(::DrawThemeBackground(theme, dc, BP_GROUPBOX, enabled ? GBS_NORMAL : GBS_DISABLED,
                                   &frame, nullptr))) {
    (void)::DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
  }
  (void)::RestoreDC(dc, saved);

  (void)::SetBkMode(dc, TRANSPARENT);
  (void)::SetTextColor(dc, kWhite);
  RECT text = titleRect;
  text.left += kTitlePadding;
  (void)::DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &text,
                    DT_SINGLELINE | DT_LEFT | DT_TOP | DT_NOPREFIX);
}

void PaintPanel(const Control& panel, HDC dc) {
  RECT rect{};
  (void)::GetClientRect(panel.window, &rect);  // a window of ours
  const imaging::Raster* raster = panel.raster.get();
  if (raster == nullptr || !raster->IsPresent()) {
    (void)::FillRect(dc, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
    return;
  }
  // The raster's rows are a bottom-up 24-bit DIB's.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = raster->Width();
  info.bmiHeader.biHeight = raster->Height();
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  (void)::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(raster->Width()),
                            static_cast<DWORD>(raster->Height()), 0, 0, 0,
                            static_cast<UINT>(raster->Height()), raster->PixelData(), &info,
                            DIB_RGB_COLORS);  // lines drawn, all or none on screen
}

HBRUSH ControlColours(HWND child, HDC dc) {
  const Control* control = FindByWindow(child);
  if (control == nullptr) return nullptr;
  switch (control->kind) {
    case ControlKind::EditBox:
      (void)::SetTextColor(dc, ToColorRef(control->textColour));
      (void)::SetBkColor(dc, kWhite);
      return Loaded().white;
    case ControlKind::RadioBox:
    case ControlKind::GroupBox:
      (void)::SetTextColor(
          dc, control->kind == ControlKind::GroupBox ? kWhite : ToColorRef(control->textColour));
      (void)::SetBkColor(dc, kBlack);
      return BlackBrush();
    case ControlKind::Button:
      // What shows round a button's corners is its parent's black.
      return BlackBrush();
    case ControlKind::TransLabel:
      (void)::SetTextColor(dc, ToColorRef(control->textColour));
      (void)::SetBkMode(dc, TRANSPARENT);
      return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    default: return nullptr;
  }
}

bool DrawRadioBox(const NMCUSTOMDRAW& draw, LRESULT& result) {
  const Control* radio = FindByWindow(draw.hdr.hwndFrom);
  if (radio == nullptr || radio->kind != ControlKind::RadioBox) return false;
  if (draw.dwDrawStage != CDDS_PREPAINT) {
    result = CDRF_DODEFAULT;
    return true;
  }
  HDC dc = draw.hdc;
  RECT rect = draw.rc;
  (void)::FillRect(dc, &rect, BlackBrush());

  const bool checked = ::SendMessageW(radio->window, BM_GETCHECK, 0, 0) == BST_CHECKED;
  const bool disabled = (draw.uItemState & CDIS_DISABLED) != 0;
  const bool pressed = (draw.uItemState & CDIS_SELECTED) != 0;
  const bool hot = (draw.uItemState & CDIS_HOT) != 0;
  // The mark on the left, vertically centred, in the system's look.
  HTHEME theme = ::GetWindowTheme(radio->window);
  int state = checked ? RBS_CHECKEDNORMAL : RBS_UNCHECKEDNORMAL;
  if (disabled) {
    state = checked ? RBS_CHECKEDDISABLED : RBS_UNCHECKEDDISABLED;
  } else if (pressed) {
    state = checked ? RBS_CHECKEDPRESSED : RBS_UNCHECKEDPRESSED;
  } else if (hot) {
    state = checked ? RBS_CHECKEDHOT : RBS_UNCHECKEDHOT;
  }
  SIZE mark{13, 13};
  if (theme != nullptr) {
    (void)::GetThemePartSize(theme, dc, BP_RADIOBUTTON, state, nullptr, TS_DRAW, &mark);
  }
  const LONG middle = (rect.top + rect.bottom) / 2;
  RECT markRect{rect.left, middle - mark.cy / 2, rect.left + mark.cx,
                middle - mark.cy / 2 + mark.cy};
  if (theme == nullptr ||
      FAILED(::DrawThemeBackground(theme, dc, BP_RADIOBUTTON, state, &markRect, nullptr))) {
    (void)::DrawFrameControl(dc, &markRect, DFC_BUTTON,
                             DFCS_BUTTONRADIO | DFCS_FLAT | (checked ? DFCS_CHECKED : 0) |
                                 (disabled ? DFCS_INACTIVE : 0) | (pressed ? DFCS_PUSHED : 0));
  }

  // The caption to its right, left-aligned and vertically centred, in its own colour.
  const FontOf font(radio->window, dc);
  const std::wstring caption = WindowText(radio->window);
  RECT text = rect;
  text.left = markRect.right + 4;
  (void)::SetBkMode(dc, TRANSPARENT);
  (void)::SetTextColor(dc, ToColorRef(radio->textColour));
  // The focus frame and the underlined access keys only once the keyboard has been used.
  const auto cues = static_cast<UINT>(::SendMessageW(radio->window, WM_QUERYUISTATE, 0, 0));
  const UINT format =
      DT_SINGLELINE | DT_VCENTER | DT_LEFT | ((cues & UISF_HIDEACCEL) != 0 ? DT_HIDEPREFIX : 0);
  (void)::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, format);
  if ((draw.uItemState & CDIS_FOCUS) != 0 && (cues & UISF_HIDEFOCUS) == 0) {
    RECT focus = text;
    (void)::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &focus,
                      format | DT_CALCRECT);
    const LONG height = focus.bottom - focus.top;
    focus.top = middle - height / 2 - 1;
    focus.bottom = focus.top + height + 2;
    focus.left -= 1;
    focus.right = std::min(focus.right + 1, rect.right);
    (void)::DrawFocusRect(dc, &focus);
  }
  result = CDRF_SKIPDEFAULT;
  return true;
}

}  // namespace platform::detail
