// The folder search of the platform's part without a window: a folder run takes its pictures from
// it one name at a time, each matching name once, sorted ignoring letter case, and then the end.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_search.h"
#include "support/temp_dir.h"

namespace {

struct SearchCase {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::vector<std::string> found;  // by the pattern *.jpg
};
void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

class FileSearchTest : public testing::TestWithParam<SearchCase> {};

// The names come each once, then the empty text, and the ended search gives nothing more.
TEST_P(FileSearchTest, GivesEachMatchingNameOnceThenEnds) {
  const testsupport::TempDir dir;
  for (const std::string& name : GetParam().files) {
    const std::string path = dir / name;
    std::ofstream file(std::filesystem::path(std::u8string(path.begin(), path.end())));
    ASSERT_TRUE(file) << name;
  }
  for (const std::string& name : GetParam().folders) {
    ASSERT_TRUE(testsupport::MakeFolder(dir / name)) << name;
  }
  platform::FileSearch search;
  std::vector<std::string> found;
  std::string name = platform::FindFileFirst(dir / "*.jpg", search);
  // Bounded, so that a search that never ends still fails.
  for (std::size_t i = 0; !name.empty() && i <= GetParam().found.size(); ++i) {
    found.push_back(name);
    name = platform::FindFileNext(search);
  }
  EXPECT_EQ(found, GetParam().found);
  EXPECT_EQ(platform::FindFileNext(search), "");
  EXPECT_EQ(platform::FindFileNext(search), "");
}

const SearchCase kSearchCases[] = {
    {"SeveralSortedIgnoringCase",
     {"b.jpg", "C.JPG", "a.Jpg", "d.bmp", "jpg"},
     {"folder.jpg"},
     {"a.Jpg", "b.jpg", "C.JPG"}},
    {"One", {"only.jpg", "other.bmp"}, {}, {"only.jpg"}},
    {"None", {"other.bmp"}, {"folder.jpg"}, {}},
};
INSTANTIATE_TEST_SUITE_P(Folders, FileSearchTest, testing::ValuesIn(kSearchCases),
                         testing::PrintToStringParamName());

}  // namespace
