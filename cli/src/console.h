#pragma once

#include <string_view>

// Standard error and the terminal it may be, on every system.
namespace cli {

// Whether standard error is a terminal (on Windows, a console), where a progress line is drawn.
bool StandardErrorIsTerminal();
// The terminal's width in columns; 80 when it cannot be told.
int TerminalColumns();
// Writes the whole text to standard error in one call where it can: a line redrawn in pieces
// flickers. A Windows console is given the text as UTF-16, which it shows whatever its code page;
// a file or a pipe gets the UTF-8 bytes.
void WriteStandardError(std::string_view text);

#ifdef _WIN32
// A program of the window system has no console of its own: its command line writes to the
// console of the one that started it, if any, where standard output and error lead nowhere.
void UseParentConsole();
#endif

}  // namespace cli
