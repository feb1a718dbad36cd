// trevanik.com, the program for a console on Windows: the command line itself, and for the window
// the window's program beside it. It links nothing of the window system, so that a run from a
// console or a script starts at once.
#include <windows.h>

#include <string>

#include "cli/command_line.h"
#include "common/error.h"
#include "common/wide_text.h"

namespace {

// Starts trevanik.exe, of this file's folder, with the arguments this program was given (a
// picture or a folder to open, or none), and returns without waiting, as a shell does for a
// program with a window.
int StartWindowProgram() {
  std::wstring program(32768, L'\0');
  program.resize(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"trevanik.exe";
  // The command line as given, this program's own name replaced.
  std::wstring line = ::GetCommandLineW();
  std::size_t end = 0;
  if (!line.empty() && line.front() == L'"') {
    end = line.find(L'"', 1);
    end = end == std::wstring::npos ? line.size() : end + 1;
  } else {
    end = line.find_first_of(L" \t");
    if (end == std::wstring::npos) end = line.size();
  }
  line = L"\"" + program + L"\"" + line.substr(end);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    const common::Error error =
        common::Error::FromWindowsError(common::Failure::NotFound, ::GetLastError());
    const std::string message = "trevanik: cannot start the window (" + common::Narrow(program) +
                                "): " + error.Describe() + "\n";
    DWORD written = 0;
    (void)::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), message.data(),
                      static_cast<DWORD>(message.size()), &written, nullptr);
    return 2;
  }
  (void)::CloseHandle(process.hThread);
  (void)::CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** wideArgv) {
  char** argv = common::Utf8Arguments(argc, wideArgv);
  if (cli::IsCommandLine(argc, argv)) return cli::RunCommandLine(argc, argv);
  return StartWindowProgram();
}
