#pragma once

#include "platform/controls.h"

class QWidget;

// Private to the platform: between the run time and the widgets that stand for the controls.
namespace platform::detail {

// Runs one event handler of the program: the run time's, which makes exhausted memory inside it
// a run-time error.
using HandlerRunner = void (*)(Handler handler);

// Builds the window and its controls from the description, hidden, each Click bound to its
// handler through `runHandler`; nullptr when it cannot.
QWidget* CreateWindowFrom(const WindowDescription& description, HandlerRunner runHandler);
// True once the main window has been closed by the user (close button, Esc).
bool MainWindowClosed();
void DestroyMainWindow();

}  // namespace platform::detail
