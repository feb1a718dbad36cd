#include "control_widgets.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QList>
#include <QUrl>

namespace platform::widgets {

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

namespace {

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

}  // namespace

// The labels and the bar have no meta-object of their own, so they are told apart by their type.
QAccessibleInterface* ControlAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("QWidget")) return nullptr;
  if (auto* label = dynamic_cast<TransLabel*>(object)) return new TransLabelAccessible(label);
  if (auto* bar = dynamic_cast<ProcessBar*>(object)) return new ProcessBarAccessible(bar);
  return nullptr;
}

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

}  // namespace platform::widgets
