#pragma once

#include "platform/controls.h"

class QWidget;

// The platform's interface for tests: what they need in order to observe the window; the
// program itself never uses it.
namespace platform {

// The widget behind a control of the loaded main window, or nullptr.
QWidget* ControlWidget(ControlName control);
// The main window's widget, or nullptr when none is loaded.
QWidget* MainWindowWidget();
// How many times the registered exit routine has been called in this process.
int ExitRoutineRuns();

}  // namespace platform
