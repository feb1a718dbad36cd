#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/pictures.h"

// Crafted BMP and JPEG files, valid and hostile, each with what a conversion of it must do. The
// same list feeds the hostile-file tests, the fuzzers' seed corpora and their replay.
namespace testpictures {

enum class Outcome {
  Converts,  // a valid file: converts, and the panel holds `expected` when that is given
  Fails,     // refused: the conversion fails and leaves every file as it was
  Either,    // damage that no reader can see (a flipped bit of entropy data): either one
};

// Peak memory growth allowed by default for converting one file of the corpus.
inline constexpr std::size_t kCorpusMemoryMiB = 64;

struct HostileCase {
  std::string name;  // letters, digits and '_' only: a test name and a file name
  Bytes file;
  Outcome outcome = Outcome::Fails;
  // For a file that converts at its own size: the picture it holds, and how far (in levels) the
  // panel may be from it. An empty picture is not compared.
  Image expected;
  double tolerance = 0;
  // The size to convert to: the expected picture's own size when there is one.
  int width = 24;
  int height = 16;
  std::size_t memoryMiB = kCorpusMemoryMiB;
};

// Every case, in a fixed order with unique names.
std::vector<HostileCase> HostileCorpus();

}  // namespace testpictures
