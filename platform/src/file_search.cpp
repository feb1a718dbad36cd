#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/folder.h"
#include "files/listing.h"
#include "files/path.h"
#include "files/run_files.h"
#include "imaging/run_scope.h"
#include "platform/file_search.h"

namespace platform {

struct FileSearch::State {
  std::vector<std::string> names;
  std::size_t next = 0;
};

FileSearch::FileSearch() = default;
FileSearch::~FileSearch() = default;

namespace {

// Every entry whose name matches the pattern after the search text's last separator, in the
// folder before it, as the files library lists a folder; none when the folder cannot be opened
// or read. Within a run, a search of its source folder lists the folder the run holds, which its
// pictures are then read from, whatever was put at the folder's name since the run took hold.
std::vector<std::string> ListMatches(const std::string& searchText) {
  imaging::RunScope* run = imaging::RunScope::Current();
  const common::Result<files::PathAt> place =
      files::SourcePlace(searchText, run != nullptr ? &run->Files() : nullptr);
  if (!place) return {};
  common::Result<std::shared_ptr<const files::Folder>> folder =
      place->folder ? common::Result<std::shared_ptr<const files::Folder>>(place->folder)
                    : files::Folder::Open(files::FolderOf(searchText));
  if (!folder) return {};
  common::Result<std::vector<std::string>> names =
      files::ListMatching(**folder, files::NameOf(searchText));
  return names ? std::move(*names) : std::vector<std::string>{};
}

}  // namespace

std::string FindFileFirst(std::string_view searchText, FileSearch& search) {
  CloseSearch(search);
  std::vector<std::string> names = ListMatches(std::string(searchText));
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
