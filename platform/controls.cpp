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
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog_seam.h"
#include "platform/observe.h"
#include "platform/panel.h"
#include "platform/runtime.h"
#include "platform/window_impl.h"
#include "platform/xp_style.h"

namespace platform {

namespace {

constexpr int kBarLimit = 32767;

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToText(const QString& text) { return text.toUtf8().toStdString(); }

QColor ToColour(Rgb colour) { return QColor(colour.red, colour.green, colour.blue); }

// Runs a handler of the program; exhausted memory inside it is the run time's error.
void Dispatch(Handler handler) {
  try {
    handler();
  } catch (const std::bad_alloc&) {
    RunTimeError("内存不足。");
  }
}

class MainWindow : public QWidget {
 public:
  bool closed = false;

 protected:
  void closeEvent(QCloseEvent* event) override {
    closed = true;
    QWidget::closeEvent(event);
  }

  // Esc reaches here from whichever control has the focus, since none of them uses it.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }
};

// The local path of a file or folder dragged from a file manager: one file URL, given as a URI
// list or as plain text. Nothing for several items, other kinds of URL, or other text.
std::optional<QString> DroppedLocalPath(const QMimeData* data) {
  if (data == nullptr) return std::nullopt;
  QUrl url;
  if (data->hasUrls()) {
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1) return std::nullopt;
    url = urls.front();
  } else if (data->hasText()) {
    const QString text = data->text().trimmed();
    if (text.contains(u'\n') || text.contains(u'\r')) return std::nullopt;
    url = QUrl(text, QUrl::StrictMode);
  }
  if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
  QString path = url.toLocalFile();
  while (path.endsWith(u'\n') || path.endsWith(u'\r')) path.chop(1);
  // A folder is spelled as the folder browser spells it, without a trailing separator.
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

class EditBox : public QLineEdit {
 public:
  EditBox(TypedInput typedInput, QWidget* parent) : QLineEdit(parent), typedInput_(typedInput) {}

  void TakeDroppedPaths() { droppedPaths_ = true; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!droppedPaths_) {
      QLineEdit::dragEnterEvent(event);
    } else if (DroppedLocalPath(event->mimeData())) {
      event->acceptProposedAction();
    } else {
      event->ignore();
    }
  }

  // The whole text is replaced, so no insertion point follows the mouse.
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (!droppedPaths_) {
      QLineEdit::dragMoveEvent(event);
    } else if (DroppedLocalPath(event->mimeData())) {
      event->acceptProposedAction();
    } else {
      event->ignore();
    }
  }

  void dropEvent(QDropEvent* event) override {
    if (!droppedPaths_) {
      QLineEdit::dropEvent(event);
      return;
    }
    const std::optional<QString> path = DroppedLocalPath(event->mimeData());
    if (!path) {
      event->ignore();
      return;
    }
    setText(*path);
    event->acceptProposedAction();
  }

  // Typed characters are kept only when they are digits or "-". A key whose text holds no
  // printable character is an editing key, not a typed one, and works as in any edit box:
  // control characters (backspace, the Ctrl keys) and Delete, whose text is 0x7F, as well as the
  // keys without text (arrows, Home, End). Pasted text is not filtered.
  void keyPressEvent(QKeyEvent* event) override {
    const QString text = event->text();
    const bool commandKey = (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
    if (typedInput_ == TypedInput::Any || commandKey || !HoldsTypedCharacter(text)) {
      QLineEdit::keyPressEvent(event);
      return;
    }
    const QString kept = Accepted(text);
    if (kept == text) {
      QLineEdit::keyPressEvent(event);
    } else {
      if (!kept.isEmpty()) insert(kept);
      event->accept();
    }
  }

  void inputMethodEvent(QInputMethodEvent* event) override {
    if (typedInput_ == TypedInput::Any) {
      QLineEdit::inputMethodEvent(event);
      return;
    }
    // Text composed by an input method counts as typed; no composition is shown.
    const QString kept = Accepted(event->commitString());
    if (!kept.isEmpty()) insert(kept);
    event->accept();
  }

 private:
  // Every character from space upwards counts as typed, except Delete.
  static bool HoldsTypedCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 32 && c.unicode() != 0x7F; });
  }

  static QString Accepted(const QString& text) {
    QString kept;
    for (const QChar c : text) {
      if (c == u'-' || (c >= u'0' && c <= u'9')) kept.append(c);
    }
    return kept;
  }

  TypedInput typedInput_;
  bool droppedPaths_ = false;
};

// A label without a background of its own: its text on one line over whatever lies behind it,
// drawn alike whether enabled or not.
class TransLabel : public QWidget {
 public:
  TransLabel(Rgb colour, Alignment alignment, QWidget* parent)
      : QWidget(parent), colour_(ToColour(colour)), alignment_(alignment) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  void SetText(const QString& text) {
    const bool changed = text != text_;
    text_ = text;
    // Repainted at once, together with what lies behind it, so nothing of the old text stays.
    if (isVisible()) repaint();
    // A screen reader reads the label by its text, and says the new one.
    if (changed) {
      QAccessibleEvent event(this, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&event);
    }
  }
  const QString& Text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(colour_);
    const Qt::Alignment horizontal =
        alignment_ == Alignment::Centre ? Qt::AlignHCenter : Qt::AlignLeft;
    painter.drawText(rect(), static_cast<int>(horizontal | Qt::AlignVCenter | Qt::TextSingleLine),
                     text_);
  }

 private:
  QColor colour_;
  Alignment alignment_;
  QString text_;
};

// A horizontal bar drawn as separate blocks within a thin border.
class ProcessBar : public QWidget {
 public:
  explicit ProcessBar(QWidget* parent) : QWidget(parent) {}

  int maximum = 100;
  int position = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 255));
    DrawFlatFrame(&painter, rect());
    if (maximum <= 0 || position <= 0) return;
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    const int filled = static_cast<int>(static_cast<long long>(inner.width()) * position / maximum);
    constexpr int kBlock = 8;
    constexpr int kGap = 2;
    for (int x = 0; x < filled; x += kBlock + kGap) {
      painter.fillRect(inner.left() + x, inner.top(), std::min(kBlock, filled - x), inner.height(),
                       QColor(49, 106, 197));
    }
  }
};

// What a screen reader learns of a label: its text, read as static text.
class TransLabelAccessible : public QAccessibleWidget {
 public:
  explicit TransLabelAccessible(TransLabel* label)
      : QAccessibleWidget(label, QAccessible::StaticText) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) {
      const QString given = widget()->accessibleName();
      return given.isEmpty() ? static_cast<const TransLabel*>(widget())->Text() : given;
    }
    return QAccessibleWidget::text(kind);
  }
};

// The bar as a progress bar: its position within 0..maximum, and the share done as its value text.
class ProcessBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProcessBarAccessible(ProcessBar* bar)
      : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) {
      const ProcessBar* bar = Bar();
      const long long percent =
          bar->maximum <= 0 ? 0 : static_cast<long long>(bar->position) * 100 / bar->maximum;
      return QString::number(percent) + u'%';
    }
    return QAccessibleWidget::text(kind);
  }

  QVariant currentValue() const override { return Bar()->position; }
  void setCurrentValue(const QVariant&) override {}  // the user cannot move it
  QVariant maximumValue() const override { return Bar()->maximum; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }

 private:
  const ProcessBar* Bar() const { return static_cast<const ProcessBar*>(widget()); }
};

// The labels and the bar have no meta-object of their own, so they are told apart by their type.
QAccessibleInterface* ControlAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("QWidget")) return nullptr;
  if (auto* label = dynamic_cast<TransLabel*>(object)) return new TransLabelAccessible(label);
  if (auto* bar = dynamic_cast<ProcessBar*>(object)) return new ProcessBarAccessible(bar);
  return nullptr;
}

// A screen reader may have asked about a label or the bar while its QWidget part was being
// built, when it could not yet be told apart; that answer is forgotten, so the next question
// gets the right one.
void ForgetEarlyAccessible(QWidget* widget) {
  QAccessibleInterface* known = QAccessible::queryAccessibleInterface(widget);
  if (known != nullptr && dynamic_cast<TransLabelAccessible*>(known) == nullptr &&
      dynamic_cast<ProcessBarAccessible*>(known) == nullptr) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
  }
}

void ReportBarValue(ProcessBar* bar) {
  QAccessibleValueChangeEvent event(bar, bar->position);
  QAccessible::updateAccessibility(&event);
}

// A hidden surface that keeps everything drawn on it in an off-screen raster of its own size.
class DrawPanel : public QWidget {
 public:
  DrawPanel(int width, int height, Rgb background, QWidget* parent)
      : QWidget(parent), raster(width, height, background) {}

  Raster raster;
};

struct Control {
  ControlKind kind;
  QWidget* widget;  // owned by its parent; nullptr for a CommonDlg, which has no on-screen form
};

struct LoadedWindow {
  std::unique_ptr<MainWindow> widget;
  std::map<std::string, Control, std::less<>> controls;
};

LoadedWindow& Loaded() {
  static LoadedWindow loaded;
  return loaded;
}

const Control* Find(ControlName name) {
  auto& controls = Loaded().controls;
  const auto found = controls.find(name);
  return found == controls.end() ? nullptr : &found->second;
}

template <typename Widget>
Widget* Find(ControlName name, ControlKind kind) {
  const Control* control = Find(name);
  if (control == nullptr || control->kind != kind) return nullptr;
  return static_cast<Widget*>(control->widget);
}

Rgb ButtonFace() {
  const QColor face = QApplication::palette().color(QPalette::Button);
  return Rgb{static_cast<std::uint8_t>(face.red()), static_cast<std::uint8_t>(face.green()),
             static_cast<std::uint8_t>(face.blue())};
}

void Paint(QWidget* widget, QPalette::ColorRole role, QColor colour) {
  QPalette palette = widget->palette();
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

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
  return "";
}

QWidget* CreateControl(const ControlRow& row, QWidget* parent) {
  switch (row.kind) {
    case ControlKind::EditBox: {
      auto* edit = new EditBox(row.typedInput, parent);
      edit->setText(ToQString(row.text));
      edit->setAlignment(row.alignment == Alignment::Centre ? Qt::AlignCenter
                                                            : Qt::AlignLeft | Qt::AlignVCenter);
      Paint(edit, QPalette::Base, QColor(255, 255, 255));
      Paint(edit, QPalette::Text, ToColour(row.textColour));
      return edit;
    }
    case ControlKind::DrawPanel:
      return new DrawPanel(row.width, row.height, ButtonFace(), parent);
    case ControlKind::GroupBox: {
      auto* group = new QGroupBox(ToQString(row.text), parent);
      Paint(group, QPalette::Window, QColor(0, 0, 0));
      Paint(group, QPalette::WindowText, QColor(255, 255, 255));
      group->setAutoFillBackground(true);
      return group;
    }
    case ControlKind::Button: {
      auto* button = new QPushButton(ToQString(row.text), parent);
      button->setAutoDefault(false);
      button->setDefault(false);
      return button;
    }
    case ControlKind::RadioBox: {
      auto* radio = new QRadioButton(ToQString(row.text), parent);
      Paint(radio, QPalette::Window, QColor(0, 0, 0));
      Paint(radio, QPalette::Button, QColor(0, 0, 0));  // the role a button's background is filled with
      Paint(radio, QPalette::WindowText, ToColour(row.textColour));
      radio->setAutoFillBackground(true);
      radio->setChecked(row.selection == Selection::Selected);
      return radio;
    }
    case ControlKind::ProcessBar: {
      auto* bar = new ProcessBar(parent);
      ForgetEarlyAccessible(bar);
      return bar;
    }
    case ControlKind::TransLabel: {
      auto* label = new TransLabel(row.textColour, row.alignment, parent);
      ForgetEarlyAccessible(label);
      label->SetText(ToQString(row.text));
      return label;
    }
    case ControlKind::CommonDlg:
      return nullptr;
  }
  return nullptr;
}

// Radio boxes of one parent are one Tab stop: only the selected one takes the focus from the
// keyboard, the others from the mouse and from the arrow keys, which also select them.
void MakeOneStopOfRadioBoxes(QWidget* window) {
  const auto stopAt = [](QRadioButton* radio, bool selected) {
    radio->setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
  };
  for (QRadioButton* radio : window->findChildren<QRadioButton*>()) {
    if (radio->focusPolicy() == Qt::NoFocus) continue;
    bool selectedSibling = false;
    for (QRadioButton* sibling :
         radio->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
      selectedSibling = selectedSibling || (sibling != radio && sibling->isChecked());
    }
    if (!radio->isChecked() && selectedSibling) stopAt(radio, false);
    QObject::connect(radio, &QAbstractButton::toggled, radio,
                     [radio, stopAt](bool selected) { stopAt(radio, selected); });
  }
}

void BindClick(QWidget* widget, ControlKind kind, Handler handler) {
  if (handler == nullptr) return;
  if (kind == ControlKind::Button || kind == ControlKind::RadioBox) {
    QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, widget,
                     [handler] { Dispatch(handler); });
  }
}

}  // namespace

namespace detail {

QWidget* CreateWindowFrom(const WindowDescription& description) {
  DestroyMainWindow();
  static const bool accessibleControls = [] {
    QAccessible::installFactory(ControlAccessible);
    return true;
  }();
  (void)accessibleControls;
  LoadedWindow& loaded = Loaded();
  loaded.widget = std::make_unique<MainWindow>();
  MainWindow* window = loaded.widget.get();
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

  std::vector<std::pair<int, QWidget*>> stacking;
  for (const ControlRow& row : description.controls) {
    QWidget* parent = window;
    if (!row.parent.empty()) {
      const Control* owner = Find(row.parent);
      if (owner == nullptr || owner->widget == nullptr) return nullptr;
      parent = owner->widget;
    }
    QWidget* widget = CreateControl(row, parent);
    loaded.controls.emplace(std::string(row.name), Control{row.kind, widget});
    if (widget == nullptr) continue;
    widget->setObjectName(ToQString(row.name));
    widget->setProperty("controlKind", KindName(row.kind));
    widget->setGeometry(row.left, row.top, row.width, row.height);
    widget->setFocusPolicy(row.focus == Focus::Takes ? Qt::StrongFocus : Qt::NoFocus);
    widget->setEnabled(row.enabling == Enabling::Enabled);
    widget->setVisible(row.visibility == Visibility::Visible);
    BindClick(widget, row.kind, row.click);
    stacking.emplace_back(row.stacking, widget);
  }
  // Among siblings the widget raised last lies on top, so raise from the bottom of the order up.
  std::sort(stacking.begin(), stacking.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& entry : stacking) entry.second->raise();

  for (const SpokenName& spoken : description.spokenNames) {
    if (const Control* found = Find(spoken.control); found != nullptr && found->widget != nullptr) {
      found->widget->setAccessibleName(ToQString(spoken.name));
    }
  }
  for (const std::string_view name : description.pathDropTargets) {
    if (auto* edit = Find<EditBox>(name, ControlKind::EditBox)) edit->TakeDroppedPaths();
  }

  MakeOneStopOfRadioBoxes(window);
  QWidget* previous = nullptr;
  QWidget* first = nullptr;
  for (const std::string_view name : description.tabOrder) {
    const Control* found = Find(name);
    if (found == nullptr || found->widget == nullptr) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, found->widget);
    previous = found->widget;
    if (first == nullptr && found->widget->isVisibleTo(window) && found->widget->isEnabled() &&
        (found->widget->focusPolicy() & Qt::TabFocus)) {
      first = found->widget;
    }
  }
  if (first != nullptr) first->setFocus(Qt::OtherFocusReason);
  return window;
}

bool MainWindowClosed() {
  const LoadedWindow& loaded = Loaded();
  return loaded.widget == nullptr || loaded.widget->closed;
}

void DestroyMainWindow() {
  LoadedWindow& loaded = Loaded();
  loaded.controls.clear();
  loaded.widget.reset();
  ResetCommonDialogs();
}

}  // namespace detail

std::string ReadText(ControlName control) {
  const Control* found = Find(control);
  if (found == nullptr || found->widget == nullptr) return {};
  switch (found->kind) {
    case ControlKind::EditBox:
      return ToText(static_cast<QLineEdit*>(found->widget)->text());
    case ControlKind::TransLabel:
      return ToText(static_cast<TransLabel*>(found->widget)->Text());
    case ControlKind::GroupBox:
      return ToText(static_cast<QGroupBox*>(found->widget)->title());
    case ControlKind::Button:
    case ControlKind::RadioBox:
      return ToText(static_cast<QAbstractButton*>(found->widget)->text());
    default:
      return {};
  }
}

void WriteText(ControlName control, std::string_view text) {
  if (auto* edit = Find<QLineEdit>(control, ControlKind::EditBox)) {
    edit->setText(ToQString(text));
  } else if (auto* label = Find<TransLabel>(control, ControlKind::TransLabel)) {
    label->SetText(ToQString(text));
  }
}

int ReadSelected(ControlName control) {
  const auto* radio = Find<QRadioButton>(control, ControlKind::RadioBox);
  return radio != nullptr && radio->isChecked() ? 1 : 0;
}

void WriteVisible(ControlName control, int visible) {
  const Control* found = Find(control);
  if (found == nullptr || found->widget == nullptr) return;
  found->widget->setVisible(visible != 0);
}

int ReadVisible(ControlName control) {
  const Control* found = Find(control);
  return found != nullptr && found->widget != nullptr && !found->widget->isHidden() ? 1 : 0;
}

void WriteDisabled(ControlName control, int disabled) {
  const Control* found = Find(control);
  if (found == nullptr || found->widget == nullptr) return;
  found->widget->setEnabled(disabled == 0);
}

int ReadDisabled(ControlName control) {
  const Control* found = Find(control);
  return found != nullptr && found->widget != nullptr && !found->widget->isEnabled() ? 1 : 0;
}

void WriteMaximum(ControlName control, int maximum) {
  if (auto* bar = Find<ProcessBar>(control, ControlKind::ProcessBar)) {
    bar->maximum = std::clamp(maximum, 0, kBarLimit);
    bar->update();
    ReportBarValue(bar);
  }
}

int ReadMaximum(ControlName control) {
  const auto* bar = Find<ProcessBar>(control, ControlKind::ProcessBar);
  return bar == nullptr ? 0 : bar->maximum;
}

void WritePosition(ControlName control, int position) {
  if (auto* bar = Find<ProcessBar>(control, ControlKind::ProcessBar)) {
    const int before = bar->position;
    bar->position = std::clamp(std::clamp(position, 0, kBarLimit), 0, bar->maximum);
    bar->update();
    if (bar->position != before) ReportBarValue(bar);
  }
}

int ReadPosition(ControlName control) {
  const auto* bar = Find<ProcessBar>(control, ControlKind::ProcessBar);
  return bar == nullptr ? 0 : bar->position;
}

namespace {

void WriteSize(ControlName control, int width, int height) {
  const Control* found = Find(control);
  if (found == nullptr || found->widget == nullptr) return;
  if (found->kind == ControlKind::DrawPanel) {
    width = std::clamp(width, 0, kPanelSideLimit);
    height = std::clamp(height, 0, kPanelSideLimit);
    static_cast<DrawPanel*>(found->widget)->raster.Resize(width, height);
  }
  found->widget->resize(width, height);
}

}  // namespace

void WriteWidth(ControlName control, int width) {
  const Control* found = Find(control);
  if (found != nullptr && found->widget != nullptr) WriteSize(control, width, found->widget->height());
}

void WriteHeight(ControlName control, int height) {
  const Control* found = Find(control);
  if (found != nullptr && found->widget != nullptr) WriteSize(control, found->widget->width(), height);
}

int ReadWidth(ControlName control) {
  const Control* found = Find(control);
  return found != nullptr && found->widget != nullptr ? found->widget->width() : 0;
}

int ReadHeight(ControlName control) {
  const Control* found = Find(control);
  return found != nullptr && found->widget != nullptr ? found->widget->height() : 0;
}

Raster* PanelRaster(ControlName panel) {
  auto* drawPanel = Find<DrawPanel>(panel, ControlKind::DrawPanel);
  return drawPanel == nullptr ? nullptr : &drawPanel->raster;
}

QWidget* ControlWidget(ControlName control) {
  const Control* found = Find(control);
  return found == nullptr ? nullptr : found->widget;
}

QWidget* MainWindowWidget() { return Loaded().widget.get(); }

}  // namespace platform
