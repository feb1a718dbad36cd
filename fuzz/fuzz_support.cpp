#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "engine/start_command.h"
#include "frame/program.h"
#include "platform/dialogs.h"
#include "platform/runtime.h"
#include "window/main_window.h"

namespace fuzz {

namespace {

constexpr char kOldTarget[] = "old target";

std::string MakeFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/trevanik-fuzz-XXXXXX";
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

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

}  // namespace

bool ClaimsTooManyPixels(std::span<const std::uint8_t> file) {
  if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) return false;
  // libjpeg steps over stray bytes and fill bytes between segments, and so does this walk.
  std::size_t at = 2;
  while (at + 1 < file.size()) {
    if (file[at] != 0xFF || file[at + 1] == 0xFF) {
      ++at;
      continue;
    }
    const std::uint8_t marker = file[at + 1];
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA || at + 4 > file.size()) return false;
    const std::size_t length = static_cast<std::size_t>(file[at + 2] << 8 | file[at + 3]);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame && at + 9 <= file.size()) {
      const std::uint64_t height = static_cast<std::uint64_t>(file[at + 5] << 8 | file[at + 6]);
      const std::uint64_t width = static_cast<std::uint64_t>(file[at + 7] << 8 | file[at + 8]);
      return width * height > kMostPixelsClaimed;
    }
    at += 2 + length;
  }
  return false;
}

void LoadMainWindow() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "trevanik-fuzz";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
  static const platform::WindowDescription description =
      window::MainWindowDescription(engine::StartCommand);
  static platform::DialogAnswers answers;
  answers.messageBox = [](std::string_view) {};
  platform::SetDialogAnswers(&answers);
  platform::UseWindowDescription(description);
  frame::State() = {};
  platform::LoadFirstWindow();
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
    if (std::string(target.begin(), target.end()) != kOldTarget) Broken("a failure changed the target");
    return;
  }
  if (target.size() < 4 || target[0] != 0xFF || target[1] != 0xD8 ||
      target[target.size() - 2] != 0xFF || target[target.size() - 1] != 0xD9) {
    Broken("a success left no complete JPEG file");
  }
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzz
