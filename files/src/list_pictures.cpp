/*
 * Lists the folder once for each picture pattern, in pattern order, and joins the lists, each
 * sorted on its own; the first failing listing fails the whole.
 */
#include "files/listing.h"

namespace files {

common::Result<std::vector<std::string>> ListPictures(const Folder& folder) {
  std::vector<std::string> names;
  for (const std::string_view pattern : kPicturePatterns) {
    common::Result<std::vector<std::string>> matching = ListMatching(folder, std::string(pattern));
    if (!matching) return matching;
    names.insert(names.end(), matching->begin(), matching->end());
  }
  return names;
}

}  // namespace files
