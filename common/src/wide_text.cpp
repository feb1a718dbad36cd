/*
 * Converts between UTF-8 and UTF-16 by first asking the system for the length, then converting
 * into a string of that size.
 */
#include "common/wide_text.h"

#include <windows.h>

#include <climits>
#include <vector>

namespace common {

std::wstring Widen(std::string_view text) {
  // The system's calls take an int length, so a longer text answers empty.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  (void)::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  (void)::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr,
                              nullptr);
  return narrow;
}

char** Utf8Arguments(int argc, wchar_t** wideArgv) {
  static std::vector<std::string> arguments;
  static std::vector<char*> argv;
  for (int i = 0; i < argc; ++i) arguments.push_back(Narrow(wideArgv[i]));
  // Every string is in place before any pointer is taken: a push_back may move the strings and
  // their characters.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // Ends the array with null, as main's argv does.
  argv.push_back(nullptr);
  return argv.data();
}

}  // namespace common
