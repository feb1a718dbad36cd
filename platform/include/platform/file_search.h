#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "files/path.h"

// The platform's interface: finding the files of a folder by a pattern.
namespace platform {

// A wildcard search of one folder. Only entries that are not directories are returned, hidden
// ones included; the pattern after the last separator (files::kPathSeparator) matches ignoring
// letter case. Within one search the names come sorted ignoring letter case (ties by bytes), so
// runs repeat.
class FileSearch {
 public:
  FileSearch();
  ~FileSearch();
  FileSearch(const FileSearch&) = delete;
  FileSearch& operator=(const FileSearch&) = delete;

 private:
  friend std::string FindFileFirst(std::string_view, FileSearch&);
  friend std::string FindFileNext(FileSearch&);
  friend void CloseSearch(FileSearch&);
  struct State;
  std::unique_ptr<State> state_;
};

// Closes any search open on the handle and starts one; the first matching bare name, or the
// empty text when nothing matches or the folder cannot be searched.
std::string FindFileFirst(std::string_view searchText, FileSearch& search);
// The next bare name, or the empty text at the end, where the search closes itself.
std::string FindFileNext(FileSearch& search);
void CloseSearch(FileSearch& search);

}  // namespace platform
