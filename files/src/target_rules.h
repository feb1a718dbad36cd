#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "files/folder.h"
#include "files/replace.h"

// Private to the files library: the parts of finding a target that each system does its own way
// (replace.cpp of Linux, win32/replace.cpp of Windows), under the rules they share
// (resolve_target.cpp).
namespace files {

// Where the chain of links at `name` in `folder` ends, every folder on the way entered through no
// link; only the name given may be missing, when no link led there.
common::Result<Target> FollowLinks(std::shared_ptr<const Folder> folder, std::string name);

// Whether this process may write the file at the target, which holds one; CannotWrite with the
// system's reason when not.
common::Result<void> MayWriteOld(const Target& target);

}  // namespace files
