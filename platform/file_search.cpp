#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/file_search.h"

namespace platform {

struct FileSearch::State {
  std::vector<std::string> names;
  std::size_t next = 0;
};

FileSearch::FileSearch() = default;
FileSearch::~FileSearch() = default;


namespace {

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool NameOrder(const std::string& a, const std::string& b) {
  const auto folded = std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y) { return static_cast<unsigned char>(FoldCase(x)) < static_cast<unsigned char>(FoldCase(y)); });
  if (folded) return true;
  const auto foldedReverse = std::lexicographical_compare(
      b.begin(), b.end(), a.begin(), a.end(),
      [](char x, char y) { return static_cast<unsigned char>(FoldCase(x)) < static_cast<unsigned char>(FoldCase(y)); });
  if (foldedReverse) return false;
  return a < b;
}

// Every entry of `folder` whose name matches `pattern` ignoring letter case and that is not a
// directory (a symbolic link counts as what it points to).
std::vector<std::string> ListMatches(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return names;
  const int directoryFd = dirfd(directory);
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    struct stat status {};
    if (fstatat(directoryFd, name.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode)) continue;
    names.push_back(name);
  }
  (void)closedir(directory);  // a read-only handle: nothing to lose when closing fails
  std::sort(names.begin(), names.end(), NameOrder);
  return names;
}

}  // namespace

std::string FindFileFirst(std::string_view searchText, FileSearch& search) {
  CloseSearch(search);
  const std::size_t cut = searchText.rfind(files::kPathSeparator);
  const std::string folder =
      cut == std::string_view::npos ? std::string(".") : std::string(searchText.substr(0, cut + 1));
  const std::string pattern(cut == std::string_view::npos ? searchText : searchText.substr(cut + 1));
  std::vector<std::string> names = ListMatches(folder, pattern);
  if (names.empty()) return {};
  search.state_ = std::make_unique<FileSearch::State>();
  search.state_->names = std::move(names);
  search.state_->next = 1;
  return search.state_->names.front();
}

std::string FindFileNext(FileSearch& search) {
  if (!search.state_) return {};
  if (search.state_->next >= search.state_->names.size()) {
    CloseSearch(search);
    return {};
  }
  return search.state_->names[search.state_->next++];
}

void CloseSearch(FileSearch& search) { search.state_.reset(); }

}  // namespace platform
