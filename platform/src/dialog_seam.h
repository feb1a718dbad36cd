#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/controls.h"
#include "platform/dialogs.h"

// Private to the platform: what the file dialogs of every window system share. The filter and
// the file name each CommonDlg remembers, and the answers its dialogs give in place of a person.
namespace platform {

// One entry of a CommonDlg filter: what the type list shows, and the patterns it stands for.
struct FilterEntry {
  std::string name;
  std::vector<std::string> patterns;
};

// The filter text is "name|patterns|name|patterns||", the patterns separated by ";". The list
// ends at the first "||"; a name without patterns after it is left out, and so is an entry whose
// patterns are all blank.
std::vector<FilterEntry> ParseFilter(std::string_view filter);

// The patterns of an entry, joined by `separator`.
std::string JoinedPatterns(const FilterEntry& entry, char separator);

// The form the dialog seam speaks on every system, which is also Qt's: "name (pattern pattern)",
// entries joined by ";;".
std::string SeamNameFilter(const std::vector<FilterEntry>& entries);

// What a CommonDlg remembers for as long as its window lives.
struct CommonDlgState {
  std::vector<FilterEntry> filter;
  std::string fileName;  // the path confirmed last
};
CommonDlgState& StateOf(ControlName dialog);

// The answers installed by SetDialogAnswers, or nullptr when the real dialogs are shown.
const DialogAnswers* InstalledAnswers();

// Forgets the filter and file name of every CommonDlg; called when the window goes.
void ResetCommonDialogs();

}  // namespace platform
