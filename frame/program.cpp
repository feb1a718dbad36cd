/*
 * Sets up the run time, empties the source lists and registers ExitRoutine before the first window
 * loads; StartUp returns 0 after the message loop ends.
 */
#include "frame/program.h"

#include "platform/runtime.h"

namespace frame {

ProgramState& State() {
  // Made on first call; later calls return it.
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
  platform::RunMessageLoop();
  return 0;
}

void WindowCreated() { (void)platform::SwitchOnXpLook(1); }  // the look is all or nothing

void ExitRoutine() {
  ProgramState& state = State();
  state.chosenFolder.clear();
  state.sourcePaths.clear();
  state.sourceNames.clear();
}

}  // namespace frame
