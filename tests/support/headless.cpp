/*
 * Starts the real main window on Qt's offscreen platform, either inside an application that is
 * already running (LoadMainWindow) or by running the whole program (RunOffscreen).
 */
#include "support/headless.h"

#include <QByteArray>
#include <QtGlobal>

#include "engine/start_command.h"
#include "frame/program.h"
#include "platform/runtime.h"
#include "window/main_window.h"

namespace testsupport {

void UseOffscreenPlatform() {
  // An empty or unset variable is filled in, while a platform the environment names is left alone.
  // This must happen before Qt makes its application object.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

void LoadMainWindow(const platform::DialogAnswers& answers) {
  // Built once, on the first call, and kept for the life of the process; every later call reuses
  // it.
  static const platform::WindowDescription description =
      window::MainWindowDescription(engine::StartCommand);
  // The answers are set before the window loads, so any dialog shown while it loads is already
  // answered.
  platform::SetDialogAnswers(&answers);
  platform::UseWindowDescription(description);
  // The program state is reset to its default values so that nothing from an earlier window
  // carries over.
  frame::State() = {};
  platform::LoadFirstWindow();
}

int RunOffscreen(int& argc, char** argv, platform::Handler start, int (*startUp)()) {
  UseOffscreenPlatform();
  const platform::WindowDescription description = window::MainWindowDescription(start);
  return platform::RunProgram(argc, argv, description, startUp);
}

}  // namespace testsupport
