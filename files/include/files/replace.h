#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/byte_block.h"
#include "common/error.h"
#include "files/file_status.h"
#include "files/folder.h"

// windows.h turns the name ReplaceFile into the system's ReplaceFileW by a macro, which would
// rename this library's own; the system's is called by its own name.
#ifdef ReplaceFile
#undef ReplaceFile
#endif

// The files library's interface: replacing a file safely, only ever by a complete one.
namespace files {

class RunFiles;

// Where a file written to a path goes: the entry `name` of `folder`, held open, and what stands
// there now. A symbolic link at the path is followed to the end of its chain, each link read from
// the folder that holds it and every folder on the way entered by descriptor, never through a
// link the system would follow by itself: so the file found is the one the chain led to when it
// was read, whatever is renamed or swapped meanwhile.
struct Target {
  std::shared_ptr<const Folder> folder;
  std::string name;
  std::optional<FileStatus> old;  // the file there now; absent for a new file
};

// The target of `path`, when a file may be put there: nothing is there (and no link led there),
// or a regular file that this process may write (with its effective user and groups, access
// control lists included; for the superuser, one with a write bit set). Within a run (`run` not
// null), the folder is the one the run holds for the path (see TargetPlace), and the target is
// refused as WouldWriteOverSource when the run protects the file or its folder is the run's
// source folder. A link that leads nowhere is refused: the file it names could lie anywhere,
// outside the folder the user chose.
common::Result<Target> ResolveTarget(const std::string& path, RunFiles* run);

// Replaces the file at the target with exactly the block, or leaves everything as it was. The
// block goes to a new file in the target's folder, which takes the target's name only when
// complete, so that a process killed on the way leaves the old file. Over an old file it first
// takes on the old one's owner and group, its access control list, its extended attributes and
// its mode (set-user-ID, set-group-ID and sticky bits included); any of these it cannot be given
// (an owner or group this process may not give, say) fails the replacement, the old file
// untouched. On a file system that holds no permissions (FAT, many FUSE mounts), a mode it
// cannot set or an access control list it cannot hold is no loss when the new file already shows
// the old one's mode and the old file has no list beyond it. It is then flushed to the disk
// before the rename: after a power cut the name holds the old file or the whole new one. A new
// file is put in place without waiting for the disk, as GLib's g_file_set_contents does by
// default: a power cut may cost the new file, never one that was there. Whatever stands at the
// name is checked once more just before, and a file that took the old one's place meanwhile, or
// appeared where there was none, stays as it is. The new file is noted in `run`, when there is
// one.
common::Result<void> ReplaceFile(const Target& target, const common::ByteBlock& block,
                                 RunFiles* run);
common::Result<void> ReplaceFile(const std::string& path, const common::ByteBlock& block,
                                 RunFiles* run);

// True when both texts name one and the same existing folder, however they are spelled
// ("pics", "pics/", "./pics", a symbolic link to it).
bool SameExistingFolder(const std::string& a, const std::string& b);

}  // namespace files
