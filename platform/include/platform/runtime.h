#pragma once

#include <string_view>

#include "platform/controls.h"

// The platform's interface: the run time, its message loop and message box.
namespace platform {

// Runs a program: the description of its main window, each event bound to its handler, is kept
// for InitialiseRunTime and LoadFirstWindow; `startUp` is called once; when it returns normally
// the registered exit routine runs once, the windows are destroyed, and the result is the exit
// status. argv and the description must outlive the call.
int RunProgram(int& argc, char** argv, const WindowDescription& mainWindow, int (*startUp)());

// Sets the C library's heap up for runs of many pictures, read and freed on several threads:
// what one picture frees serves the next. RunProgram does this; a run without the window calls
// it first.
void UsePictureHeap();

// Keeps the description of the main window that LoadFirstWindow creates (RunProgram does this).
void UseWindowDescription(const WindowDescription& mainWindow);

// Makes the run time usable (the application object, if none exists yet) and makes the folder
// that holds the program file the current directory.
void InitialiseRunTime();

// Remembers one routine, a later registration replacing an earlier one, to be called once after
// the message loop has ended on a normal end, never after a run-time error.
void RegisterExitRoutine(Handler routine);

// Creates the main window and every control of its description, fires its "created" handler,
// then shows it centred on the screen. A window that cannot be created is a run-time error.
void LoadFirstWindow();

// Dispatches events until no window of the program is left; at once if none exists.
void RunMessageLoop();

// Handles every waiting event. A request to quit is left waiting. True when the main window
// has been closed, now or before.
bool ProcessPendingEvents();

// Destroys the main window, if any, without running the exit routine.
void DestroyWindows();

// A box with the text, the caption "信息：", one OK button and no icon, modal for the whole
// interface; returns when the user closes it.
void ShowMessageBox(std::string_view text);

// Shows an error box and then ends the process with exit(-1), without the exit routine.
[[noreturn]] void RunTimeError(std::string_view text);

// Scheme 1 switches on the flat look with frames in RGB(123, 158, 189) for every widget of the
// application, dialogs included; the result is 1 then, 0 for any other scheme.
int SwitchOnXpLook(int scheme);

}  // namespace platform
