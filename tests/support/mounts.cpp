#include "support/mounts.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>

#include "support/child_process.h"

namespace testsupport {

namespace {

// A descriptor closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) (void)::close(descriptor_);  // nothing was written through it
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return descriptor_; }

 private:
  int descriptor_;
};

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// The program's path, looked for in PATH and in the system's own folders, which an ordinary
// user's PATH may lack; empty when it is nowhere.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The last line the programs wrote to the log, for a reason.
std::string LastLine(const std::string& log) {
  std::ifstream file(log);
  std::string line;
  std::string last;
  while (std::getline(file, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

// Starts `arguments` (the program found already) with its output going to `log`. Everything is
// prepared before fork(): the child only makes system calls. The child is told to end when this
// thread ends, so that a driver never outlives the test, whatever ended it. It is told with
// SIGTERM, on which a FUSE driver unmounts its file system before it ends: killed, it would be
// left the last process of the test's mount namespace, which unmounts it on the way out, and a
// driver of a block device would wait for ever for its own answer to the unmount.
pid_t StartProgram(std::vector<std::string> arguments, const std::string& log) {
  std::vector<char*> argv = Pointers(arguments);
  const Descriptor output(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  const Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (output.Get() < 0 || input.Get() < 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    (void)::dup2(input.Get(), STDIN_FILENO);
    (void)::dup2(output.Get(), STDOUT_FILENO);
    (void)::dup2(output.Get(), STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Attaches the image to a free loop device that the kernel detaches by itself once nothing
// holds it open. Empty when it did, with the device's path in `device` and its descriptor in
// `held`, which keeps it until the mount holds it; else the reason.
std::string AttachLoop(const std::string& image, std::string& device, int& held) {
  const Descriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (control.Get() < 0) return Reason("/dev/loop-control");
  const Descriptor file(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (file.Get() < 0) return Reason(image);
  // Another process may take the free device between the question and the attachment.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int number = ::ioctl(control.Get(), LOOP_CTL_GET_FREE);
    if (number < 0) return Reason("no free loop device");
    device = "/dev/loop" + std::to_string(number);
    held = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (held < 0) return Reason(device);
    loop_config config{};
    config.fd = static_cast<__u32>(file.Get());
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(held, LOOP_CONFIGURE, &config) == 0) return {};
    const std::string why = Reason("attaching " + device);
    const int error = errno;
    (void)::close(held);  // only opened
    held = -1;
    if (error != EBUSY) return why;
  }
  return "every free loop device was taken meanwhile";
}

// The device of the file system that holds `path`; 0 when it cannot be read.
dev_t DeviceOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

}  // namespace

std::string PrivateMounts() {
  static const std::string reason = [] {
    if (::unshare(CLONE_NEWNS) != 0) {
      return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("making the mounts private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return reason;
}

Mount::~Mount() {
  // A mount that will not go is left to the end of this process's namespace.
  if (!path_.empty()) (void)::umount2(path_.c_str(), MNT_DETACH);
}

std::string Mount::Make(const char* source, const std::string& path, const char* type,
                        unsigned long flags, const char* options) {
  if (::mount(source, path.c_str(), type, flags, options) != 0) {
    return std::string("mount ") + path + ": " + std::strerror(errno);
  }
  path_ = path;
  return {};
}

bool Mount::ReadOnly(bool readOnly) {
  const unsigned long flags = MS_REMOUNT | MS_BIND | (readOnly ? MS_RDONLY : 0);
  return ::mount(nullptr, path_.c_str(), nullptr, flags, nullptr) == 0;
}

void PrintTo(const FileSystemKind& kind, std::ostream* out) { *out << kind.name; }

ImageMount::~ImageMount() {
  // A mount that something still holds goes lazily, and the driver with it.
  if (!path_.empty() && ::umount2(path_.c_str(), 0) != 0) {
    (void)::umount2(path_.c_str(), MNT_DETACH);
  }
  if (driver_ > 0) {
    (void)::kill(driver_, SIGKILL);  // cannot fail for a child not yet waited for
    (void)Reap(driver_);
  }
}

std::string ImageMount::Make(const FileSystemKind& kind, const std::string& image,
                             const std::string& path) {
  if (::geteuid() != 0) return "needs root, to mount a file system";
  if (const std::string why = PrivateMounts(); !why.empty()) return why;
  const bool fuse = kind.kernelType == nullptr;
  std::vector<std::string> make = kind.make;
  std::vector<std::string> driver = kind.driver;
  std::vector<std::string*> programs = {&make.front()};
  if (fuse) programs.push_back(&driver.front());
  for (std::string* program : programs) {
    const std::string found = FindProgram(*program);
    if (found.empty()) return "no " + *program + " here";
    *program = found;
  }
  if (fuse && ::access("/dev/fuse", R_OK | W_OK) != 0) return Reason("/dev/fuse");

  const std::string log = image + ".log";
  {
    const Descriptor file(::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.Get() < 0 || ::ftruncate(file.Get(), kind.imageSize) != 0) return Reason(image);
  }
  make.push_back(image);
  const pid_t maker = StartProgram(make, log);
  if (maker < 0) return Reason("starting " + make.front());
  if (const int status = Reap(maker); !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return make.front() + " failed: " + LastLine(log);
  }

  std::string source = image;
  int held = -1;
  if (!fuse || kind.driverReadsADevice) {
    if (const std::string why = AttachLoop(image, source, held); !why.empty()) return why;
  }
  const Descriptor device(held);  // the mount holds the device from then on
  if (!fuse) {
    if (::mount(source.c_str(), path.c_str(), kind.kernelType, 0, nullptr) != 0) {
      return Reason(std::string("mounting ") + kind.kernelType);
    }
    path_ = path;
    return {};
  }
  driver.push_back(source);
  driver.push_back(path);
  const dev_t before = DeviceOf(path);
  driver_ = StartProgram(driver, log);
  if (driver_ < 0) return Reason("starting " + driver.front());
  path_ = path;  // should it mount after all, the mount goes with the object
  // The driver either mounts the file system and goes on serving it, or ends.
  int status = 0;
  bool ended = false;
  const bool mounted = PollUntil(
      [&] {
        ended = ::waitpid(driver_, &status, WNOHANG) == driver_;
        return ended || DeviceOf(path) != before;
      },
      std::chrono::minutes(1));
  if (ended) {
    driver_ = -1;
    return driver.front() + " ended without mounting: " + LastLine(log);
  }
  if (!mounted) return driver.front() + " did not mount within a minute";
  return {};
}

}  // namespace testsupport
