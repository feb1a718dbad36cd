#pragma once

#include <windows.h>

#include <string>

#include "common/wide_text.h"

// Private to the platform: the texts the system keeps in its windows. The program's texts are
// UTF-8 inside and UTF-16 at every call of the system (common::Widen, common::Narrow).
namespace platform {

// A window's text as the system holds it.
inline std::wstring WindowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

}  // namespace platform
