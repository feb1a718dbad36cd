#pragma once

#include "platform/controls.h"
#include "platform/dialogs.h"

// The real main window without a screen, as the tests, the batch driver, the benchmarks and the
// fuzzers start it.
namespace testsupport {

// Qt's offscreen platform, unless the environment names another.
void UseOffscreenPlatform();

// Loads the main window in the running application, the Start button bound to the real Start
// command, with a fresh program state; the dialogs are answered by `answers`, which must outlive
// the window.
void LoadMainWindow(const platform::DialogAnswers& answers);

// Runs the program offscreen (platform::RunProgram) with the main window's Start button bound to
// `start`: `startUp` loads the window, does its work and returns the exit status.
int RunOffscreen(int& argc, char** argv, platform::Handler start, int (*startUp)());

}  // namespace testsupport
