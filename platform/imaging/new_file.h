#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/imaging/files.h"

// Private to the imaging library's file writing: the program's own new files.
namespace platform {

// The folder part of a path: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path);

// A path that opens the file of an open descriptor anew, and whether such paths work here
// (/proc is mounted).
std::string DescriptorPath(int descriptor);
bool DescriptorPathsUsable();

// A new file of the program's own, open for writing as `descriptor`, and a duplicate of that
// descriptor, `lock`, which holds the file's lock until the file is renamed or removed, however
// `descriptor` is closed: the lock tells RemoveLeftoversBeside that the file is in use. The file
// has no name in its folder while `name` is empty.
struct NewFile {
  int descriptor = -1;
  int lock = -1;
  std::string folder;  // ends in a separator
  std::string name;    // the hidden name, folder included
};

// Creates the file in `folder` with `mode` (the umask applies, as to any new file): unnamed where
// the file system allows (O_TMPFILE), else under a hidden unique name. Absent when it cannot be
// created or locked.
std::optional<NewFile> CreateNewFile(const std::string& folder, mode_t mode);

// A path that reaches the file: its name, or through /proc when it has none.
std::string PathOf(const NewFile& file);

// Gives an unnamed file a hidden unique name, ready to be renamed into place; a named file keeps
// its own. False when that fails.
bool GiveHiddenName(NewFile& file);

// Closes whatever is still open and removes the hidden name, if any.
void Discard(NewFile& file);

// Writes the whole block; false when a write fails.
bool WriteAll(int descriptor, const ByteBlock& block);

}  // namespace platform
