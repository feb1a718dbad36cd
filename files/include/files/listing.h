#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "files/folder.h"

// The files library's interface: the names a folder holds, as a search by wildcard finds them.
namespace files {

// The names in `folder` that match `pattern`, a shell wildcard, ignoring letter case: hidden
// ones too, never a folder (a link counts as what it leads to). They come sorted ignoring letter
// case, ties by bytes, so that runs repeat. Fails (CannotRead) when the folder cannot be read.
common::Result<std::vector<std::string>> ListMatching(const Folder& folder,
                                                      const std::string& pattern);

// What a folder run converts: the names matching each pattern in turn, not in subfolders.
inline constexpr std::array<std::string_view, 3> kPicturePatterns = {"*.jpg", "*.jpeg", "*.bmp"};
common::Result<std::vector<std::string>> ListPictures(const Folder& folder);

}  // namespace files
