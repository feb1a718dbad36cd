#include "fuzz_support.h"

#include <unistd.h>

#include <QApplication>
#include <QByteArray>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include <jpeglib.h>

#include "support/jpeg_error.h"

#include "platform/dialogs.h"
#include "support/headless.h"

namespace fuzz {

namespace {

constexpr char kOldTarget[] = "old target";

std::string MakeFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/trevanik-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// One folder for the process, emptied after each input and removed at exit. Never destroyed,
// so that it outlives the exit handler that removes it.
const std::string& Folder() {
  static const std::string* const folder = [] {
    const auto* made = new std::string(MakeFolder());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return made;
  }();
  return *folder;
}

void WriteAll(const std::string& path, const void* bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

// libjpeg's reading of the headers, on its own: how many pixels the frame claims, 0 when the
// headers cannot be read. Asking libjpeg rather than walking the segments here keeps the answer
// right for whatever stray bytes and markers it steps over.
std::uint64_t ClaimedPixels(const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct cinfo;
  testsupport::JpegErrorJump error;
  cinfo.err = error.Manager();
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  (void)jpeg_read_header(&cinfo, TRUE);  // with TRUE it returns only when an image follows
  const std::uint64_t pixels = std::uint64_t{cinfo.image_width} * cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  return pixels;
}

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

}  // namespace

bool ClaimsTooManyPixels(std::span<const std::uint8_t> file) {
  return ClaimedPixels(file.data(), file.size()) > kMostPixelsClaimed;
}

void LoadMainWindow() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  testsupport::UseOffscreenPlatform();
  static int argc = 1;
  static char name[] = "trevanik-fuzz";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
  static platform::DialogAnswers answers;
  answers.messageBox = [](std::string_view) {};
  testsupport::LoadMainWindow(answers);
}

Scratch::Scratch(std::span<const std::uint8_t> input) : folder_(Folder()) {
  WriteAll(Source(), input.data(), input.size());
  WriteAll(Target(), kOldTarget, sizeof kOldTarget - 1);
}

Scratch::~Scratch() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

std::string Scratch::Source() const { return folder_ + "/source"; }
std::string Scratch::Target() const { return folder_ + "/target.jpg"; }

void Scratch::CheckAfter(bool replaced) const {
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    (void)entry;
    ++entries;
  }
  if (entries != 2) Broken("a file was made or left behind beside the target");
  const std::vector<std::uint8_t> target = ReadAll(Target());
  if (!replaced) {
    if (std::string(target.begin(), target.end()) != kOldTarget)
      Broken("a failure changed the target");
    return;
  }
  if (target.size() < 4 || target[0] != 0xFF || target[1] != 0xD8 ||
      target[target.size() - 2] != 0xFF || target[target.size() - 1] != 0xD9) {
    Broken("a success left no complete JPEG file");
  }
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

}  // namespace fuzz
