/*
 * Searches a folder in two phases. FindFileFirst lists every match at once into a State owned by
 * the FileSearch, FindFileNext hands out one name per call, and CloseSearch drops the State.
 * Without FindFileFirst first, FindFileNext returns the empty text.
 */
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/folder.h"
#include "files/listing.h"
#include "platform/file_search.h"

namespace platform {

// The names are fixed when the search starts; next indexes the name that the following call
// returns.
struct FileSearch::State {
  std::vector<std::string> names;
  std::size_t next = 0;
};

FileSearch::FileSearch() = default;
FileSearch::~FileSearch() = default;

namespace {

// Every entry of `folder` whose name matches `pattern`, as the files library lists a folder; none
// when the folder cannot be opened or read.
std::vector<std::string> ListMatches(const std::string& folder, const std::string& pattern) {
  const common::Result<std::shared_ptr<const files::Folder>> opened = files::Folder::Open(folder);
  if (!opened) return {};
  common::Result<std::vector<std::string>> names = files::ListMatching(**opened, pattern);
  return names ? std::move(*names) : std::vector<std::string>{};
}

}  // namespace

std::string FindFileFirst(std::string_view searchText, FileSearch& search) {
  CloseSearch(search);
  const std::size_t cut = searchText.rfind(files::kPathSeparator);
  const std::string folder =
      cut == std::string_view::npos ? std::string(".") : std::string(searchText.substr(0, cut + 1));
  const std::string pattern(cut == std::string_view::npos ? searchText : searchText.substr(cut + 1));
  std::vector<std::string> names = ListMatches(folder, pattern);
  // No State is made here, so the handle, closed above, stays closed.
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
