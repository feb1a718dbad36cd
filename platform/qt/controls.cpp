// The control kinds of the window on Qt widgets, and the operations that read and write them.

#include "platform/controls.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStringDecoder>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control_widgets.h"
#include "dialog_seam.h"
#include "observe.h"
#include "panel.h"
#include "qt_text.h"
#include "window_impl.h"
#include "xp_style.h"

namespace platform {

namespace {

using widgets::DrawPanel;
using widgets::EditBox;
using widgets::MainWindow;
using widgets::ProcessBar;
using widgets::ToColour;
using widgets::TransLabel;

// Upper bound for a process bar's maximum and position: WriteMaximum(40000) stores 32767 and
// WriteMaximum(-5) stores 0.
constexpr int kBarLimit = 32767;

// One registered control. Every typed lookup checks `kind` before casting `widget`, so the kind
// recorded here must match the widget that CreateControl built.
struct Control {
  ControlKind kind;
  QWidget* widget;  // owned by its parent; nullptr for a CommonDlg, which has no on-screen form
};

// The single loaded main window and its controls by name. std::less<> is transparent, so find
// compares the stored keys against the name as given rather than against a std::string built from
// it.
struct LoadedWindow {
  std::unique_ptr<MainWindow> widget;
  std::map<std::string, Control, std::less<>> controls;
};

// A function-local static, made on first use. Each CreateWindowFrom empties and refills it, so at
// most one window is loaded per process.
LoadedWindow& Loaded() {
  static LoadedWindow loaded;
  return loaded;
}

// The pointer goes into a map node, which later inserts do not move; it stays valid until
// DestroyMainWindow clears the controls.
const Control* Find(ControlName name) {
  auto& controls = Loaded().controls;
  const auto found = controls.find(name);
  return found == controls.end() ? nullptr : &found->second;
}

// Yields nullptr for an unknown name, a name registered under another kind, or a CommonDlg, so the
// static_cast is only applied to a widget built for `kind`.
template <typename Widget>
Widget* Find(ControlName name, ControlKind kind) {
  const Control* control = Find(name);
  if (control == nullptr || control->kind != kind) return nullptr;
  return static_cast<Widget*>(control->widget);
}

// The application palette's button colour as Rgb, handed to each new DrawPanel.
Rgb ButtonFace() {
  const QColor face = QApplication::palette().color(QPalette::Button);
  return Rgb{static_cast<std::uint8_t>(face.red()), static_cast<std::uint8_t>(face.green()),
             static_cast<std::uint8_t>(face.blue())};
}

// palette() returns a copy, so the changed role takes effect only through setPalette.
void Paint(QWidget* widget, QPalette::ColorRole role, QColor colour) {
  QPalette palette = widget->palette();
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

// Gives the string stored as each widget's "controlKind" property.
const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::EditBox: return "EditBox";
    case ControlKind::DrawPanel: return "DrawPanel";
    case ControlKind::GroupBox: return "GroupBox";
    case ControlKind::Button: return "Button";
    case ControlKind::RadioBox: return "RadioBox";
    case ControlKind::ProcessBar: return "ProcessBar";
    case ControlKind::CommonDlg: return "CommonDlg";
    case ControlKind::TransLabel: return "TransLabel";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

// Qt parenting makes `parent` own the new widget. A CommonDlg yields nullptr, yet its name is
// still registered, with no widget.
QWidget* CreateControl(const ControlRow& row, QWidget* parent) {
  switch (row.kind) {
    case ControlKind::EditBox: {
      auto* edit = new EditBox(row.typedInput, parent);
      edit->setText(ToQString(row.text));
      edit->Finish();
      // Centre centres both ways; any other alignment is left-aligned and vertically centred.
      edit->setAlignment(row.alignment == Alignment::Centre ? Qt::AlignCenter
                                                            : Qt::AlignLeft | Qt::AlignVCenter);
      Paint(edit, QPalette::Base, QColor(255, 255, 255));
      Paint(edit, QPalette::Text, ToColour(row.textColour));
      return edit;
    }
    case ControlKind::DrawPanel: return new DrawPanel(row.width, row.height, ButtonFace(), parent);
    case ControlKind::GroupBox: {
      auto* group = new QGroupBox(ToQString(row.text), parent);
      Paint(group, QPalette::Window, QColor(0, 0, 0));
      Paint(group, QPalette::WindowText, QColor(255, 255, 255));
      // A child widget does not fill its Window role unless asked, so without this the black
      // background would not be drawn.
      group->setAutoFillBackground(true);
      return group;
    }
    case ControlKind::Button: {
      auto* button = new QPushButton(ToQString(row.text), parent);
      // Neither flag is left on, so Enter does not press this button as a default button.
      button->setAutoDefault(false);
      button->setDefault(false);
      return button;
    }
    case ControlKind::RadioBox: {
      auto* radio = new QRadioButton(ToQString(row.text), parent);
      Paint(radio, QPalette::Window, QColor(0, 0, 0));
      Paint(radio, QPalette::Button,
            QColor(0, 0, 0));  // the role a button's background is filled with
      Paint(radio, QPalette::WindowText, ToColour(row.textColour));
      radio->setAutoFillBackground(true);
      // Only Selection::Selected starts checked.
      radio->setChecked(row.selection == Selection::Selected);
      return radio;
    }
    case ControlKind::ProcessBar: {
      auto* bar = new ProcessBar(parent);
      widgets::ForgetEarlyAccessible(bar);
      return bar;
    }
    case ControlKind::TransLabel: {
      auto* label = new TransLabel(row.textColour, row.alignment, parent);
      widgets::ForgetEarlyAccessible(label);
      label->SetText(ToQString(row.text));
      return label;
    }
    // Has no widget; its state lives in the dialog seam and is read through StateOf.
    case ControlKind::CommonDlg: return nullptr;
  }
  return nullptr;
}

// Radio boxes of one parent are one Tab stop: only the selected one takes the focus from the
// keyboard, the others from the mouse and from the arrow keys, which also select them.
void MakeOneStopOfRadioBoxes(QWidget* window) {
  // StrongFocus includes Tab focus and ClickFocus does not, which is what takes a radio box out of
  // the Tab chain.
  const auto stopAt = [](QRadioButton* radio, bool selected) {
    radio->setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
  };
  for (QRadioButton* radio : window->findChildren<QRadioButton*>()) {
    // Radio boxes whose row refused focus keep NoFocus and get no toggled connection.
    if (radio->focusPolicy() == Qt::NoFocus) continue;
    // Tests whether another radio box under the same direct parent is checked.
    bool selectedSibling = false;
    for (QRadioButton* sibling :
         radio->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
      selectedSibling = selectedSibling || (sibling != radio && sibling->isChecked());
    }
    // A group with nothing checked keeps every box as a Tab stop, so the group stays reachable.
    if (!radio->isChecked() && selectedSibling) stopAt(radio, false);
    // Keeps the stop on the checked box: toggled(true) restores StrongFocus and toggled(false)
    // drops to ClickFocus. With the radio as context object, the connection ends with it.
    QObject::connect(radio, &QAbstractButton::toggled, radio,
                     [radio, stopAt](bool selected) { stopAt(radio, selected); });
  }
}

// A null handler binds nothing, and only buttons and radio boxes connect clicked. The handler runs
// through `runHandler`, which LoadFirstWindow passes as RunHandler.
void BindClick(QWidget* widget, ControlKind kind, Handler handler,
               detail::HandlerRunner runHandler) {
  if (handler == nullptr) return;
  // clicked is also emitted by QAbstractButton::click, so Click below runs this handler too.
  if (kind == ControlKind::Button || kind == ControlKind::RadioBox) {
    QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, widget,
                     [handler, runHandler] { runHandler(handler); });
  }
}

}  // namespace

namespace detail {

// Any previous window is destroyed first. Returns nullptr when a row names a parent that is not
// yet registered or has no widget, so rows must list parents before their children.
QWidget* CreateWindowFrom(const WindowDescription& description, HandlerRunner runHandler) {
  DestroyMainWindow();
  // The static initialiser runs once per process, so the factory is installed once however many
  // windows are created.
  static const bool accessibleControls = [] {
    QAccessible::installFactory(widgets::ControlAccessible);
    return true;
  }();
  (void)accessibleControls;
  LoadedWindow& loaded = Loaded();
  loaded.widget = std::make_unique<MainWindow>();
  MainWindow* window = loaded.widget.get();
  // Title, system menu, minimise and close buttons, with no maximise button.
  window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint);
  window->setWindowTitle(ToQString(description.caption));
  window->setWindowIcon(ApplicationIcon());
  // The window system draws the frame around the client area; its usual size here is 3 pixels
  // at each side and a 28-pixel title bar, which gives the outer size of the description.
  window->setFixedSize(description.outerWidth - 6, description.outerHeight - 31);
  Paint(window, QPalette::Window, ToColour(description.background));
  window->setAutoFillBackground(true);

  // Pairs each created widget with its row's stacking value for the raising pass below.
  std::vector<std::pair<int, QWidget*>> stacking;
  for (const ControlRow& row : description.controls) {
    QWidget* parent = window;
    // An empty parent name places the control directly on the main window.
    if (!row.parent.empty()) {
      const Control* owner = Find(row.parent);
      // Nothing later in this function runs, so the window returned to LoadFirstWindow is nullptr.
      if (owner == nullptr || owner->widget == nullptr) return nullptr;
      parent = owner->widget;
    }
    QWidget* widget = CreateControl(row, parent);
    // Registered before the null check so that CommonDlg names can be found. emplace keeps an
    // existing entry, so a repeated name resolves to its first control.
    loaded.controls.emplace(std::string(row.name), Control{row.kind, widget});
    if (widget == nullptr) continue;
    widget->setObjectName(ToQString(row.name));
    widget->setProperty("controlKind", KindName(row.kind));
    widget->setGeometry(row.left, row.top, row.width, row.height);
    // Radio boxes may later be moved to ClickFocus by MakeOneStopOfRadioBoxes.
    widget->setFocusPolicy(row.focus == Focus::Takes ? Qt::StrongFocus : Qt::NoFocus);
    widget->setEnabled(row.enabling == Enabling::Enabled);
    // Set before the window is shown; ReadVisibility later tests isHidden, which reflects only
    // this explicit state.
    widget->setVisible(row.visibility == Visibility::Visible);
    BindClick(widget, row.kind, row.click, runHandler);
    stacking.emplace_back(row.stacking, widget);
  }
  // Among siblings the widget raised last lies on top, so raise from the bottom of the order up.
  std::sort(stacking.begin(), stacking.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  // Sorted by descending stacking, so for values 0, 1 and 2 the raise order is 2, 1, 0 and the
  // control with 0 ends on top. std::sort is not stable, so equal values have no set order.
  for (const auto& entry : stacking) entry.second->raise();

  // Names that are unknown or have no widget are skipped.
  for (const SpokenName& spoken : description.spokenNames) {
    if (const Control* found = Find(spoken.control); found != nullptr && found->widget != nullptr) {
      found->widget->setAccessibleName(ToQString(spoken.name));
    }
  }
  // Only EditBox controls can become path drop targets; other names are ignored.
  for (const std::string_view name : description.pathDropTargets) {
    if (auto* edit = Find<EditBox>(name, ControlKind::EditBox)) edit->TakeDroppedPaths();
  }

  // Must run before the first focusable control is chosen, since it clears Tab focus from
  // unselected radio boxes.
  MakeOneStopOfRadioBoxes(window);
  QWidget* previous = nullptr;
  QWidget* first = nullptr;
  // Consecutive found widgets are chained; names that are skipped do not break the chain.
  for (const std::string_view name : description.tabOrder) {
    const Control* found = Find(name);
    if (found == nullptr || found->widget == nullptr) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, found->widget);
    previous = found->widget;
    // isVisibleTo(window) because the window is not shown yet, so isVisible would be false for
    // every control.
    if (first == nullptr && found->widget->isVisibleTo(window) && found->widget->isEnabled() &&
        (found->widget->focusPolicy() & Qt::TabFocus)) {
      first = found->widget;
    }
  }
  // Focus goes to the first visible, enabled control that takes Tab focus; if none qualifies, no
  // control gets focus here.
  if (first != nullptr) first->setFocus(Qt::OtherFocusReason);
  return window;
}

// Also true when no window is loaded, so RunMessageLoop and ProcessPendingEvents treat "never
// made" as closed.
bool MainWindowClosed() {
  const LoadedWindow& loaded = Loaded();
  return loaded.widget == nullptr || loaded.widget->closed;
}

// Entries are cleared before the widget is deleted, so no Control is left pointing at a destroyed
// widget; deleting the MainWindow deletes every child control with it.
void DestroyMainWindow() {
  LoadedWindow& loaded = Loaded();
  loaded.controls.clear();
  loaded.widget.reset();
  ResetCommonDialogs();
}

}  // namespace detail

// The result is empty for unknown names, a CommonDlg, a DrawPanel and a ProcessBar.
std::string ReadText(ControlName control) {
  const Control* found = Find(control);
  if (found == nullptr || found->widget == nullptr) return {};
  switch (found->kind) {
    case ControlKind::EditBox: return ToText(static_cast<QLineEdit*>(found->widget)->text());
    case ControlKind::TransLabel: return ToText(static_cast<TransLabel*>(found->widget)->Text());
    case ControlKind::GroupBox: return ToText(static_cast<QGroupBox*>(found->widget)->title());
    case ControlKind::Button:
    case ControlKind::RadioBox: return ToText(static_cast<QAbstractButton*>(found->widget)->text());
    // Covers DrawPanel and ProcessBar, which have no text.
    default: return {};
  }
}

// Only an EditBox has finished text distinct from its live text; every other kind reads as
// ReadText does.
std::string ReadFinishedText(ControlName control) {
  if (const auto* edit = Find<EditBox>(control, ControlKind::EditBox)) {
    return ToText(edit->FinishedText());
  }
  return ReadText(control);
}

void FinishEditing(ControlName control) {
  if (auto* edit = Find<EditBox>(control, ControlKind::EditBox)) edit->Finish();
}

// Writing to any kind other than EditBox or TransLabel changes nothing.
void WriteText(ControlName control, std::string_view text) {
  if (auto* edit = Find<EditBox>(control, ControlKind::EditBox)) {
    edit->setText(ToQString(text));
    edit->Finish();
  } else if (auto* label = Find<TransLabel>(control, ControlKind::TransLabel)) {
    label->SetText(ToQString(text));
  }
}

// The decoded string is discarded; the answer is the decoder's error flag after decoding the whole
// text in one call.
bool IsUtf8Text(std::string_view text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))));
  return !decoder.hasError();
}

// 1 only for a checked radio box, so an unknown name or another kind reads 0.
int ReadSelected(ControlName control) {
  const auto* radio = Find<QRadioButton>(control, ControlKind::RadioBox);
  return radio != nullptr && radio->isChecked() ? 1 : 0;
}

// A Button is looked up first, then a RadioBox.
void Click(ControlName control) {
  auto* button = Find<QAbstractButton>(control, ControlKind::Button);
  if (button == nullptr) button = Find<QAbstractButton>(control, ControlKind::RadioBox);
  // A disabled or explicitly hidden control is not clicked. Clicking a radio box also checks it,
  // which fires toggled and moves its Tab stop.
  if (button != nullptr && button->isEnabled() && !button->isHidden()) button->click();
}

// Any nonzero value shows the control.
void WriteVisible(ControlName control, int visible) {
  const Control* found = Find(control);
  if (found == nullptr || found->widget == nullptr) return;
  found->widget->setVisible(visible != 0);
}

// isHidden reflects only the control's own state, so a control inside a hidden parent still reads
// Visible; unknown names read Hidden.
Visibility ReadVisibility(ControlName control) {
  const Control* found = Find(control);
  const bool shown = found != nullptr && found->widget != nullptr && !found->widget->isHidden();
  return shown ? Visibility::Visible : Visibility::Hidden;
}

void WriteEnabling(ControlName control, Enabling enabling) {
  const Control* found = Find(control);
  if (found == nullptr || found->widget == nullptr) return;
  found->widget->setEnabled(enabling == Enabling::Enabled);
}

// isEnabled is false when an ancestor is disabled, so a control in a disabled group reads
// Disabled. Unknown names read Enabled.
Enabling ReadEnabling(ControlName control) {
  const Control* found = Find(control);
  const bool disabled = found != nullptr && found->widget != nullptr && !found->widget->isEnabled();
  return disabled ? Enabling::Disabled : Enabling::Enabled;
}

// The bar's value is reported after every write, even when the clamped maximum is unchanged.
void WriteMaximum(ControlName control, int maximum) {
  if (auto* bar = Find<ProcessBar>(control, ControlKind::ProcessBar)) {
    bar->maximum = std::clamp(maximum, 0, kBarLimit);
    bar->update();
    widgets::ReportBarValue(bar);
  }
}

int ReadMaximum(ControlName control) {
  const auto* bar = Find<ProcessBar>(control, ControlKind::ProcessBar);
  return bar == nullptr ? 0 : bar->maximum;
}

void WritePosition(ControlName control, int position) {
  if (auto* bar = Find<ProcessBar>(control, ControlKind::ProcessBar)) {
    const int before = bar->position;
    // Clamped first to 0..kBarLimit and then to 0..maximum: with maximum 100, 150 becomes 100 and
    // -3 becomes 0. The bar's value is reported only when the position actually changes.
    bar->position = std::clamp(std::clamp(position, 0, kBarLimit), 0, bar->maximum);
    bar->update();
    if (bar->position != before) widgets::ReportBarValue(bar);
  }
}

int ReadPosition(ControlName control) {
  const auto* bar = Find<ProcessBar>(control, ControlKind::ProcessBar);
  return bar == nullptr ? 0 : bar->position;
}

namespace {

// Only a DrawPanel's sides are clamped, and the clamped values also size the widget, so its raster
// and widget stay the same size.
void WriteSize(ControlName control, int width, int height) {
  const Control* found = Find(control);
  if (found == nullptr || found->widget == nullptr) return;
  if (found->kind == ControlKind::DrawPanel) {
    width = std::clamp(width, 0, imaging::kRasterSideLimit);
    height = std::clamp(height, 0, imaging::kRasterSideLimit);
    static_cast<DrawPanel*>(found->widget)->raster.Resize(width, height);
  }
  found->widget->resize(width, height);
}

}  // namespace

// Keeps the current height; unknown names are ignored.
void WriteWidth(ControlName control, int width) {
  const Control* found = Find(control);
  if (found != nullptr && found->widget != nullptr)
    WriteSize(control, width, found->widget->height());
}

// Keeps the current width; unknown names are ignored.
void WriteHeight(ControlName control, int height) {
  const Control* found = Find(control);
  if (found != nullptr && found->widget != nullptr)
    WriteSize(control, found->widget->width(), height);
}

// 0 for unknown names and for a CommonDlg.
int ReadWidth(ControlName control) {
  const Control* found = Find(control);
  return found != nullptr && found->widget != nullptr ? found->widget->width() : 0;
}

int ReadHeight(ControlName control) {
  const Control* found = Find(control);
  return found != nullptr && found->widget != nullptr ? found->widget->height() : 0;
}

// Points into the DrawPanel widget, so it is valid only until DestroyMainWindow deletes that
// widget.
imaging::Raster* PanelRaster(ControlName panel) {
  auto* drawPanel = Find<DrawPanel>(panel, ControlKind::DrawPanel);
  return drawPanel == nullptr ? nullptr : &drawPanel->raster;
}

// nullptr for an unknown name and also for a CommonDlg.
QWidget* ControlWidget(ControlName control) {
  const Control* found = Find(control);
  return found == nullptr ? nullptr : found->widget;
}

// nullptr before the first CreateWindowFrom and after DestroyMainWindow.
QWidget* MainWindowWidget() { return Loaded().widget.get(); }

}  // namespace platform
