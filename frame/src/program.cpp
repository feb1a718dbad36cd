/*
 * Starts the program: the run time is set up, the source lists are emptied and ExitRoutine is
 * registered; then the first window loads, the OpenWindowWith handler fills it, and the message
 * loop runs.
 */
#include "frame/program.h"

#include "platform/runtime.h"

namespace frame {

namespace {

// Stays null unless OpenWindowWith runs before StartUp, and StartUp calls it only when it is set.
platform::Handler gFillWindow = nullptr;

}  // namespace

ProgramState& State() {
  static ProgramState state;
  return state;
}

int StartUp() {
  platform::InitialiseRunTime();
  ProgramState& state = State();
  state.sourcePaths = {};
  state.sourceNames = {};
  platform::RegisterExitRoutine(ExitRoutine);
  platform::LoadFirstWindow();
  if (gFillWindow != nullptr) gFillWindow();
  platform::RunMessageLoop();
  return 0;
}

void OpenWindowWith(platform::Handler fill) { gFillWindow = fill; }

void WindowCreated() { (void)platform::SwitchOnXpLook(1); }  // the look is all or nothing

void ExitRoutine() {
  ProgramState& state = State();
  state.chosenFolder.clear();
  state.sourcePaths.clear();
  state.sourceNames.clear();
}

}  // namespace frame
