#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <utility>

#include "platform/imaging/files.h"
#include "platform/imaging/new_file.h"

namespace platform {

namespace {

const ProtectedFiles* gProtected = nullptr;

// The file at the end of a chain of symbolic links, each relative link read from its own
// folder; the path itself when it is no link. The chain is cut where the system would refuse it.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    char link[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) break;
    const std::string target(link, static_cast<std::size_t>(length));
    path = target.front() == kPathSeparator.front()
               ? target
               : FolderOf(path) + std::string(kPathSeparator) + target;
  }
  return path;
}

// Whether the file that `status` describes at `target` (no link) may be replaced. The superuser
// may write anything, so for it a file without write bits counts as one not to be written.
bool MayReplace(const std::string& target, const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return false;
  if (gProtected != nullptr && gProtected->Contains(status.st_dev, status.st_ino)) return false;
  if (::geteuid() == 0) return (status.st_mode & 0222) != 0;
  return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

// Where `path` leads and what is there. False when nothing may be put there; `replacing` tells
// whether a file is there to be replaced, described by `old`.
bool ResolveTarget(const std::string& path, std::string& target, bool& replacing,
                   struct stat& old) {
  if (path.empty()) return false;
  target = FollowLinks(path);
  if (gProtected != nullptr) {
    struct stat folder {};
    if (::stat(FolderOf(target).c_str(), &folder) != 0 ||
        gProtected->IsTheFolder(folder.st_dev, folder.st_ino)) {
      return false;
    }
  }
  replacing = ::lstat(target.c_str(), &old) == 0;
  // A link that leads nowhere is not followed: the file it names could lie anywhere.
  if (!replacing) return errno == ENOENT && target == path;
  return MayReplace(target, old);
}

// Gives the new file the old one's owner and group where this process may set them, then its
// mode; a set-user-ID or set-group-ID bit only with the owner or group it was set for.
bool KeepOwnerAndMode(int descriptor, const struct stat& old) {
  const bool bothKept = ::fchown(descriptor, old.st_uid, old.st_gid) == 0;
  const bool ownerKept = bothKept || old.st_uid == ::geteuid();
  const bool groupKept =
      bothKept || ::fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) == 0;
  mode_t mode = old.st_mode & 07777;
  if (!ownerKept) mode &= static_cast<mode_t>(~S_ISUID);
  if (!groupKept) mode &= static_cast<mode_t>(~S_ISGID);
  return ::fchmod(descriptor, mode) == 0;
}

}  // namespace

ByteBlock ByteBlock::Allocate(std::size_t size) {
  ByteBlock block;
  if (size == 0) return block;
  block.bytes.reset(new (std::nothrow) std::uint8_t[size]);
  if (block.bytes) block.size = size;
  return block;
}

void ReleaseByteBlock(ByteBlock& block) {
  block.bytes.reset();
  block.size = 0;
}

bool WriteFile(const std::string& path, const ByteBlock& block) {
  if (path.empty()) return false;
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  const bool written = WriteAll(descriptor, block);
  // A failed close can mean lost data too.
  return ::close(descriptor) == 0 && written;
}

ProtectedFiles::ProtectedFiles(const std::string& folder, const std::vector<std::string>& files) {
  for (const std::string& path : files) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) files_.emplace_back(status.st_dev, status.st_ino);
  }
  std::sort(files_.begin(), files_.end());
  folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat status {};
  if (folder_ >= 0 && ::fstat(folder_, &status) == 0) folderId_ = {status.st_dev, status.st_ino};
  gProtected = this;
}

ProtectedFiles::~ProtectedFiles() {
  if (gProtected == this) gProtected = nullptr;
  if (folder_ >= 0) (void)::close(folder_);  // only held open
}

bool ProtectedFiles::IsTheFolder(dev_t device, ino_t inode) const {
  return folder_ >= 0 && folderId_ == std::make_pair(device, inode);
}

bool ProtectedFiles::Contains(dev_t device, ino_t inode) const {
  return std::binary_search(files_.begin(), files_.end(), std::make_pair(device, inode));
}

bool CanReplace(const std::string& path) {
  std::string target;
  bool replacing = false;
  struct stat old {};
  return ResolveTarget(path, target, replacing, old);
}

bool ReplaceFile(const std::string& path, const ByteBlock& block) {
  std::string target;
  bool replacing = false;
  struct stat old {};
  if (!ResolveTarget(path, target, replacing, old)) return false;
  std::optional<NewFile> file = CreateNewFile(FolderOf(target), 0666);
  if (!file) return false;
  // Over an old file the data is on the disk before the rename makes it the target, so that a
  // crash at any moment finds the old file or the whole new one; a failed fsync is a failed
  // write. A new target has nothing to lose, and waiting for the disk, several round trips to it,
  // would slow a batch of small pictures much (docs/performance.md).
  bool done = WriteAll(file->descriptor, block) &&
              (!replacing || (KeepOwnerAndMode(file->descriptor, old) &&
                              ::fsync(file->descriptor) == 0));
  done = ::close(std::exchange(file->descriptor, -1)) == 0 && done;
  // What stands at the target is looked at again just before the rename, which the checks above
  // may have been long before: it must still be what the new file was made for.
  std::string now;
  bool replacingNow = false;
  struct stat current {};
  const auto unchanged = [&] {
    return now == target && replacingNow == replacing &&
           (!replacing || (current.st_dev == old.st_dev && current.st_ino == old.st_ino));
  };
  done = done && GiveHiddenName(*file) && ResolveTarget(path, now, replacingNow, current) &&
         unchanged() && ::rename(file->name.c_str(), target.c_str()) == 0;
  if (done) file->name.clear();  // renamed: nothing to remove
  Discard(*file);
  return done;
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

}  // namespace platform
