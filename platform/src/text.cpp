#include "platform/text.h"

#include <cstddef>

namespace platform {

namespace {

// Full-width forms U+FF01..U+FF5E are encoded EF BC 81..EF BC BF and EF BD 80..EF BD 9E; the
// ideographic space U+3000 is E3 80 80.
std::string NarrowFullWidth(std::string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    if (length > 1 && i + length > text.size()) break;  // a sequence cut off at the end
    if (length == 3) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      const auto third = static_cast<unsigned char>(text[i + 2]);
      const unsigned codePoint = ((lead & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
      if (codePoint >= 0xFF01 && codePoint <= 0xFF5E) {
        narrow.push_back(static_cast<char>(codePoint - 0xFF01 + 0x21));
        i += 3;
        continue;
      }
      if (codePoint == 0x3000) {
        narrow.push_back(' ');
        i += 3;
        continue;
      }
    }
    narrow.append(text.substr(i, length));
    i += length;
  }
  return narrow;
}

}  // namespace

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::int32_t TextToInteger(std::string_view text) {
  const std::string narrow = NarrowFullWidth(text);
  std::size_t i = 0;
  while (i < narrow.size() && IsBlank(narrow[i])) ++i;
  bool negative = false;
  if (i < narrow.size() && (narrow[i] == '+' || narrow[i] == '-')) {
    negative = narrow[i] == '-';
    ++i;
  }
  // Unsigned arithmetic wraps by definition; the final cast wraps into the signed range.
  std::uint32_t value = 0;
  for (; i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9'; ++i) {
    value = value * 10u + static_cast<std::uint32_t>(narrow[i] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::string IntegerToText(std::int32_t value) { return std::to_string(value); }

void AppendToList(TextList& list, std::string_view text) { list.emplace_back(text); }

}  // namespace platform
