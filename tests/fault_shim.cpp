// A library for LD_PRELOAD that makes one file system call of a batch run go wrong, so that the
// fault tests can show what the program does about it. It is configured by the environment:
//
//   TREVANIK_FAULT_FOLDER  the target folder: only files in it are faulted.
//   TREVANIK_FAULT_CALL    which call goes wrong:
//                            open    opening the source fails, every time
//                            vanish  the source is removed just before it is first opened
//                            folder  the source is replaced by an empty folder just before it is
//                                    first opened
//                            write   a write() to a file in the folder: it writes half of what
//                                    it was given, and every later write to that file fails
//                            sync    fsync() or fdatasync() of a file in the folder
//                            rename  rename(), renameat(), renameat2(), link() or linkat() whose
//                                    new name is in the folder
//                            close   close() of a descriptor that wrote to a file in the folder:
//                                    the file is closed, and the call then reports the error
//                            stall   every read of the source takes a minute and then fails, as
//                                    in a file system that stopped answering
//                            shrink  the source is cut to half its length just before it is
//                                    first read, as by another program writing it meanwhile
//                            tmpfile every open() with O_TMPFILE in the folder fails, as on a
//                                    file system without unnamed files
//                            chmod   every fchmod(), fchmodat() and fsetxattr() of a file in the
//                                    folder fails, as on a file system that holds no modes,
//                                    access control lists or attributes of its own (FAT through
//                                    FUSE, say)
//                            put     at a link() or rename() of the picture into the folder, a
//                                    file of the user's ("theirs") is first put at
//                                    TREVANIK_FAULT_TARGET, in place of whatever stood there:
//                                    a file saved between the program's checks and its write
//                            pause   at a link() or rename() of the picture into the folder, the
//                                    report folder is made and the call waits until it is
//                                    removed (a minute at most), so that a test can look at the
//                                    folder in the middle of a conversion
//                            hold    as pause, before the source is first opened only to be
//                                    held (O_PATH), as a source folder is: a test can put
//                                    another folder at its name just before the run holds it
//                            held    the same, just after that open
//   TREVANIK_FAULT_SOURCE  for the first three, stall, shrink and hold: the source picture (or
//                          folder). Whichever thread opens or reads it meets the fault.
//   TREVANIK_FAULT_TARGET  for put: the target file that another program writes.
//   TREVANIK_FAULT_PICTURE for the others: how many pictures are put in place in the folder (a
//                          rename or link to a name that is not hidden) before the fault is
//                          armed; it then strikes the next such call, in the conversion of the
//                          picture that follows, however far ahead the sources are read.
//   TREVANIK_FAULT_SKIP    how many such calls to let through first (default 0).
//   TREVANIK_FAULT_ERRNO   the error the failing call reports (default EIO).
//   TREVANIK_FAULT_KILL    when "1", the process kills itself with SIGKILL at that call instead,
//                          before the call is made: a crash at a chosen point.
//   TREVANIK_FAULT_REPORT  a path made into an empty folder when the fault strikes, so that a
//                          test can tell a fault that struck from one that never came.
//
// Every other call goes straight to the C library.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

namespace {

enum class Call {
  None,
  Open,
  Vanish,
  Folder,
  Write,
  Sync,
  Rename,
  Close,
  Stall,
  Shrink,
  Tmpfile,
  Chmod,
  Put,
  Pause,
  Hold,
  Held
};

struct Settings {
  Call call = Call::None;
  std::string source;
  std::string resolvedSource;  // its folder resolved, as descriptors' paths in /proc are
  std::string target;
  std::string folder;  // resolved, with a trailing separator
  int picture = 0;
  int skip = 0;
  int error = EIO;
  bool kill = false;
  std::string report;
};

Settings gSettings;
pthread_once_t gOnce = PTHREAD_ONCE_INIT;
std::mutex gMutex;
int gPlaced = 0;  // pictures put in place in the folder so far
bool gFired = false;
int gSkipped = 0;
int gBrokenDescriptor = -1;  // a file whose writes fail from now on
// Descriptors written through since they were opened, for the close fault: closing a file only
// read, or a second descriptor of one, has nothing to lose.
bool gWrote[4096];

bool Wrote(int descriptor) {
  return descriptor >= 0 && static_cast<std::size_t>(descriptor) < std::size(gWrote) &&
         gWrote[static_cast<std::size_t>(descriptor)];
}

void ReadSettings() {
  const char* call = std::getenv("TREVANIK_FAULT_CALL");
  const char* folder = std::getenv("TREVANIK_FAULT_FOLDER");
  if (call == nullptr || folder == nullptr) return;
  const std::string name = call;
  if (name == "open") gSettings.call = Call::Open;
  if (name == "vanish") gSettings.call = Call::Vanish;
  if (name == "folder") gSettings.call = Call::Folder;
  if (name == "write") gSettings.call = Call::Write;
  if (name == "sync") gSettings.call = Call::Sync;
  if (name == "rename") gSettings.call = Call::Rename;
  if (name == "close") gSettings.call = Call::Close;
  if (name == "stall") gSettings.call = Call::Stall;
  if (name == "shrink") gSettings.call = Call::Shrink;
  if (name == "tmpfile") gSettings.call = Call::Tmpfile;
  if (name == "chmod") gSettings.call = Call::Chmod;
  if (name == "put") gSettings.call = Call::Put;
  if (name == "pause") gSettings.call = Call::Pause;
  if (name == "hold") gSettings.call = Call::Hold;
  if (name == "held") gSettings.call = Call::Held;
  char resolved[PATH_MAX];
  if (const char* source = std::getenv("TREVANIK_FAULT_SOURCE")) {
    gSettings.source = source;
    const std::size_t separator = gSettings.source.rfind('/');
    const std::string sourceFolder = gSettings.source.substr(0, separator);
    gSettings.resolvedSource =
        separator != std::string::npos && ::realpath(sourceFolder.c_str(), resolved) != nullptr
            ? resolved + gSettings.source.substr(separator)
            : gSettings.source;
  }
  if (const char* target = std::getenv("TREVANIK_FAULT_TARGET")) gSettings.target = target;
  if (const char* picture = std::getenv("TREVANIK_FAULT_PICTURE")) {
    gSettings.picture = std::atoi(picture);
  }
  // The descriptors' paths in /proc are resolved, so the folder is too.
  gSettings.folder = ::realpath(folder, resolved) != nullptr ? resolved : folder;
  gSettings.folder += '/';
  if (const char* skip = std::getenv("TREVANIK_FAULT_SKIP")) gSettings.skip = std::atoi(skip);
  if (const char* error = std::getenv("TREVANIK_FAULT_ERRNO")) gSettings.error = std::atoi(error);
  if (const char* kill = std::getenv("TREVANIK_FAULT_KILL")) {
    gSettings.kill = std::strcmp(kill, "1") == 0;
  }
  if (const char* report = std::getenv("TREVANIK_FAULT_REPORT")) gSettings.report = report;
}

const Settings& Active() {
  (void)pthread_once(&gOnce, ReadSettings);  // fails only for a bad once-control
  return gSettings;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string PathOfDescriptor(int descriptor) {
  char link[64];
  (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);  // always fits
  char path[PATH_MAX];
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// A path given relative to a folder descriptor, as the *at() calls take it.
std::string PathAt(int folder, const char* path) {
  if (path == nullptr) return {};
  if (path[0] == '/' || folder == AT_FDCWD) return path;
  return PathOfDescriptor(folder) + "/" + path;
}

// A folder, not a file: making it needs no open() or write(), which this library stands in for.
void Report() {
  // A test that finds no report fails on its own, so a failure here needs no answer.
  if (!gSettings.report.empty()) (void)::mkdir(gSettings.report.c_str(), 0755);
}

// Waits while the report folder stands, a minute at most, for the test to act meanwhile.
void WaitForTheTest() {
  struct stat report {};
  for (int wait = 0; wait < 6000 && ::stat(Active().report.c_str(), &report) == 0; ++wait) {
    (void)::usleep(10'000);  // a signal may cut it short, which only looks again sooner
  }
}

// Whether the call about to be made is the one to fault; counts it when it is a candidate.
bool Strikes(Call call, const std::string& path) {
  const Settings& settings = Active();
  if (settings.call != call || gPlaced != settings.picture || gFired ||
      !StartsWith(path, settings.folder)) {
    return false;
  }
  if (gSkipped < settings.skip) {
    ++gSkipped;
    return false;
  }
  gFired = true;
  Report();
  if (settings.kill) (void)::kill(::getpid(), SIGKILL);
  return true;
}

// Carries out the faults of the source. False when the open must fail.
bool IsSource(const std::string& path) {
  const Settings& settings = Active();
  return !settings.source.empty() && (path == settings.source || path == settings.resolvedSource);
}

bool BeforeOpen(const char* path, int flags) {
  const Settings& settings = Active();
  if (path == nullptr || !IsSource(path)) return true;
  const std::lock_guard<std::mutex> lock(gMutex);
  switch (settings.call) {
    case Call::Hold:
      if (gFired || (flags & O_PATH) == 0) break;
      gFired = true;
      Report();
      WaitForTheTest();
      break;
    case Call::Open:
      Report();
      errno = settings.error;
      return false;
    case Call::Vanish:
    case Call::Folder:
      if (gFired) break;
      gFired = true;
      Report();
      // The open that follows reports what became of the file.
      (void)::unlink(path);
      if (settings.call == Call::Folder) (void)::mkdir(path, 0755);
      break;
    default: break;
  }
  return true;
}

// The open() family: the mode follows the flags only when a file may be created.
template <typename... Folder>
int Open(const char* name, const char* path, int flags, va_list& arguments, Folder... folder) {
  const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
                          ? static_cast<mode_t>(va_arg(arguments, int))
                          : 0;
  int at = AT_FDCWD;
  ((at = folder), ...);
  if (!Active().source.empty() && !BeforeOpen(PathAt(at, path).c_str(), flags)) return -1;
  if (Active().call == Call::Tmpfile && (flags & O_TMPFILE) == O_TMPFILE &&
      StartsWith(PathAt(at, path) + "/", Active().folder)) {
    Report();
    errno = Active().error;
    return -1;
  }
  int opened = -1;
  if constexpr (sizeof...(Folder) == 0) {
    static const auto nextOpen = Next<int (*)(const char*, int, ...)>("open");
    static const auto nextOpen64 = Next<int (*)(const char*, int, ...)>("open64");
    opened = (std::strcmp(name, "open") == 0 ? nextOpen : nextOpen64)(path, flags, mode);
  } else {
    static const auto nextOpenAt = Next<int (*)(int, const char*, int, ...)>("openat");
    static const auto nextOpenAt64 = Next<int (*)(int, const char*, int, ...)>("openat64");
    opened = (std::strcmp(name, "openat") == 0 ? nextOpenAt : nextOpenAt64)(folder..., path, flags,
                                                                            mode);
  }
  if (Active().call == Call::Held && opened >= 0 && (flags & O_PATH) != 0 &&
      IsSource(PathAt(at, path))) {
    const int error = errno;
    const std::lock_guard<std::mutex> lock(gMutex);
    if (!gFired) {
      gFired = true;
      Report();
      WaitForTheTest();
    }
    errno = error;
  }
  return opened;
}

int Sync(const char* name, int descriptor) {
  if (Active().call == Call::Sync) {
    const std::lock_guard<std::mutex> lock(gMutex);
    if (Strikes(Call::Sync, PathOfDescriptor(descriptor))) {
      errno = Active().error;
      return -1;
    }
  }
  static const auto nextFsync = Next<int (*)(int)>("fsync");
  static const auto nextFdatasync = Next<int (*)(int)>("fdatasync");
  return (std::strcmp(name, "fsync") == 0 ? nextFsync : nextFdatasync)(descriptor);
}

// Whether a change of the permissions of a file fails, under the chmod fault: `path` gives the
// file's path, read only under that fault.
template <typename Path>
bool RefusesPermissions(const Path& path) {
  if (Active().call != Call::Chmod || !StartsWith(path(), Active().folder)) return false;
  Report();
  errno = Active().error;
  return true;
}

// Whether a read is of the source.
bool ReadsSource(int descriptor) {
  char resolved[PATH_MAX];
  return ::realpath(Active().source.c_str(), resolved) != nullptr &&
         PathOfDescriptor(descriptor) == resolved;
}

// A read of the source under the stall fault: it waits a minute, then fails. Under the shrink
// fault the first read finds the source cut to half its length.
bool Stalls(int descriptor) {
  const Settings& settings = Active();
  if (settings.call == Call::Shrink && ReadsSource(descriptor)) {
    const std::lock_guard<std::mutex> lock(gMutex);
    struct stat status {};
    if (!gFired && ::fstat(descriptor, &status) == 0) {
      gFired = true;
      Report();
      // A failed cut leaves no report of a fault.
      if (::truncate(settings.source.c_str(), status.st_size / 2) != 0) {
        (void)::rmdir(settings.report.c_str());  // the test then finds no report
      }
    }
    return false;
  }
  if (settings.call != Call::Stall || !ReadsSource(descriptor)) return false;
  Report();
  (void)::sleep(60);  // a signal may cut it short, which only fails the read sooner
  errno = EIO;
  return true;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int descriptor = Open("open", path, flags, arguments);
  va_end(arguments);
  return descriptor;
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int descriptor = Open("open64", path, flags, arguments);
  va_end(arguments);
  return descriptor;
}

int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int descriptor = Open("openat", path, flags, arguments, folder);
  va_end(arguments);
  return descriptor;
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int descriptor = Open("openat64", path, flags, arguments, folder);
  va_end(arguments);
  return descriptor;
}

ssize_t write(int descriptor, const void* bytes, size_t count) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  const Settings& settings = Active();
  if (settings.call == Call::Close && descriptor >= 0 &&
      static_cast<std::size_t>(descriptor) < std::size(gWrote)) {
    const std::lock_guard<std::mutex> lock(gMutex);
    gWrote[static_cast<std::size_t>(descriptor)] = true;
  }
  if (settings.call == Call::Write) {
    const std::lock_guard<std::mutex> lock(gMutex);
    if (descriptor == gBrokenDescriptor) {
      errno = settings.error;
      return -1;
    }
    if (gPlaced == settings.picture && !gFired &&
        Strikes(Call::Write, PathOfDescriptor(descriptor))) {
      gBrokenDescriptor = descriptor;
      // Half the bytes reach the file, as when a disk fills up in the middle of a write.
      if (count < 2) {
        errno = settings.error;
        return -1;
      }
      return next(descriptor, bytes, count / 2);
    }
  }
  return next(descriptor, bytes, count);
}

int close(int descriptor) {
  static const auto next = Next<int (*)(int)>("close");
  const Settings& settings = Active();
  if (settings.call == Call::Write) {
    const std::lock_guard<std::mutex> lock(gMutex);
    if (descriptor == gBrokenDescriptor) gBrokenDescriptor = -1;
  }
  if (settings.call == Call::Close) {
    // The name is gone with the descriptor, so it is read first.
    const std::string path = PathOfDescriptor(descriptor);
    const int result = next(descriptor);
    const std::lock_guard<std::mutex> lock(gMutex);
    const bool wrote = Wrote(descriptor);
    if (wrote) gWrote[static_cast<std::size_t>(descriptor)] = false;
    if (result == 0 && wrote && Strikes(Call::Close, path)) {
      errno = settings.error;
      return -1;
    }
    return result;
  }
  return next(descriptor);
}

ssize_t read(int descriptor, void* bytes, size_t count) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  if (Stalls(descriptor)) return -1;
  return next(descriptor, bytes, count);
}

ssize_t pread(int descriptor, void* bytes, size_t count, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (Stalls(descriptor)) return -1;
  return next(descriptor, bytes, count, offset);
}

ssize_t pread64(int descriptor, void* bytes, size_t count, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  if (Stalls(descriptor)) return -1;
  return next(descriptor, bytes, count, offset);
}

int fchmod(int descriptor, mode_t mode) {
  static const auto next = Next<int (*)(int, mode_t)>("fchmod");
  if (RefusesPermissions([=] { return PathOfDescriptor(descriptor); })) return -1;
  return next(descriptor, mode);
}

int fchmodat(int folder, const char* path, mode_t mode, int flags) {
  static const auto next = Next<int (*)(int, const char*, mode_t, int)>("fchmodat");
  if (RefusesPermissions([=] { return PathAt(folder, path); })) return -1;
  return next(folder, path, mode, flags);
}

int fsetxattr(int descriptor, const char* name, const void* value, size_t size, int flags) {
  static const auto next = Next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  if (RefusesPermissions([=] { return PathOfDescriptor(descriptor); })) return -1;
  return next(descriptor, name, value, size, flags);
}

int fsync(int descriptor) { return Sync("fsync", descriptor); }
int fdatasync(int descriptor) { return Sync("fdatasync", descriptor); }

}  // extern "C"

namespace {

// Puts "theirs" at the target, in place of whatever stood there.
void PutTheirs() {
  const std::string& target = Active().target;
  const std::string theirs = target + ".theirs";
  const int file = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return;  // no file put: the test finds its target unlike "theirs"
  const bool written = ::write(file, "theirs", 6) == 6;
  (void)::close(file);  // the test reads what it got
  if (written) (void)::rename(theirs.c_str(), target.c_str());
}

// Carries out the faults that strike a link or rename into the folder. True when the call must
// fail.
bool RenameStrikes(int folder, const char* newPath) {
  const Call call = Active().call;
  if (call != Call::Rename && call != Call::Put && call != Call::Pause) return false;
  {
    const std::lock_guard<std::mutex> lock(gMutex);
    if (!Strikes(call, PathAt(folder, newPath))) return false;
  }
  if (call == Call::Put) {
    PutTheirs();
    return false;
  }
  if (call == Call::Pause) {
    WaitForTheTest();
    return false;
  }
  errno = Active().error;
  return true;
}

// Counts a picture put in place: a new name in the folder that is not hidden.
int CountPlaced(int result, int folder, const char* newPath) {
  const Settings& settings = Active();
  if (result != 0 || settings.call == Call::None) return result;
  const int error = errno;
  const std::string path = PathAt(folder, newPath);
  if (StartsWith(path, settings.folder) &&
      path.find('/', settings.folder.size()) == std::string::npos &&
      path.compare(settings.folder.size(), 1, ".") != 0) {
    const std::lock_guard<std::mutex> lock(gMutex);
    ++gPlaced;
  }
  errno = error;
  return result;
}

}  // namespace

extern "C" {

int rename(const char* oldPath, const char* newPath) {
  if (RenameStrikes(AT_FDCWD, newPath)) return -1;
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return CountPlaced(next(oldPath, newPath), AT_FDCWD, newPath);
}

int renameat(int oldFolder, const char* oldPath, int newFolder, const char* newPath) {
  if (RenameStrikes(newFolder, newPath)) return -1;
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return CountPlaced(next(oldFolder, oldPath, newFolder, newPath), newFolder, newPath);
}

int renameat2(int oldFolder, const char* oldPath, int newFolder, const char* newPath,
              unsigned int flags) {
  if (RenameStrikes(newFolder, newPath)) return -1;
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return CountPlaced(next(oldFolder, oldPath, newFolder, newPath, flags), newFolder, newPath);
}

int link(const char* oldPath, const char* newPath) {
  if (RenameStrikes(AT_FDCWD, newPath)) return -1;
  static const auto next = Next<int (*)(const char*, const char*)>("link");
  return CountPlaced(next(oldPath, newPath), AT_FDCWD, newPath);
}

int linkat(int oldFolder, const char* oldPath, int newFolder, const char* newPath, int flags) {
  if (RenameStrikes(newFolder, newPath)) return -1;
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return CountPlaced(next(oldFolder, oldPath, newFolder, newPath, flags), newFolder, newPath);
}

}  // extern "C"
