#include "files/replace.h"
#include "target_rules.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "file_status_of.h"
#include "files/path.h"
#include "files/run_files.h"
#include "new_file.h"

namespace files {

using common::ByteBlock;
using common::Fail;
using common::FailErrno;
using common::Failure;
using common::Result;

namespace {

// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

Result<std::string> ReadLink(const Folder& folder, const std::string& name) {
  char text[PATH_MAX];
  const ssize_t length = ::readlinkat(folder.Descriptor(), name.c_str(), text, sizeof text);
  if (length < 0) return FailErrno(Failure::CannotWrite, errno);
  if (length == 0 || static_cast<std::size_t>(length) >= sizeof text) {
    return FailErrno(Failure::CannotWrite, ENAMETOOLONG);
  }
  return std::string(text, static_cast<std::size_t>(length));
}

// The system follows no link in a folder that is sticky and that anyone may write (/tmp, say)
// unless the link belongs to the one who follows it or to the folder's owner: another user's
// link there may lead to any file the follower may write. Links followed here by hand keep that
// rule, whether the system's own switch for it is on or not.
Result<void> MayFollow(const Folder& folder, const struct stat& link) {
  struct stat shared {};
  if (::fstat(folder.Descriptor(), &shared) != 0) return FailErrno(Failure::CannotWrite, errno);
  const bool open = (shared.st_mode & S_ISVTX) != 0 && (shared.st_mode & S_IWOTH) != 0;
  if (!open || link.st_uid == ::geteuid() || link.st_uid == shared.st_uid) return {};
  return Fail(Failure::CannotWrite, "it is another user's link in a folder anyone may write");
}

}  // namespace

// Where the chain of links at `name` in `folder` ends, one step of a path at a time: a link's
// text is read from the folder that holds the link and resolved from there, as the system
// resolves it, but every folder is entered by a descriptor of its own, through no link, so that
// no step is looked up twice. Only the name given may be missing, when no link led there.
Result<Target> FollowLinks(std::shared_ptr<const Folder> folder, std::string name) {
  for (int links = 0;;) {
    if (name.starts_with(kPathSeparator)) {
      Result<std::shared_ptr<const Folder>> root = Folder::Open(std::string(kPathSeparator));
      if (!root) return std::unexpected(root.error());
      folder = std::move(*root);
      name.erase(0, name.find_first_not_of(kPathSeparator));  // all of it when all separators
    }
    const std::size_t separator = name.find(kPathSeparator);
    const bool last = separator == std::string::npos;
    std::string step = last ? name : name.substr(0, separator);
    std::string rest = last ? std::string() : name.substr(separator + 1);
    if (!last && (step.empty() || step == ".")) {
      name = std::move(rest);
      continue;
    }
    // A name that ends in a separator, or in "." or "..", is a folder's.
    if (last && (step.empty() || step == "." || step == "..")) {
      return Fail(Failure::CannotWrite, "it names a folder");
    }
    struct stat status {};
    if (::fstatat(folder->Descriptor(), step.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last && links == 0) return Target{std::move(folder), step, {}};
      if (errno == ENOENT && last) return Fail(Failure::CannotWrite, "a link that leads nowhere");
      return FailErrno(errno == ENOENT ? Failure::TargetFolderMissing : Failure::CannotWrite,
                       errno);
    }
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMostLinks) return FailErrno(Failure::CannotWrite, ELOOP);
      if (Result<void> allowed = MayFollow(*folder, status); !allowed) {
        return std::unexpected(allowed.error());
      }
      Result<std::string> text = ReadLink(*folder, step);
      if (!text) return std::unexpected(text.error());
      name = last ? *text : *text + std::string(kPathSeparator) + rest;
      continue;
    }
    if (last) return Target{std::move(folder), step, StatusFrom(status)};
    Result<std::shared_ptr<const Folder>> next = Folder::OpenIn(*folder, step);
    if (!next) return std::unexpected(next.error());
    folder = std::move(*next);
    name = std::move(rest);
  }
}

namespace {

// Whether this process may write the file `name` of `folder`. The superuser may write anything,
// so for it a file without write bits counts as one not to be written.
bool MayWrite(const Folder& folder, const std::string& name, const FileStatus& status) {
  if (::geteuid() == 0) return (status.permissions & 0222) != 0;
  return ::faccessat(folder.Descriptor(), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) ==
         0;
}

// The old file, opened to read its access control list and attributes; it must still be the
// file the target was resolved to. A file this process may only write opens for writing (never
// emptied).
Result<UniqueDescriptor> OpenOld(const Target& target) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int at = target.folder->Descriptor();
  UniqueDescriptor old(::openat(at, target.name.c_str(), O_RDONLY | kFlags));
  if (!old.IsOpen() && errno == EACCES) {
    old = UniqueDescriptor(::openat(at, target.name.c_str(), O_WRONLY | kFlags));
  }
  struct stat status {};
  if (!old.IsOpen() || ::fstat(old.Get(), &status) != 0) {
    return FailErrno(Failure::CannotWrite, errno);
  }
  if (FileId::Of(status) != target.old->identity.id) {
    return Fail(Failure::CannotWrite, "the target changed while it was being replaced");
  }
  return old;
}

// The outcome of a call that gave the new file `made` the mode `mode` or the access control list
// of the old file `old`, told by the call's result `done` and errno. A failure loses nothing when
// the file system cannot hold such permissions at all (it has no such call, as many FUSE mounts,
// or keeps modes of its own that it refuses to change, as FAT in the kernel) and the new file
// already shows what the old one did: the same mode, and an access control list beyond the mode
// on neither. Any other failure keeps its own errno.
Result<void> Kept(int done, int old, int made, mode_t mode) {
  if (done == 0) return {};
  const int error = errno;
  if (error != ENOSYS && error != EOPNOTSUPP && error != EPERM) {  // EOPNOTSUPP is ENOTSUP
    return FailErrno(Failure::CannotWrite, error);
  }
  struct stat now {};
  if (::fstat(made, &now) != 0 || (now.st_mode & 07777) != mode) {
    return FailErrno(Failure::CannotWrite, error);
  }
  for (const int file : {old, made}) {
    const int extended = ::acl_extended_fd(file);
    if (extended > 0 || (extended < 0 && errno != ENOTSUP && errno != ENOSYS)) {
      return FailErrno(Failure::CannotWrite, error);
    }
  }
  return {};
}

// Gives the new file everything of the old one's that tells who may do what with it: owner and
// group first (a change of owner clears the set-ID bits), then the access control list and the
// extended attributes as GNU cp copies them, then the mode. What the old file has and the new one
// cannot be given fails, and the old file is then left as it is: an owner or group this process
// may not give, a mode or an access control list the file system refuses, an attribute it cannot
// hold. A file system that holds no permissions (FAT, many FUSE mounts) fails nothing by that
// alone (see Kept): it shows every file as one user's, so no owner is given there, and it lists
// no attributes, which attr_copy_fd takes for none to copy.
Result<void> KeepPermissions(const NewFile& file, const Target& target) {
  const FileStatus& old = *target.old;
  struct stat now {};
  if (::fstat(file.Descriptor(), &now) != 0) return FailErrno(Failure::CannotWrite, errno);
  if (now.st_uid != old.owner || now.st_gid != old.group) {
    const uid_t owner = now.st_uid == old.owner ? static_cast<uid_t>(-1) : old.owner;
    const gid_t group = now.st_gid == old.group ? static_cast<gid_t>(-1) : old.group;
    if (::fchown(file.Descriptor(), owner, group) != 0) {
      return Fail(Failure::CannotWrite, "its owner and group cannot be kept");
    }
  }
  Result<UniqueDescriptor> from = OpenOld(target);
  if (!from) return std::unexpected(from.error());
  const int made = file.Descriptor();
  const char* name = target.name.c_str();
  const mode_t mode = old.permissions;
  // Errors come back through errno; with no error context, the libraries print nothing.
  if (Result<void> kept =
          Kept(::perm_copy_fd(name, from->Get(), name, made, nullptr), from->Get(), made, mode);
      !kept) {
    return kept;
  }
  if (::attr_copy_fd(name, from->Get(), name, made, nullptr, nullptr) != 0) {
    return FailErrno(Failure::CannotWrite, errno);
  }
  return Kept(::fchmod(made, mode), from->Get(), made, mode);
}

}  // namespace

Result<void> MayWriteOld(const Target& target) {
  if (!MayWrite(*target.folder, target.name, *target.old)) {
    return FailErrno(Failure::CannotWrite, EACCES);
  }
  return {};
}

Result<void> ReplaceFile(const Target& target, const ByteBlock& block, RunFiles* run) {
  Result<NewFile> file = NewFile::Create(target.folder, 0666, run);
  if (!file) return std::unexpected(file.error());
  if (Result<void> written = file->Write(block); !written) return written;
  if (target.old) {
    if (Result<void> kept = KeepPermissions(*file, target); !kept) return kept;
    // Over an old file the data is on the disk before the rename makes it the target, so that a
    // crash at any moment finds the old file or the whole new one; a failed fsync is a failed
    // write. A FUSE mount without a sync of its own does not fail it: the kernel answers for it.
    // A new target has nothing to lose, and waiting for the disk, several round trips to it,
    // would slow a batch of small pictures much (docs/performance.md).
    if (Result<void> synced = file->Sync(); !synced) return synced;
  }
  if (Result<void> closed = file->FinishWriting(); !closed) return closed;
  return target.old ? file->PlaceOver(target.name, target.old->identity.id)
                    : file->PlaceAsNew(target.name);
}

bool SameExistingFolder(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) {
    return false;
  }
  return S_ISDIR(first.st_mode) && S_ISDIR(second.st_mode) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace files
