// Every file of the hostile corpus through ConvertImage on the real main window: a valid file
// converts to the right pixels, anything else fails and leaves every file as it was, and each
// one stays within a time and a memory bound. The whole corpus runs in a few processes (CTest
// runs it in shards), each file a case of its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/convert_image.h"
#include "support/cpu_time.h"
#include "support/hostile_corpus.h"
#include "support/pictures.h"
#include "support/window_fixture.h"
#include "window/names.h"

#if defined(__SANITIZE_ADDRESS__)
#define TREVANIK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TREVANIK_TEST_SANITIZED 1
#endif
#endif

namespace {

using namespace testpictures;
using testsupport::PanelImage;

#ifdef TREVANIK_TEST_SANITIZED
// The sanitizers' shadow memory makes address-space figures meaningless and their checks slow
// everything down; the resident figure still holds, less the quarantine of freed blocks.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Each file converts or fails within this much processor time, which a loaded machine does not
// stretch as it stretches the clock's (three times as much in a sanitized build).
constexpr double kSecondsPerFile = 2.0;
// A conversion still running after this long is taken for a hang and ends the process.
constexpr unsigned kHangSeconds = 60;
// Held over the address space while a file converts, so that a runaway allocation fails instead
// of taking the machine; nothing the program does with one picture needs this much.
constexpr rlim_t kAddressSpaceNet = rlim_t{4} << 30;
// Freed blocks that a sanitized build keeps resident for a while.
constexpr std::size_t kSanitizerSlackMiB = 256;

// Set in the process that runs one case alone, to measure its mapped memory afresh.
constexpr char kAloneVariable[] = "TREVANIK_HOSTILE_ALONE";

const std::vector<HostileCase>& Corpus() {
  static const std::vector<HostileCase> corpus = HostileCorpus();
  return corpus;
}

// The cases in the order they run: by their memory allowance, smallest first, so that the
// mapped peak left by earlier cases seldom hides the growth of a later one (see MemoryWatch).
std::vector<std::size_t> RunOrder() {
  std::vector<std::size_t> order(Corpus().size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
    return Corpus()[a].memoryMiB < Corpus()[b].memoryMiB;
  });
  return order;
}

// A field of /proc/self/status in KiB; 0 when it cannot be read.
std::size_t StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::stoul(line.substr(length + 1));
    }
  }
  return 0;
}

// The peak of resident and mapped memory over a stretch of work, each as growth from its start.
class MemoryWatch {
 public:
  MemoryWatch() {
    // Writing 5 to clear_refs sets the resident peak (VmHWM) back to the present size.
    std::ofstream("/proc/self/clear_refs") << "5";
    resident_ = StatusKiB("VmRSS");
    mapped_ = StatusKiB("VmSize");
    mappedPeak_ = StatusKiB("VmPeak");
    if (!kSanitized && ::getrlimit(RLIMIT_AS, &old_) == 0) {
      rlimit net = old_;
      net.rlim_cur = std::min<rlim_t>(old_.rlim_max, mapped_ * rlim_t{1024} + kAddressSpaceNet);
      limited_ = ::setrlimit(RLIMIT_AS, &net) == 0;
    }
  }
  ~MemoryWatch() {
    // Raising the soft limit back to where it was cannot fail.
    if (limited_) (void)::setrlimit(RLIMIT_AS, &old_);
  }
  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;

  std::size_t ResidentGrowthMiB() const {
    const std::size_t peak = StatusKiB("VmHWM");
    return peak > resident_ ? (peak - resident_) / 1024 : 0;
  }
  // VmPeak cannot be reset: a peak below the one before this watch began shows as no growth.
  std::size_t MappedGrowthMiB() const {
    const std::size_t peak = StatusKiB("VmPeak");
    return peak > mappedPeak_ ? (peak - mapped_) / 1024 : 0;
  }
  // Whether growth beyond `allowedMiB` could hide below the peak of earlier work, so that only
  // a process of its own measures it.
  bool MappedPeakHides(std::size_t allowedMiB) const {
    return mappedPeak_ > mapped_ + allowedMiB * 1024;
  }

 private:
  std::size_t resident_ = 0;
  std::size_t mapped_ = 0;
  std::size_t mappedPeak_ = 0;
  rlimit old_{};
  bool limited_ = false;
};

// Ends the process with the case's name when a conversion hangs.
class Watchdog {
 public:
  explicit Watchdog(const std::string& name) {
    const std::string text = "hang: " + name + " ran past the watchdog\n";
    const std::size_t length = std::min(text.size(), sizeof message_ - 1);
    std::memcpy(message_, text.data(), length);
    messageLength_ = length;
    std::signal(SIGALRM, Bark);
    ::alarm(kHangSeconds);
  }
  ~Watchdog() { ::alarm(0); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  static void Bark(int) {
    // Only async-signal-safe calls here; the message is all that can be done, and the exit
    // status tells of the hang should it not get out.
    if (::write(STDERR_FILENO, message_, messageLength_) < 0) ::_exit(4);
    ::_exit(3);
  }
  static inline char message_[256];
  static inline std::size_t messageLength_ = 0;
};

class HostileFile : public testsupport::MainWindowTest,
                    public testing::WithParamInterface<std::size_t> {};

// Runs the current case again in a process of its own and returns how that ended; the process
// gets no GoogleTest sharding settings, which could leave the case out.
std::string RunAlone() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> variables = {std::string(kAloneVariable) + "=1"};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "GTEST_", 6) != 0) variables.emplace_back(*variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string quiet = "--gtest_brief=1";
  char* argv[] = {self.data(), const_cast<char*>(filter.c_str()), quiet.data(), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return "could not run it alone";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return "alone it ended with status " + std::to_string(status);
}

TEST_P(HostileFile, ConvertsOrFailsCleanlyWithinBounds) {
  const HostileCase& c = Corpus()[GetParam()];
  testsupport::TempDir dir;
  const std::string source = dir / "source";
  const std::string target = dir / "target.jpg";
  const Bytes old = {'o', 'l', 'd'};
  WriteFile(source, c.file);
  WriteFile(target, old);
  const auto before = FolderNames(dir.Path());

  bool converted = false;
  double seconds = 0;
  std::size_t residentMiB = 0;
  std::size_t mappedMiB = 0;
  bool mappedHidden = false;
  {
    const Watchdog watchdog(c.name);
    const MemoryWatch memory;
    const double startMs = CpuMs();
    converted = engine::ConvertImage(source, c.width, c.height, target);
    seconds = (CpuMs() - startMs) / 1e3;
    residentMiB = memory.ResidentGrowthMiB();
    mappedMiB = memory.MappedGrowthMiB();
    mappedHidden = memory.MappedPeakHides(c.memoryMiB) && std::getenv(kAloneVariable) == nullptr;
  }

  EXPECT_LE(seconds, kSecondsPerFile * (kSanitized ? 3 : 1));
  EXPECT_LE(residentMiB, c.memoryMiB + (kSanitized ? kSanitizerSlackMiB : 0)) << "resident MiB";
  if (!kSanitized) {
    EXPECT_LE(mappedMiB, c.memoryMiB) << "mapped MiB";
    if (mappedHidden) {
      EXPECT_EQ(RunAlone(), "") << "the mapped bound, measured alone";
    }
  }
  EXPECT_EQ(FolderNames(dir.Path()), before) << "no file is made or left behind";

  switch (c.outcome) {
    case Outcome::Converts: ASSERT_TRUE(converted); break;
    case Outcome::Fails: ASSERT_FALSE(converted); break;
    case Outcome::Either: break;
  }
  if (!converted) {
    EXPECT_EQ(ReadFile(target), old) << "the old target stays as it was";
    return;
  }
  const Bytes output = ReadFile(target);
  EXPECT_EQ(JpegSize(output), (Size{c.width, c.height}));
  EXPECT_EQ(DecodeJpeg(output).width, c.width) << "the output decodes";
  if (!c.expected.rgb.empty()) {
    EXPECT_LE(MaxAbsoluteError(PanelImage(), AsDoubles(c.expected)), c.tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileFile, testing::ValuesIn(RunOrder()),
                         [](const testing::TestParamInfo<std::size_t>& testCase) {
                           return Corpus()[testCase.param].name;
                         });

// Every name is fit for a test and a file.
TEST(HostileCorpus, NamesAreFitForFiles) {
  for (const HostileCase& c : Corpus()) {
    EXPECT_TRUE(std::all_of(c.name.begin(), c.name.end(), [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
    })) << c.name;
  }
}

}  // namespace
