#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What the fuzz targets share: the bound on what a JPEG may claim, the loaded main window, and a
// folder to convert in.
namespace fuzz {

// A JPEG whose frame claims more pixels than this is passed over. Decoding and stretching time
// grow with the pixels claimed (up to the program's own bound of 2^28, whose decoding takes
// seconds even when the file is tiny, as arithmetic coding allows), and under the sanitizers a
// picture of two million pixels already came near the fuzzer's two seconds; the hostile-file
// tests cover large claims instead.
inline constexpr std::uint64_t kMostPixelsClaimed = std::uint64_t{1} << 20;
bool ClaimsTooManyPixels(std::span<const std::uint8_t> file);

// Creates the application and loads the real main window once, offscreen.
void LoadMainWindow();

// A private folder holding the input as "source" and an old "target.jpg", made fresh each time.
class Scratch {
 public:
  explicit Scratch(std::span<const std::uint8_t> input);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string Source() const;
  std::string Target() const;
  // Ends the process, so that the fuzzer keeps the input, unless the folder holds just the
  // source and the target, the target still holding its old bytes when `replaced` is false, and
  // a complete JPEG file (start and end markers) when it is true.
  void CheckAfter(bool replaced) const;

 private:
  std::string folder_;
};

std::vector<std::uint8_t> ReadAll(const std::string& path);

}  // namespace fuzz
