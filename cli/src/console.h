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
// Standard output and error as the command line writes them: lines end in "\n" alone, the same
// bytes as on Linux, and a program of the window system, which has no console of its own, writes
// to the console of the one that started it, if any, where they lead nowhere.
void PrepareStandardStreams();
#endif

}  // namespace cli
