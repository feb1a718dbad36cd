// The flat look: Fusion with every frame of the common controls drawn as one thin line in the
// program's frame colour, and flat fills taken from each widget's own palette.

#include "xp_style.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

const QColor kFrameColour(123, 158, 189);

// Where a frame falls on the device: the whole device pixels inside the logical rectangle, and
// the width of one line in them (one logical pixel, rounded down, at least one device pixel).
struct DeviceFrame {
  QRect outer;
  int line = 1;
};

// Frames are filled in whole device pixels rather than stroked with a pen: at a scale of 1.5 or
// 2 a one-pixel pen lands on one side of its logical line, which made the top and left lines
// thinner than the bottom and right ones and left a strip of fill outside the frame.
template <typename Draw>
void InDevicePixels(QPainter* painter, const QRect& rect, Draw draw) {
  const QTransform toDevice = painter->deviceTransform();
  if (toDevice.type() > QTransform::TxScale || !toDevice.isInvertible()) {
    // Rotated or sheared: no device grid to keep to.
    draw(DeviceFrame{rect, 1});
    return;
  }
  constexpr qreal kSlack = 1e-3;
  const QRectF mapped = toDevice.mapRect(QRectF(rect));
  const QPoint topLeft(static_cast<int>(std::ceil(mapped.left() - kSlack)),
                       static_cast<int>(std::ceil(mapped.top() - kSlack)));
  const QPoint bottomRight(static_cast<int>(std::floor(mapped.right() + kSlack)) - 1,
                           static_cast<int>(std::floor(mapped.bottom() + kSlack)) - 1);
  const qreal scale = std::min(std::abs(toDevice.m11()), std::abs(toDevice.m22()));
  const int line = std::max(1, static_cast<int>(std::floor(scale + kSlack)));
  painter->save();
  painter->setWorldTransform(toDevice.inverted() * painter->worldTransform());
  painter->setRenderHint(QPainter::Antialiasing, false);
  draw(DeviceFrame{QRect(topLeft, bottomRight), line});
  painter->restore();
}

void FillLines(QPainter* painter, const DeviceFrame& frame, const QColor& colour, int inset,
               bool topOnly = false) {
  const QRect r = frame.outer.adjusted(inset * frame.line, inset * frame.line, -inset * frame.line,
                                       -inset * frame.line);
  const int line = frame.line;
  if (r.width() < 1 || r.height() < 1) return;
  painter->fillRect(QRect(r.left(), r.top(), r.width(), std::min(line, r.height())), colour);
  if (topOnly || r.height() <= line) return;
  painter->fillRect(QRect(r.left(), r.bottom() - line + 1, r.width(), line), colour);
  const int sideHeight = r.height() - 2 * line;
  if (sideHeight <= 0) return;
  painter->fillRect(QRect(r.left(), r.top() + line, std::min(line, r.width()), sideHeight), colour);
  if (r.width() > line) {
    painter->fillRect(QRect(r.right() - line + 1, r.top() + line, line, sideHeight), colour);
  }
}

// A one-pixel line just inside `rect`, or `inset` lines further in.
void DrawFrame(QPainter* painter, const QRect& rect, const QColor& colour = kFrameColour,
               int inset = 0) {
  InDevicePixels(painter, rect,
                 [&](const DeviceFrame& frame) { FillLines(painter, frame, colour, inset); });
}

// The top line of `rect` only.
void DrawTopLine(QPainter* painter, const QRect& rect) {
  InDevicePixels(painter, rect, [&](const DeviceFrame& frame) {
    FillLines(painter, frame, kFrameColour, 0, true);
  });
}

// The gap between a group box's frame and its title, on either side of the title.
constexpr int kTitleGap = 2;
// How far from the left edge the title sits on the top line.
constexpr int kTitleIndent = 8;

bool Enabled(const QStyleOption* option) { return (option->state & QStyle::State_Enabled) != 0; }

// A face that is a little darker while pressed and a little lighter under the mouse.
QColor FaceColour(const QStyleOption* option, QColor face, bool pressed) {
  if (pressed) return face.darker(112);
  if (Enabled(option) && (option->state & QStyle::State_MouseOver)) return face.lighter(106);
  return face;
}

class FlatStyle final : public QProxyStyle {
 public:
  FlatStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("trevanik-flat"));
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    switch (element) {
      case PE_PanelButtonCommand: {
        const bool pressed = (option->state & (State_Sunken | State_On)) != 0;
        painter->fillRect(option->rect,
                          FaceColour(option, option->palette.button().color(), pressed));
        DrawFrame(painter, option->rect);
        // The button with the keyboard focus gets a second, paler line inside the first.
        if (option->state & State_HasFocus) {
          DrawFrame(painter, option->rect, kFrameColour.lighter(130), 1);
        }
        return;
      }
      case PE_PanelLineEdit:
        if (const auto* panel = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
          painter->fillRect(panel->rect, panel->palette.base());
          if (panel->lineWidth > 0) {
            proxy()->drawPrimitive(PE_FrameLineEdit, panel, painter, widget);
          }
        }
        return;
      case PE_FrameLineEdit:
        DrawFrame(painter, option->rect);
        // An edit box with the keyboard focus: a second, paler line, as on a button.
        if (option->state & State_HasFocus) {
          DrawFrame(painter, option->rect, kFrameColour.lighter(130), 1);
        }
        return;
      case PE_FrameFocusRect:
        // A solid line in the text's own colour, which shows on the black window as on a dialog.
        DrawFrame(painter, option->rect, option->palette.windowText().color());
        return;
      case PE_FrameGroupBox:
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            frame != nullptr && (frame->features & QStyleOptionFrame::Flat)) {
          DrawTopLine(painter, option->rect);
        } else {
          DrawFrame(painter, option->rect);
        }
        return;
      case PE_IndicatorRadioButton: DrawRadioIndicator(option, painter); return;
      case PE_IndicatorCheckBox: DrawCheckIndicator(option, painter); return;
      case PE_PanelMenu:
        // The drop-down list of a combo box; menus keep Fusion's look.
        if (InComboPopup(widget)) {
          painter->fillRect(option->rect, option->palette.base());
          DrawFrame(painter, option->rect);
          return;
        }
        break;
      case PE_Frame:
        if (InComboPopup(widget)) {
          DrawFrame(painter, option->rect);
          return;
        }
        break;
      default: break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    switch (control) {
      case CC_GroupBox:
        if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
          DrawGroupBox(*box, painter, widget);
          return;
        }
        break;
      case CC_ComboBox:
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
          DrawComboBox(*combo, painter, widget);
          return;
        }
        break;
      case CC_SpinBox:
        if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option)) {
          DrawSpinBox(*spin, painter, widget);
          return;
        }
        break;
      default: break;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
  }

  // A group box's title sits on the top line of its frame, near the left, the line broken
  // around it; the frame's top line runs through the middle of the title's height.
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr || (box->subControls & SC_GroupBoxCheckBox) ||
        box->text.isEmpty()) {
      return QProxyStyle::subControlRect(control, option, part, widget);
    }
    QFont bold = widget != nullptr ? widget->font() : QFont();
    bold.setBold(true);  // room for a title drawn in bold
    const QFontMetrics metrics(bold);
    const int titleHeight = std::max(metrics.height(), box->fontMetrics.height());
    const int titleWidth = std::max(metrics.size(Qt::TextShowMnemonic, box->text).width(),
                                    box->fontMetrics.size(Qt::TextShowMnemonic, box->text).width());
    const QRect& whole = box->rect;
    const int lineTop = whole.top() + titleHeight / 2;
    const QRect frame(whole.left(), lineTop, whole.width(), whole.bottom() - lineTop + 1);
    switch (part) {
      case SC_GroupBoxLabel:
        return QRect(whole.left() + kTitleIndent + kTitleGap, whole.top(),
                     std::min(titleWidth, whole.width() - 2 * (kTitleIndent + kTitleGap)),
                     titleHeight);
      case SC_GroupBoxFrame: return frame;
      case SC_GroupBoxContents:
        return QRect(whole.left() + 1, whole.top() + titleHeight, whole.width() - 2,
                     whole.height() - titleHeight - 1);
      default: return QProxyStyle::subControlRect(control, option, part, widget);
    }
  }

 private:
  static bool InComboPopup(const QWidget* widget) {
    return widget != nullptr && widget->inherits("QComboBoxPrivateContainer");
  }

  static void DrawRadioIndicator(const QStyleOption* option, QPainter* painter) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRectF circle = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool pressed = (option->state & State_Sunken) != 0;
    painter->setPen(kFrameColour);
    painter->setBrush(FaceColour(option, option->palette.base().color(), pressed));
    painter->drawEllipse(circle);
    if (option->state & State_On) {
      const qreal inset = circle.width() * 0.28;
      painter->setPen(Qt::NoPen);
      painter->setBrush(option->palette.text());
      painter->drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
    }
    painter->restore();
  }

  static void DrawCheckIndicator(const QStyleOption* option, QPainter* painter) {
    const bool pressed = (option->state & State_Sunken) != 0;
    painter->fillRect(option->rect, FaceColour(option, option->palette.base().color(), pressed));
    DrawFrame(painter, option->rect);
    const QRectF inner = QRectF(option->rect).adjusted(3, 3, -3, -3);
    painter->save();
    if (option->state & State_NoChange) {
      painter->fillRect(inner, option->palette.text());
    } else if (option->state & State_On) {
      painter->setRenderHint(QPainter::Antialiasing, true);
      painter->setPen(QPen(option->palette.text(), 2.0));
      QPainterPath tick;
      tick.moveTo(inner.left(), inner.center().y());
      tick.lineTo(inner.left() + inner.width() * 0.4, inner.bottom());
      tick.lineTo(inner.right(), inner.top());
      painter->drawPath(tick);
    }
    painter->restore();
  }

  // The frame is drawn through PE_FrameGroupBox, broken where the title sits; the title's text
  // and check box are left to Fusion.
  void DrawGroupBox(const QStyleOptionGroupBox& box, QPainter* painter,
                    const QWidget* widget) const {
    QStyleOptionGroupBox rest = box;
    if (box.subControls & SC_GroupBoxFrame) {
      QStyleOptionFrame frame;
      frame.QStyleOption::operator=(box);
      frame.features = box.features;
      frame.lineWidth = box.lineWidth;
      frame.midLineWidth = box.midLineWidth;
      frame.rect = proxy()->subControlRect(CC_GroupBox, &box, SC_GroupBoxFrame, widget);
      QRegion outside(box.rect);
      for (const SubControl title : {SC_GroupBoxLabel, SC_GroupBoxCheckBox}) {
        if (box.subControls & title) {
          const QRect titleRect = proxy()->subControlRect(CC_GroupBox, &box, title, widget);
          outside -= titleRect.adjusted(-kTitleGap, 0, kTitleGap, 0);
        }
      }
      painter->save();
      painter->setClipRegion(outside, Qt::IntersectClip);
      proxy()->drawPrimitive(PE_FrameGroupBox, &frame, painter, widget);
      painter->restore();
      rest.subControls &= ~SC_GroupBoxFrame;
    }
    QProxyStyle::drawComplexControl(CC_GroupBox, &rest, painter, widget);
  }

  void DrawComboBox(const QStyleOptionComboBox& combo, QPainter* painter,
                    const QWidget* widget) const {
    const bool open = (combo.state & State_On) != 0;
    const QBrush face = combo.editable ? combo.palette.base() : combo.palette.button();
    painter->fillRect(combo.rect, FaceColour(&combo, face.color(), open && !combo.editable));
    if (combo.subControls & SC_ComboBoxArrow) {
      QStyleOption arrow = combo;
      arrow.rect = proxy()->subControlRect(CC_ComboBox, &combo, SC_ComboBoxArrow, widget);
      painter->fillRect(arrow.rect, FaceColour(&combo, combo.palette.button().color(), open));
      painter->save();
      painter->setPen(kFrameColour);
      painter->drawLine(arrow.rect.topLeft(), arrow.rect.bottomLeft());
      painter->restore();
      arrow.rect.adjust(3, 0, -2, 0);
      proxy()->drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
    }
    if (combo.frame) DrawFrame(painter, combo.rect);
  }

  void DrawSpinBox(const QStyleOptionSpinBox& spin, QPainter* painter,
                   const QWidget* widget) const {
    painter->fillRect(spin.rect, spin.palette.base());
    const bool plusMinus = spin.buttonSymbols == QAbstractSpinBox::PlusMinus;
    struct Step {
      SubControl part;
      QAbstractSpinBox::StepEnabledFlag enabled;
      PrimitiveElement sign;
    };
    const Step steps[] = {
        {SC_SpinBoxUp, QAbstractSpinBox::StepUpEnabled,
         plusMinus ? PE_IndicatorSpinPlus : PE_IndicatorSpinUp},
        {SC_SpinBoxDown, QAbstractSpinBox::StepDownEnabled,
         plusMinus ? PE_IndicatorSpinMinus : PE_IndicatorSpinDown},
    };
    if (spin.buttonSymbols != QAbstractSpinBox::NoButtons) {
      for (const Step& step : steps) {
        if (!(spin.subControls & step.part)) continue;
        QStyleOption button = spin;
        button.rect = proxy()->subControlRect(CC_SpinBox, &spin, step.part, widget);
        const bool pressed = (spin.activeSubControls & step.part) && (spin.state & State_Sunken);
        painter->fillRect(button.rect, FaceColour(&spin, spin.palette.button().color(), pressed));
        DrawFrame(painter, button.rect.adjusted(0, 0, 1, 1));
        if (!(spin.stepEnabled & step.enabled)) button.state &= ~State_Enabled;
        proxy()->drawPrimitive(step.sign, &button, painter, widget);
      }
    }
    if (spin.frame) DrawFrame(painter, spin.rect);
  }
};

}  // namespace

void DrawFlatFrame(QPainter* painter, const QRect& rect) { DrawFrame(painter, rect); }

void InstallFlatLook() {
  // Setting the same look again would only re-polish every widget.
  if (dynamic_cast<FlatStyle*>(QApplication::style()) != nullptr) return;
  // The application takes the style over; widgets keep the colours they set for themselves.
  QApplication::setStyle(new FlatStyle);
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (const char* size : {"16x16", "48x48"}) {
    const QString path = QStringLiteral(":/trevanik/%1/apps/trevanik.png").arg(QLatin1String(size));
    if (QFile::exists(path)) icon.addFile(path);
  }
  // Without the built-in copy, the one installed with the program's launcher entry.
  if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("trevanik"));
  return icon;
}

}  // namespace platform
