/*
 * Gives the command line its terminal test, terminal width and raw writes to standard error, in
 * one version for Windows consoles and one for POSIX descriptors. On Windows, RunCommandLine calls
 * PrepareStandardStreams first: it makes both streams binary and, for a stream that leads nowhere,
 * attaches to the parent's console and points that stream and its handle there. Both
 * WriteStandardError versions write around stdio and stop silently when a write fails.
 */
#include "console.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "common/wide_text.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace cli {

#ifdef _WIN32

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

}  // namespace

bool StandardErrorIsTerminal() { return IsConsole(::GetStdHandle(STD_ERROR_HANDLE)); }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    // The visible window's width, not the buffer's: Left 0 and Right 119 give 120 columns.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

void WriteStandardError(std::string_view text) {
  (void)std::fflush(stderr);  // what the C library holds goes first
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;  // nowhere to report it
  if (IsConsole(handle)) {
    // WriteConsoleW takes wide characters, so the text is widened first.
    const std::wstring wide = common::Widen(text);
    DWORD written = 0;
    (void)::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    // Pieces of at most 1 << 20 bytes keep the count within a DWORD, and a short write moves on by
    // what was written.
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    if (!::WriteFile(handle, text.data(), piece, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

void PrepareStandardStreams() {
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
  (void)::_setmode(::_fileno(stderr), _O_BINARY);
  const bool output = ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN;
  const bool error = ::GetFileType(::GetStdHandle(STD_ERROR_HANDLE)) != FILE_TYPE_UNKNOWN;
  // Nothing to do when both streams lead somewhere, or when there is no parent console to attach
  // to.
  if ((output && error) || !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // Only what leads nowhere is sent to the console: a redirection stays.
  if (!output) (void)std::freopen("CONOUT$", "w", stdout);
  if (!error) {
    (void)std::freopen("CONOUT$", "w", stderr);
    ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stderr))));
  }
  if (!output) {
    ::SetStdHandle(STD_OUTPUT_HANDLE,
                   reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stdout))));
  }
}

#else

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void WriteStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    // A write cut short by a signal, such as the one AskToStop handles, is tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to report it
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

#endif

}  // namespace cli
