#include "support/batch_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>

#include "support/jpeg_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/child_process.h"
#include "support/nobody.h"

namespace testsupport {

using testpictures::Bytes;
using testpictures::ReadFile;
using testpictures::WriteFile;

namespace {

// Only plain data in this frame: the jump skips no destructor.
bool DecodesCleanly(const std::uint8_t* bytes, std::size_t size, int width, int height) {
  jpeg_decompress_struct cinfo;
  testsupport::JpegErrorJump error;
  cinfo.err = error.Manager(/*warningsFail=*/true);
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
  (void)jpeg_read_header(&cinfo, TRUE);  // with TRUE it returns only when an image follows
  (void)jpeg_start_decompress(&cinfo);   // FALSE only for a suspending source
  bool whole = cinfo.output_width == static_cast<JDIMENSION>(width) &&
               cinfo.output_height == static_cast<JDIMENSION>(height);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * cinfo.output_components, 1);
  while (whole && cinfo.output_scanline < cinfo.output_height) {
    whole = jpeg_read_scanlines(&cinfo, row, 1) == 1;
  }
  if (whole) (void)jpeg_finish_decompress(&cinfo);  // FALSE only for a suspending source
  jpeg_destroy_decompress(&cinfo);
  return whole;
}

}  // namespace

std::string StatusLine(int current, int succeeded, int failed, int total) {
  return "【正在处理第" + std::to_string(current) + "个图片】【成功" + std::to_string(succeeded) +
         "个】【失败" + std::to_string(failed) + "个】【共有" + std::to_string(total) + "个图片】";
}

bool IsCompleteJpeg(const Bytes& file, int width, int height) {
  const std::size_t size = file.size();
  return size >= 4 && file[0] == 0xFF && file[1] == 0xD8 && file[size - 2] == 0xFF &&
         file[size - 1] == 0xD9 && DecodesCleanly(file.data(), size, width, height);
}

std::optional<Bytes> Content(const std::string& path) {
  if (!testpictures::IsRegularFile(path)) return std::nullopt;
  return ReadFile(path);
}

bool IsProgramTemporary(const std::string& name) {
  return name.starts_with(".trevanik-") && name.ends_with(".tmp");
}

namespace {

// The environment of this process with the child's additions. The shim goes into LD_PRELOAD;
// a program built with AddressSanitizer must then be told that its runtime need not be first.
std::vector<std::string> EnvironmentOf(const Child& child) {
  std::vector<std::string> added = child.environment;
  if (child.preloadShim) {
    added.push_back("LD_PRELOAD=" + ToRunAs(child.runAs, TREVANIK_FAULT_SHIM));
    const char* asan = std::getenv("ASAN_OPTIONS");
    added.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                    (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0");
  }
  return ChildEnvironment({}, added);
}

}  // namespace

// Everything is prepared before fork(): the child only makes system calls.
pid_t Start(const Child& child, int& output, int* input) {
  std::vector<std::string> arguments = child.runAs;
  arguments.push_back(ToRunAs(child.runAs, TREVANIK_BATCH));
  arguments.insert(arguments.end(), child.arguments.begin(), child.arguments.end());
  std::vector<std::string> environment = EnvironmentOf(child);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  int inputEnds[2] = {-1, -1};
  if (input != nullptr && ::pipe2(inputEnds, O_CLOEXEC) != 0) return -1;
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const rlimit limit{child.fileSizeLimit, child.fileSizeLimit};
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)::dup2(pipeEnds[1], STDOUT_FILENO);
    (void)::dup2(devNull, STDERR_FILENO);
    if (input != nullptr) (void)::dup2(inputEnds[0], STDIN_FILENO);
    if (child.fileSizeLimit != RLIM_INFINITY) {
      // A write past the limit then fails with EFBIG instead of ending the process.
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      (void)::sigaction(SIGXFSZ, &ignore, nullptr);
      (void)::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  (void)::close(pipeEnds[1]);  // the child holds its own copy
  if (devNull >= 0) (void)::close(devNull);
  output = pipeEnds[0];
  if (pid < 0) (void)::close(output);
  if (input != nullptr) {
    (void)::close(inputEnds[0]);  // the child holds its own copy
    *input = inputEnds[1];
    if (pid < 0) (void)::close(*input);
  }
  return pid;
}

Outcome Finish(pid_t pid, int output, int secondsAllowed) {
  std::string text;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(secondsAllowed);
  bool timedOut = false;
  for (;;) {
    if (secondsAllowed > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{output, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
        timedOut = true;
        (void)::kill(pid, SIGKILL);  // the child is reaped below, however it ended
        break;
      }
    }
    const ssize_t got = ::read(output, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  (void)::close(output);  // only read from
  const int status = Reap(pid);
  Outcome outcome;
  outcome.timedOut = timedOut;
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // Each quoted line: key="text".
    const auto quoted = [&line](const char* key) -> std::optional<std::string> {
      const std::string prefix = std::string(key) + "=\"";
      if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1) return std::nullopt;
      return line.substr(prefix.size(), line.size() - prefix.size() - 1);
    };
    if (auto status_ = quoted("status")) outcome.statuses.push_back(*status_);
    if (auto message = quoted("message")) outcome.messages.push_back(*message);
    if (line.rfind("pictures=", 0) == 0) outcome.summary = line;
  }
  return outcome;
}

Outcome RunBatch(const Child& child) {
  int output = -1;
  const pid_t pid = Start(child, output);
  if (pid < 0) return {};
  return Finish(pid, output, child.secondsAllowed);
}

Child BatchChild(const std::string& source, const std::string& target, int side) {
  Child child;
  child.arguments = {"--each", source, target, std::to_string(side), std::to_string(side)};
  return child;
}

std::optional<std::string> ReadLine(int output, std::string& pending) {
  for (;;) {
    const std::size_t end = pending.find('\n');
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    pollfd ready{output, POLLIN, 0};
    if (::poll(&ready, 1, 60'000) <= 0) return std::nullopt;
    char buffer[256];
    const ssize_t got = ::read(output, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

// SIGKILL at a random moment of one picture's conversion, from a fixed seed so that a failure can
// be replayed. The run is started in steps: after each picture it waits to be let go, so the
// test lets exactly `done` pictures through and kills during the next one, or while the run waits
// after it. Every kill thus lands inside the run, at every position in turn, whatever the speed

void MakeFolders(const std::string& in, const std::string& out,
                 std::initializer_list<const char*> names) {
  std::filesystem::create_directory(in);
  std::filesystem::create_directory(out);
  for (const char* name : names) {
    WriteFile(in + "/" + name, testpictures::MakeBmp24(testpictures::Gradient(12, 9)));
  }
}

}  // namespace testsupport
