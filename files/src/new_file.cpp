#include "new_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "files/path.h"
#include "files/run_files.h"
#include "marked_name.h"

namespace files {

using common::ByteBlock;
using common::Fail;
using common::FailErrno;
using common::Failure;
using common::Result;

NewFileSeam& TestSeam() {
  static NewFileSeam seam;
  return seam;
}

namespace {

void BeforeTakingName(const Folder& folder, const std::string& name) {
  if (const NewFileSeam& seam = TestSeam(); seam.beforeTakingName) {
    seam.beforeTakingName(folder, name);
  }
}

}  // namespace

Result<NewFile> NewFile::Create(std::shared_ptr<const Folder> folder, FileMode mode,
                                RunFiles* run) {
  NewFile file;
  file.folder_ = std::move(folder);
  const int at = file.folder_->Descriptor();
  // Unnamed files are given their names through /proc.
  if (DescriptorPathsUsable() && TestSeam().unnamedFiles) {
    file.writing_ = UniqueDescriptor(::openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    // These errors say that the file system has no unnamed files; any other, that the folder
    // takes no file at all.
    if (!file.writing_.IsOpen() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return FailErrno(Failure::CannotWrite, errno);
    }
  }
  // O_EXCL never takes over an existing file.
  for (int attempt = 0; !file.writing_.IsOpen() && attempt < 100; ++attempt) {
    std::string name = HiddenName();
    if (name.empty()) return Fail(Failure::CannotWrite, "no random bytes for a file name");
    BeforeTakingName(*file.folder_, name);
    file.writing_ = UniqueDescriptor(
        ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.writing_.IsOpen()) {
      file.hiddenName_ = std::move(name);
    } else if (errno != EEXIST) {
      return FailErrno(Failure::CannotWrite, errno);
    }
  }
  if (!file.writing_.IsOpen()) return Fail(Failure::CannotWrite, "no free name for a new file");
  // The lock is held through a descriptor of its own, which keeps it when writing_ is closed.
  file.lock_ = UniqueDescriptor(::fcntl(file.writing_.Get(), F_DUPFD_CLOEXEC, 0));
  struct stat status {};
  if (!file.lock_.IsOpen() || ::flock(file.lock_.Get(), LOCK_EX | LOCK_NB) != 0 ||
      ::fstat(file.lock_.Get(), &status) != 0) {
    return FailErrno(Failure::CannotWrite, errno);
  }
  // Between its creation and its lock, the clean-up of a run on another machine that shares the
  // folder may have taken a named file for a leftover and removed it: it is made anew.
  if (status.st_nlink == 0 && !file.hiddenName_.empty()) {
    file.hiddenName_.clear();  // gone already
    return Create(file.folder_, mode, run);
  }
  file.id_ = FileId::Of(status);
  if (run != nullptr) run->NoteFileMade(file.folder_, file.id_);
  return file;
}

NewFile::~NewFile() {
  // Nothing is left to do about a file that cannot be removed: a later run's clean-up takes it.
  if (!hiddenName_.empty()) (void)::unlinkat(folder_->Descriptor(), hiddenName_.c_str(), 0);
}

NewFile::NewFile(NewFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      writing_(std::move(other.writing_)),
      lock_(std::move(other.lock_)),
      hiddenName_(std::exchange(other.hiddenName_, {})),
      id_(other.id_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    NewFile old(std::move(*this));
    folder_ = std::move(other.folder_);
    writing_ = std::move(other.writing_);
    lock_ = std::move(other.lock_);
    hiddenName_ = std::exchange(other.hiddenName_, {});
    id_ = other.id_;
  }
  return *this;
}

Result<void> NewFile::Write(const ByteBlock& block) {
  std::size_t done = 0;
  while (done < block.size) {
    const ssize_t written = ::write(writing_.Get(), block.bytes.get() + done, block.size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return FailErrno(Failure::CannotWrite, errno);
    if (written == 0) return Fail(Failure::CannotWrite, "the file system took no more bytes");
    done += static_cast<std::size_t>(written);
  }
  return {};
}

Result<void> NewFile::Sync() {
  if (::fsync(writing_.Get()) != 0) return FailErrno(Failure::CannotWrite, errno);
  return {};
}

Result<void> NewFile::FinishWriting() {
  if (const int error = writing_.Close(); error != 0) return FailErrno(Failure::CannotWrite, error);
  return {};
}

std::string NewFile::ReadPath() const {
  if (DescriptorPathsUsable()) return DescriptorPath(lock_.Get());
  std::string path = folder_->Text();
  if (path.back() != kPathSeparator.front()) path += kPathSeparator;
  return path + hiddenName_;
}

Result<void> NewFile::Name() {
  if (!hiddenName_.empty()) return {};
  const std::string self = DescriptorPath(lock_.Get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = HiddenName();
    if (name.empty()) return Fail(Failure::CannotWrite, "no random bytes for a file name");
    if (::linkat(AT_FDCWD, self.c_str(), folder_->Descriptor(), name.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      hiddenName_ = std::move(name);
      return {};
    }
    if (errno != EEXIST) return FailErrno(Failure::CannotWrite, errno);
  }
  return Fail(Failure::CannotWrite, "no free name for a new file");
}

Result<void> NewFile::PlaceAsNew(const std::string& name) {
  BeforeTakingName(*folder_, name);
  const int at = folder_->Descriptor();
  // Both calls refuse to take over a name in use, in one step with the check.
  if (hiddenName_.empty()) {
    if (::linkat(AT_FDCWD, DescriptorPath(lock_.Get()).c_str(), at, name.c_str(),
                 AT_SYMLINK_FOLLOW) != 0) {
      return FailErrno(Failure::CannotWrite, errno);
    }
    return {};
  }
  if (::renameat2(at, hiddenName_.c_str(), at, name.c_str(), RENAME_NOREPLACE) == 0) {
    hiddenName_.clear();
    return {};
  }
  if (errno != EINVAL) return FailErrno(Failure::CannotWrite, errno);
  // A file system without that rename is asked just before.
  struct stat status {};
  if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    return FailErrno(Failure::CannotWrite, EEXIST);
  }
  if (errno != ENOENT) return FailErrno(Failure::CannotWrite, errno);
  if (::renameat(at, hiddenName_.c_str(), at, name.c_str()) != 0) {
    return FailErrno(Failure::CannotWrite, errno);
  }
  hiddenName_.clear();
  return {};
}

Result<void> NewFile::PlaceOver(const std::string& name, FileId old) {
  if (Result<void> named = Name(); !named) return named;
  // What stands at the name is looked at again just before the rename, which the checks may have
  // been long before: it must still be the file this one was made to replace.
  BeforeTakingName(*folder_, name);
  const int at = folder_->Descriptor();
  struct stat now {};
  if (::fstatat(at, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(now.st_mode) ||
      FileId::Of(now) != old) {
    return Fail(Failure::CannotWrite, "the target changed while it was being replaced");
  }
  if (::renameat(at, hiddenName_.c_str(), at, name.c_str()) != 0) {
    return FailErrno(Failure::CannotWrite, errno);
  }
  hiddenName_.clear();
  return {};
}

}  // namespace files
