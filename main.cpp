#include <csignal>

#ifdef _WIN32
#include "common/wide_text.h"
#endif

#include "cli/command_line.h"
#include "engine/start_command.h"
#include "frame/program.h"
#include "platform/runtime.h"
#include "window/main_window.h"
#include "window/opening.h"

namespace {

int Run(int argc, char** argv) {
  // Options ask for the command line, which runs without the window and needs no display.
  if (cli::IsCommandLine(argc, argv)) return cli::RunCommandLine(argc, argv);
  // The Start button's Click is bound here, where both the window and the engine are known.
  static const platform::WindowDescription mainWindow =
      window::MainWindowDescription(engine::StartCommand);
  window::OpenWith(argc, argv);  // a picture or a folder given, as "Open with" gives it
  return platform::RunProgram(argc, argv, mainWindow, frame::StartUp);
}

}  // namespace

#ifdef _WIN32
// The arguments come as the system holds them, in UTF-16, whatever the code page: as UTF-8 they
// are what the rest of the program takes on every system.
int wmain(int argc, wchar_t** wideArgv) { return Run(argc, common::Utf8Arguments(argc, wideArgv)); }
#else
int main(int argc, char** argv) {
  // A picture over the file size limit (ulimit -f) fails with its reason, "File too large", as
  // any write that cannot be made; the pictures after it, which may fit, are still converted.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  return Run(argc, argv);
}
#endif
