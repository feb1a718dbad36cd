#pragma once

#include <set>
#include <string>

#include "files/folder.h"

// Private to the files library: the hidden names of the program's own files, and the clean-up of
// those that killed runs left.
namespace files {

// A hidden name not in use yet, with random letters: ".trevanik-", the boot ID, this process's
// ID and start time, eight random letters and ".tmp", where the boot ID and the start time can
// be read; else one no clean-up ever takes for a leftover. Empty when the system has no random
// bytes.
std::string HiddenName();

// Removes from `folder` the files that killed or cut-off runs of the program left: regular files
// of this user under a marked name whose creating process is gone (another boot, or no process
// of that ID and start time), locked by no process, and not among `keep`. Exactly the names
// HiddenName makes are marked: no other name is taken for one of the program's files, however
// much it looks like one. Nothing else is touched.
void RemoveLeftoversIn(const Folder& folder, const std::set<FileId>& keep);

}  // namespace files
