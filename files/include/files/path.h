#pragma once

#include <string>
#include <string_view>

// The files library's interface: paths as texts.
namespace files {

// The one separator the program puts between a folder and a name.
inline constexpr std::string_view kPathSeparator = "/";

// The two parts of a path around its last separator: FolderOf gives what comes before it ("."
// for a bare name, "/" for a name at the root), NameOf what follows it.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace files
