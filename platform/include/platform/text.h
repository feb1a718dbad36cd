#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The platform's interface: texts, lists of texts, and texts as integers.
namespace platform {

// Texts are UTF-8 byte strings compared byte by byte; an absent text is the empty one.

// Reads a decimal integer the way the size boxes are read: full-width forms narrowed first,
// then leading blanks, one optional sign and the digits up to the first non-digit. No digit
// gives 0, and the accumulation wraps around in 32 bits.
std::int32_t TextToInteger(std::string_view text);

// Space, tab, line feed, vertical tab, form feed, carriage return: the blanks skipped before a
// number and trimmed from a dialog's filter.
bool IsBlank(char c);

// Plain signed decimal: no leading zeros, no plus sign, no grouping.
std::string IntegerToText(std::int32_t value);

// An ordered list of texts; each entry holds its own copy.
using TextList = std::vector<std::string>;
void AppendToList(TextList& list, std::string_view text);

}  // namespace platform
