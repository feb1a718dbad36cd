#pragma once

#include <string>

#include "platform/controls.h"
#include "platform/text.h"

namespace frame {

// The program state shared by the window's handlers. An empty chosenFolder is an absent one.
struct ProgramState {
  std::string chosenFolder;
  platform::TextList sourcePaths;
  platform::TextList sourceNames;
};
ProgramState& State();

// Called once by the platform when the process starts; returns after the message loop ends.
int StartUp();

// What the program was started with, put into the main window by `fill` once the window is
// loaded and before any event is handled; nothing when never called. Set before StartUp runs.
void OpenWindowWith(platform::Handler fill);

// The main window's "created" handler: switches on the flat look.
void WindowCreated();

// Called once by the platform after a normal end: releases the program state.
void ExitRoutine();

}  // namespace frame
