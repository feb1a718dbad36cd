#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

// The common library's interface on Windows: the program's texts are UTF-8 inside, and UTF-16 at
// every call of the system's.
namespace common {

// UTF-8 to UTF-16. A byte that begins no character, or a sequence cut short, becomes U+FFFD.
std::wstring Widen(std::string_view text);
// UTF-16 to UTF-8. A lone surrogate, which a file name on Windows may hold, becomes U+FFFD: such a
// name cannot be given back to the system as it was.
std::string Narrow(std::wstring_view text);

// The arguments wmain is given, as UTF-8 in the form main's argv has, kept until the process
// ends: the rest of the program takes them as on every system.
char** Utf8Arguments(int argc, wchar_t** wideArgv);

}  // namespace common

#endif
