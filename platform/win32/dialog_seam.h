#pragma once

#include "platform/dialogs.h"

// Private to the platform: the answers its dialogs give in place of a person.
namespace platform {

// The answers installed by SetDialogAnswers, or nullptr when the real dialogs are shown.
const DialogAnswers* InstalledAnswers();

// Forgets the filter and file name of every CommonDlg; called when the window goes.
void ResetCommonDialogs();

}  // namespace platform
