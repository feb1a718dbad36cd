/*
 * Owns descriptors, opens folders as O_PATH places recorded with their device and inode, and turns
 * mode bits into entry kinds. Open follows links in a text; OpenIn takes one name inside a held
 * folder without following a link and builds the new folder's text from the parent's. Both hand
 * the raw descriptor to Adopt, which turns a failed open into NotFound or CannotRead from errno.
 */
#include "files/folder.h"

#include <unistd.h>

#include <cerrno>

#include "files/path.h"

namespace files {

using common::Fail;
using common::FailErrno;
using common::Failure;
using common::Result;

UniqueDescriptor::~UniqueDescriptor() {
  // Whoever needs to know whether a close lost data calls Close() first.
  if (descriptor_ >= 0) (void)::close(descriptor_);
}

UniqueDescriptor& UniqueDescriptor::operator=(UniqueDescriptor&& other) noexcept {
  if (this != &other) {
    // The old descriptor moves into a local that closes it on leaving scope, after the new one is
    // taken; the self check keeps a self-move from closing its own descriptor.
    UniqueDescriptor old(std::move(*this));
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

int UniqueDescriptor::Close() {
  if (descriptor_ < 0) return 0;
  // The descriptor is gone whatever close() reports (Linux never retries one).
  const int result = ::close(std::exchange(descriptor_, -1));
  return result == 0 ? 0 : errno;
}

Result<std::shared_ptr<const Folder>> Folder::Adopt(int descriptor, std::string text) {
  if (descriptor < 0) {
    // errno is read here, so Adopt must follow the open with no call in between that could change
    // it.
    return FailErrno(errno == ENOENT || errno == ENOTDIR ? Failure::NotFound : Failure::CannotRead,
                     errno);
  }
  std::shared_ptr<Folder> folder(new Folder);
  folder->descriptor_ = UniqueDescriptor(descriptor);
  folder->text_ = std::move(text);
  struct stat status {};
  // The folder already owns the descriptor, so this failure closes it as the folder is dropped.
  if (::fstat(descriptor, &status) != 0) return FailErrno(Failure::CannotRead, errno);
  folder->id_ = FileId::Of(status);
  return folder;
}

Result<std::shared_ptr<const Folder>> Folder::Open(const std::string& text) {
  if (text.empty()) return Fail(Failure::NotFound);
  return Adopt(::open(text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), text);
}

Result<std::shared_ptr<const Folder>> Folder::OpenIn(const Folder& parent,
                                                     const std::string& name) {
  const int descriptor =
      ::openat(parent.Descriptor(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // O_NOFOLLOW refuses a link as no folder.
  if (descriptor < 0 && errno == ENOTDIR) return Fail(Failure::NotRegularFile, name);
  std::string text = parent.Text();
  // Parent "pics" and name "a" give "pics/a"; parent "/" gives "/a", with no doubled separator.
  if (text.empty() || text.back() != kPathSeparator.front()) text += kPathSeparator;
  return Adopt(descriptor, text + name);
}

EntryKind EntryKindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::RegularFile;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISFIFO(mode)) return EntryKind::Pipe;
  if (S_ISSOCK(mode)) return EntryKind::Socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return EntryKind::Device;
  return EntryKind::Other;
}

std::string DescriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

bool DescriptorPathsUsable() {
  // Checked once per process; every later call returns the cached answer.
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

}  // namespace files
