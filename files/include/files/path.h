#pragma once

#include <string>
#include <string_view>

// The files library's interface: paths as texts.
namespace files {

// The one separator the program puts between a folder and a name: "/" on Linux, "\" on Windows,
// where "/" is read as one too.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparator = "\\";
inline constexpr std::string_view kPathSeparators = "\\/";
#else
inline constexpr std::string_view kPathSeparator = "/";
inline constexpr std::string_view kPathSeparators = "/";
#endif

// Whether `c` separates a folder from a name.
constexpr bool IsPathSeparator(char c) { return kPathSeparators.find(c) != std::string_view::npos; }

// The two parts of a path around its last separator: FolderOf gives what comes before it ("."
// for a bare name, the root for a name at the root: "/" on Linux; on Windows "\", or a drive's
// root such as "D:\"), NameOf what follows it. On Windows a drive with no separator after it
// ("D:x.jpg") is the folder of the name, the current one of that drive.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace files
