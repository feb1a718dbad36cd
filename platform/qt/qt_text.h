#pragma once

#include <QString>

#include <string>
#include <string_view>

// Private to the platform: the program's texts (UTF-8) to Qt's and back.
namespace platform {

inline QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToText(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace platform
