#pragma once

#include "platform/controls.h"

class QWidget;

// Between the run time and the widgets that stand for the controls.
namespace platform::detail {

// Builds the window and its controls from the description, hidden; nullptr when it cannot.
QWidget* CreateWindowFrom(const WindowDescription& description);
// True once the main window has been closed by the user (close button, Esc).
bool MainWindowClosed();
void DestroyMainWindow();

}  // namespace platform::detail
