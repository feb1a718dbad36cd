#pragma once

#include <optional>

#include "files/folder.h"
#include "imaging/picture_file.h"

// Private to the imaging library: whether a file read ahead is still the one that was read.
namespace imaging {

// The file at `place` when it is still the one read as `read`: same device, inode, size,
// modification and change times, so that a picture read ahead is used only for the very file the
// conversion would read now. Absent when anything differs or it cannot be looked at.
std::optional<files::FileId> StillTheFileRead(const files::PathAt& place, const FileIdentity& read);

}  // namespace imaging
