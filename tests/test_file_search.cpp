// The folder search of the platform's part without a window: a folder run takes its pictures from
// it one name at a time, each matching name once, sorted ignoring letter case, and then the end.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_search.h"
#include "support/temp_dir.h"

namespace {

// While set on a thread, every block it allocates comes filled with FF bytes, and with 64 more
// of them after its end: a name read from beyond the end of a list, within its room or past it, is
// then a string of impossible length, whose copy throws, rather than whatever the memory held.
thread_local bool gFilledBlocks = false;
constexpr std::size_t kFilledAfter = 64;  // two names

class FilledBlocks {
 public:
  FilledBlocks() { gFilledBlocks = true; }
  ~FilledBlocks() { gFilledBlocks = false; }
  FilledBlocks(const FilledBlocks&) = delete;
  FilledBlocks& operator=(const FilledBlocks&) = delete;
};

}  // namespace

// Every block of the binary comes from malloc and goes back to free, filled on a thread that
// fills.
void* operator new(std::size_t size) {
  const std::size_t allocated = (size == 0 ? 1 : size) + (gFilledBlocks ? kFilledAfter : 0);
  void* block = std::malloc(allocated);
  if (block == nullptr) throw std::bad_alloc();
  if (gFilledBlocks) std::memset(block, 0xFF, allocated);
  return block;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// GCC, inlining these beside a new-expression, takes free for the wrong end of the new above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
#pragma GCC diagnostic pop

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
    std::FILE* file = std::fopen((dir / name).c_str(), "w");
    ASSERT_NE(file, nullptr) << name;
    ASSERT_EQ(std::fclose(file), 0);
  }
  for (const std::string& name : GetParam().folders) {
    ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0) << name;
  }
  const FilledBlocks filled;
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
