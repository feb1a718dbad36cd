#pragma once

#include "platform/dialogs.h"

namespace platform {

// The answers installed by SetDialogAnswers, or nullptr when the real dialogs are shown.
const DialogAnswers* InstalledAnswers();

// Forgets the filter and file name of every CommonDlg; called when the window goes.
void ResetCommonDialogs();

}  // namespace platform
