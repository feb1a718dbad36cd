#include "files/listing.h"

#include <algorithm>
#include <string_view>

#include "name_order.h"
#include "native.h"

namespace files {

using common::Failure;
using common::Result;

namespace {

// Whether `name` matches the wildcard `pattern` ("*" any run of characters, "?" any one),
// ignoring the case of ASCII letters. The system's own search is not used: it also matches the
// short names it makes up for long ones, so that "*.jpg" finds "photo.jpeg" by "PHOTO~1.JPG".
bool Matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    // "?" takes one character, all the bytes of a UTF-8 sequence.
    const auto length = [&](std::size_t at) {
      std::size_t end = at + 1;
      while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
      return end - at;
    };
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += length(n);
    } else if (p < pattern.size() && Folded(pattern[p]) == Folded(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      resume += length(resume);
      n = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

Result<std::vector<std::string>> ListMatching(const Folder& folder, const std::string& pattern) {
  std::vector<std::string> names;
  const std::expected<void, unsigned long> listed =
      win32::ForEachEntry(folder, [&](const win32::Entry& entry) {
        // A link to a folder (a junction, say) is marked a folder itself.
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
        if (Matches(pattern, entry.name)) names.push_back(entry.name);
      });
  if (!listed) return common::FailWindows(Failure::CannotRead, listed.error());
  std::sort(names.begin(), names.end(), NameOrder);
  return names;
}

}  // namespace files
