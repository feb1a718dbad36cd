#include <csignal>

#include "cli/command_line.h"
#include "engine/start_command.h"
#include "frame/program.h"
#include "platform/runtime.h"
#include "window/main_window.h"
#include "window/opening.h"

int main(int argc, char** argv) {
  // A picture over the file size limit (ulimit -f) fails with its reason, "File too large", as
  // any write that cannot be made; the pictures after it, which may fit, are still converted.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // Options ask for the command line, which runs without the window and needs no display.
  if (cli::IsCommandLine(argc, argv)) return cli::RunCommandLine(argc, argv);
  // The Start button's Click is bound here, where both the window and the engine are known.
  static const platform::WindowDescription mainWindow =
      window::MainWindowDescription(engine::StartCommand);
  window::OpenWith(argc, argv);  // a picture or a folder given, as "Open with" gives it
  return platform::RunProgram(argc, argv, mainWindow, frame::StartUp);
}
