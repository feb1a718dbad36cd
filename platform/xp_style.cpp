// The flat look: Fusion with every frame of the common controls drawn as one thin line in the
// program's frame colour, and flat fills taken from each widget's own palette.

#include "platform/xp_style.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace platform {

namespace {

// The one colour of every frame this style draws; only the focus lines and the focus rectangle
// pass a colour of their own.
const QColor kFrameColour(123, 158, 189);

// A one-pixel line just inside `rect`.
void DrawFrame(QPainter* painter, const QRect& rect, const QColor& colour = kFrameColour) {
  painter->save();
  // Without antialiasing the line lands on whole pixels; save and restore leave the caller's pen,
  // brush and hints as they were.
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(colour);
  painter->setBrush(Qt::NoBrush);
  // A one-pixel pen on drawRect covers one pixel past the right and bottom edges, so the rectangle
  // is cut by one there: for QRect(0, 0, 20, 10) the line runs over x 0 to 19 and y 0 to 9, inside
  // the widget.
  painter->drawRect(rect.adjusted(0, 0, -1, -1));
  painter->restore();
}

bool Enabled(const QStyleOption* option) { return (option->state & QStyle::State_Enabled) != 0; }

// A face that is a little darker while pressed and a little lighter under the mouse.
QColor FaceColour(const QStyleOption* option, QColor face, bool pressed) {
  // Pressed wins over the mouse, even on a disabled control; darker(112) divides the colour's
  // value by 1.12 and lighter(106) multiplies it by 1.06, so a value of 200 becomes about 178 or
  // 212.
  if (pressed) return face.darker(112);
  if (Enabled(option) && (option->state & QStyle::State_MouseOver)) return face.lighter(106);
  return face;
}

class FlatStyle final : public QProxyStyle {
 public:
  // Fusion draws every element, control and metric that this class does not take over below.
  FlatStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("trevanik-flat"));
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    switch (element) {
      case PE_PanelButtonCommand: {
        // Sunken is a button held down, On a checked toggle button; both get the darker face.
        const bool pressed = (option->state & (State_Sunken | State_On)) != 0;
        painter->fillRect(option->rect,
                          FaceColour(option, option->palette.button().color(), pressed));
        DrawFrame(painter, option->rect);
        // The button with the keyboard focus gets a second, paler line inside the first.
        if (option->state & State_HasFocus) {
          // Inset one pixel on each side, so the paler line lies just inside the outer frame.
          DrawFrame(painter, option->rect.adjusted(1, 1, -1, -1), kFrameColour.lighter(130));
        }
        return;
      }
      case PE_PanelLineEdit:
        // With an option that is not a frame option nothing is drawn; a line width of 0 gets the
        // base fill alone, and the frame goes through proxy() so that a style over this one may
        // draw it instead.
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
          DrawFrame(painter, option->rect.adjusted(1, 1, -1, -1), kFrameColour.lighter(130));
        }
        return;
      case PE_FrameFocusRect:
        // A solid line in the text's own colour, which shows on the black window as on a dialog.
        DrawFrame(painter, option->rect, option->palette.windowText().color());
        return;
      case PE_FrameGroupBox:
        // A flat group box has only its top line; any other gets the full frame.
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            frame != nullptr && (frame->features & QStyleOptionFrame::Flat)) {
          painter->save();
          painter->setPen(kFrameColour);
          painter->drawLine(option->rect.topLeft(), option->rect.topRight());
          painter->restore();
        } else {
          DrawFrame(painter, option->rect);
        }
        return;
      case PE_IndicatorRadioButton:
        DrawRadioIndicator(option, painter);
        return;
      case PE_IndicatorCheckBox:
        DrawCheckIndicator(option, painter);
        return;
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
      default:
        break;
    }
    // Reached by every element not handled above, and by the menu panel and frame outside a combo
    // box's popup.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    switch (control) {
      case CC_GroupBox:
        // When a cast fails the control falls through to Fusion's drawing.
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
      default:
        break;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
  }

 private:
  static bool InComboPopup(const QWidget* widget) {
    return widget != nullptr && widget->inherits("QComboBoxPrivateContainer");
  }

  static void DrawRadioIndicator(const QStyleOption* option, QPainter* painter) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Shrunk half a pixel on every side so that the antialiased one-pixel pen stays inside the
    // rectangle.
    const QRectF circle = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool pressed = (option->state & State_Sunken) != 0;
    painter->setPen(kFrameColour);
    painter->setBrush(FaceColour(option, option->palette.base().color(), pressed));
    painter->drawEllipse(circle);
    if (option->state & State_On) {
      // For a 13-pixel circle the inset is 3.64 on each side, which leaves a dot about 5.7 pixels
      // across.
      const qreal inset = circle.width() * 0.28;
      painter->setPen(Qt::NoPen);
      painter->setBrush(option->palette.text());
      painter->drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
    }
    painter->restore();
  }

  static void DrawCheckIndicator(const QStyleOption* option, QPainter* painter) {
    const bool pressed = (option->state & State_Sunken) != 0;
    // The indicator is framed like an edit box; the tick, or the solid square of a partly checked
    // box, sits three pixels in.
    painter->fillRect(option->rect, FaceColour(option, option->palette.base().color(), pressed));
    DrawFrame(painter, option->rect);
    const QRectF inner = QRectF(option->rect).adjusted(3, 3, -3, -3);
    painter->save();
    if (option->state & State_NoChange) {
      painter->fillRect(inner, option->palette.text());
    } else if (option->state & State_On) {
      painter->setRenderHint(QPainter::Antialiasing, true);
      painter->setPen(QPen(option->palette.text(), 2.0));
      // The tick runs from the middle of the left edge down to the bottom at 40% of the width,
      // then up to the top right corner.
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
    // The copy loses its frame once that is drawn here, so that Fusion draws only the title and
    // check box.
    QStyleOptionGroupBox rest = box;
    if (box.subControls & SC_GroupBoxFrame) {
      QStyleOptionFrame frame;
      // Copies the common part of the option (state, palette, direction and so on), which a frame
      // option shares with a group box option.
      frame.QStyleOption::operator=(box);
      frame.features = box.features;
      frame.lineWidth = box.lineWidth;
      frame.midLineWidth = box.midLineWidth;
      frame.rect = proxy()->subControlRect(CC_GroupBox, &box, SC_GroupBoxFrame, widget);
      QRegion outside(box.rect);
      for (const SubControl title : {SC_GroupBoxLabel, SC_GroupBoxCheckBox}) {
        if (box.subControls & title) {
          const QRect titleRect = proxy()->subControlRect(CC_GroupBox, &box, title, widget);
          // The title's rectangle, two pixels wider on each side, is cut from the clip, leaving a
          // gap in the line where the title sits.
          outside -= titleRect.adjusted(-2, 0, 2, 0);
        }
      }
      painter->save();
      // Intersecting keeps any clip the painter already had.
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
    // An editable combo box has the face of an edit box and never looks pressed; only a closed-up
    // button face darkens while the list is open.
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
      // The arrow is moved three pixels right of the dividing line and two in from the right edge.
      arrow.rect.adjust(3, 0, -2, 0);
      proxy()->drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
    }
    // The outer frame goes on last, so that no fill covers it.
    if (combo.frame) DrawFrame(painter, combo.rect);
  }

  void DrawSpinBox(const QStyleOptionSpinBox& spin, QPainter* painter,
                   const QWidget* widget) const {
    // The base fills the whole box first; each button then paints its own face over it.
    painter->fillRect(spin.rect, spin.palette.base());
    const bool plusMinus = spin.buttonSymbols == QAbstractSpinBox::PlusMinus;
    struct Step {
      SubControl part;
      QAbstractSpinBox::StepEnabledFlag enabled;
      PrimitiveElement sign;
    };
    const Step steps[] = {
        {SC_SpinBoxUp, QAbstractSpinBox::StepUpEnabled, plusMinus ? PE_IndicatorSpinPlus
                                                                  : PE_IndicatorSpinUp},
        {SC_SpinBoxDown, QAbstractSpinBox::StepDownEnabled, plusMinus ? PE_IndicatorSpinMinus
                                                                      : PE_IndicatorSpinDown},
    };
    if (spin.buttonSymbols != QAbstractSpinBox::NoButtons) {
      for (const Step& step : steps) {
        if (!(spin.subControls & step.part)) continue;
        QStyleOption button = spin;
        button.rect = proxy()->subControlRect(CC_SpinBox, &spin, step.part, widget);
        const bool pressed =
            (spin.activeSubControls & step.part) && (spin.state & State_Sunken);
        painter->fillRect(button.rect, FaceColour(&spin, spin.palette.button().color(), pressed));
        // Grown by one pixel, so the button's right and bottom lines fall just past its own
        // rectangle.
        DrawFrame(painter, button.rect.adjusted(0, 0, 1, 1));
        // A step the spin box cannot take draws its sign as disabled, without touching the spin
        // box's own state.
        if (!(spin.stepEnabled & step.enabled)) button.state &= ~State_Enabled;
        proxy()->drawPrimitive(step.sign, &button, painter, widget);
      }
    }
    if (spin.frame) DrawFrame(painter, spin.rect);
  }
};

}  // namespace

// The application owns the style it is given and deletes the one it replaces.
void InstallFlatLook() {
  // Setting the same look again would only re-polish every widget.
  if (dynamic_cast<FlatStyle*>(QApplication::style()) != nullptr) return;
  // The application takes the style over; widgets keep the colours they set for themselves.
  QApplication::setStyle(new FlatStyle);
}

QIcon ApplicationIcon() {
  QIcon icon;
  // Each size is added only when the resource holds it, so the icon may have one size, both or
  // none.
  for (const char* size : {"16x16", "48x48"}) {
    const QString path = QStringLiteral(":/trevanik/%1/apps/trevanik.png").arg(QLatin1String(size));
    if (QFile::exists(path)) icon.addFile(path);
  }
  // Without the built-in copy, the one installed with the program's launcher entry.
  if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("trevanik"));
  // Still null when the theme has no icon of that name either.
  return icon;
}

}  // namespace platform
