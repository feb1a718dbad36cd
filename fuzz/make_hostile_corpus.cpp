// Writes every file of the hostile corpus into a folder, named after its case, for the fuzzers'
// seeds and their replay in the test suite.
//
//   trevanik-hostile-corpus FOLDER
#include <cstdio>
#include <filesystem>

#include "support/hostile_corpus.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }
  const auto corpus = testpictures::HostileCorpus();
  for (const testpictures::HostileCase& c : corpus) {
    const char* kind = c.file.size() >= 2 && c.file[0] == 'B' && c.file[1] == 'M'     ? ".bmp"
                       : c.file.size() >= 2 && c.file[0] == 0xFF && c.file[1] == 0xD8 ? ".jpg"
                                                                                      : ".bin";
    testpictures::WriteFile((folder / (c.name + kind)).string(), c.file);
  }
  std::printf("%zu files in %s\n", corpus.size(), argv[1]);
  return 0;
}
