#include "engine/scan_source_folder.h"

#include <string_view>

#include "files/listing.h"
#include "frame/program.h"
#include "platform/file_search.h"
#include "platform/text.h"

namespace engine {

void ScanSourceFolder(const std::string& folder) {
  frame::ProgramState& state = frame::State();
  state.sourcePaths.clear();
  state.sourceNames.clear();

  // Each pattern is joined to the folder text unchanged, so a folder that already ends in a
  // separator gives two in a row.
  platform::FileSearch search;
  for (const std::string_view pattern : files::kPicturePatterns) {
    const std::string searchText =
        folder + std::string(files::kPathSeparator) + std::string(pattern);
    for (std::string name = platform::FindFileFirst(searchText, search); !name.empty();
         name = platform::FindFileNext(search)) {
      platform::AppendToList(state.sourcePaths, folder + std::string(files::kPathSeparator) + name);
      platform::AppendToList(state.sourceNames, name);
    }
  }
  platform::CloseSearch(search);
}

}  // namespace engine
