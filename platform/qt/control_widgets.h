#pragma once

#include <QAccessibleInterface>
#include <QColor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <optional>

#include "imaging/raster.h"
#include "platform/controls.h"
#include "xp_style.h"

// Private to the platform: the widgets that stand for the control kinds of a window.
namespace platform::widgets {

inline QColor ToColour(Rgb colour) { return QColor(colour.red, colour.green, colour.blue); }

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
std::optional<QString> DroppedLocalPath(const QMimeData* data);

class EditBox : public QLineEdit {
 public:
  EditBox(TypedInput typedInput, QWidget* parent) : QLineEdit(parent), typedInput_(typedInput) {
    connect(this, &QLineEdit::editingFinished, this, [this] { Finish(); });
  }

  void TakeDroppedPaths() { droppedPaths_ = true; }

  // The text as the user last finished it: with Enter, by leaving the box, or as the program or
  // a drop put it there. What is typed after it counts only once it is finished in turn.
  const QString& FinishedText() const { return finishedText_; }
  void Finish() { finishedText_ = text(); }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (droppedPaths_) {
      OfferPath(event);
    } else {
      QLineEdit::dragEnterEvent(event);
    }
  }

  // The whole text is replaced, so no insertion point follows the mouse.
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (droppedPaths_) {
      OfferPath(event);
    } else {
      QLineEdit::dragMoveEvent(event);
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
    Finish();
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
  // A drag is taken only when it brings one local file or folder.
  static void OfferPath(QDropEvent* event) {
    if (DroppedLocalPath(event->mimeData())) {
      event->acceptProposedAction();
    } else {
      event->ignore();
    }
  }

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
  QString finishedText_;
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

// A hidden surface that keeps everything drawn on it in an off-screen raster of its own size.
class DrawPanel : public QWidget {
 public:
  DrawPanel(int width, int height, Rgb background, QWidget* parent)
      : QWidget(parent), raster(width, height, background) {}

  imaging::Raster raster;
};

// Makes screen readers read the labels by their text and the bar as a progress bar; for
// QAccessible::installFactory.
QAccessibleInterface* ControlAccessible(const QString& className, QObject* object);

// A screen reader may have asked about a label or the bar while its QWidget part was being
// built, when it could not yet be told apart; that answer is forgotten, so the next question
// gets the right one.
void ForgetEarlyAccessible(QWidget* widget);

// Tells a screen reader the bar's new position.
void ReportBarValue(ProcessBar* bar);

}  // namespace platform::widgets
