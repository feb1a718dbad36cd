#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The imaging library's file writing.
namespace platform {

// The one separator the program puts between a folder and a name.
inline constexpr std::string_view kPathSeparator = "/";

// A block of bytes owned by whoever holds it. Allocated without zeroing, since every byte is
// written right after; an empty block is the answer to an allocation that failed.
struct ByteBlock {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;

  bool empty() const { return size == 0; }
  static ByteBlock Allocate(std::size_t size);  // empty when the memory is not there
};
void ReleaseByteBlock(ByteBlock& block);

// Creates or empties the file and writes exactly the block. False when the path is empty or the
// file cannot be opened or written.
bool WriteFile(const std::string& path, const ByteBlock& block);

// A file of the program's own in the folder of a given path, gone when this object goes,
// whatever happened in between. Where the file system allows, it never has a name in the folder
// at all (a killed process leaves nothing behind) and Path() reaches it through /proc; elsewhere
// it has a hidden unique name, ".trevanik-XXXXXX.tmp", and is locked for as long as it is in
// use, so that RemoveLeftovers can tell it from one a killed process left.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // A path to read the file by.
  const std::string& Path() const { return path_; }

 private:
  friend std::optional<TemporaryFile> WriteTemporaryFileBeside(const std::string&,
                                                               const ByteBlock&);
  std::string path_;
  std::string name_;  // the hidden name in the folder; empty when the file has none
  int lock_ = -1;     // a descriptor of the file, holding its lock
};

// Writes the block to a new temporary file beside `neighbour` (same folder). Absent when the
// folder does not exist or the file cannot be created or written completely.
std::optional<TemporaryFile> WriteTemporaryFileBeside(const std::string& neighbour,
                                                      const ByteBlock& block);

// While one of these lives, ReplaceFile refuses to replace any of the files it was given, and to
// put any file in the folder it was given, however a path reaches them (another spelling, a
// symbolic or a hard link): a folder run never writes over a picture it reads, whatever the
// target folder turns out to be. Files and the folder are told apart by device and inode, taken
// when this object is made; the folder is held open meanwhile, which keeps its number on file
// systems that number their entries only while they are in use.
class ProtectedFiles {
 public:
  ProtectedFiles(const std::string& folder, const std::vector<std::string>& files);
  ~ProtectedFiles();
  ProtectedFiles(const ProtectedFiles&) = delete;
  ProtectedFiles& operator=(const ProtectedFiles&) = delete;

  bool Contains(dev_t device, ino_t inode) const;
  bool IsTheFolder(dev_t device, ino_t inode) const;

 private:
  std::vector<std::pair<dev_t, ino_t>> files_;  // sorted
  int folder_ = -1;
  std::pair<dev_t, ino_t> folderId_{};
};

// Whether ReplaceFile may put a file at `path`: nothing is there, or a regular file that this
// process may write (with its effective user and groups, access control lists included; for the
// superuser, one with a write bit set) and that no ProtectedFiles holds. A symbolic link is
// judged by the file it leads to; one that leads nowhere is refused, since the file it names
// could lie anywhere, outside the folder the user chose.
bool CanReplace(const std::string& path);

// Replaces the file at `path` with exactly the block, or leaves it as it was; false, changing
// nothing, when CanReplace refuses or any step fails. The block goes to a temporary file in the
// same folder (see TemporaryFile), which is renamed over the old file only when complete, so that
// a process killed on the way leaves the old file. When a file is there to be replaced, the block
// is flushed to the disk before the rename: after a power cut the path holds the old file or the
// whole new one. A new file is renamed into place without waiting for the disk, as GLib's
// g_file_set_contents does by default: a power cut may cost the new file, never one that was
// there. A symbolic link at `path` is followed to the file it names. A replaced file keeps its
// permission bits (set-group-ID and sticky included), its group, and its owner where this
// process may set them; a new one gets those of any new file.
bool ReplaceFile(const std::string& path, const ByteBlock& block);

// Removes the hidden temporary files that a killed or cut-off run of the program left in the
// folder of `path`: files of this user named as TemporaryFile names them and locked by no
// process. Nothing else is touched.
void RemoveLeftoversBeside(const std::string& path);

// True when both texts name one and the same existing folder, however they are spelled
// ("pics", "pics/", "./pics", a symbolic link to it).
bool SameExistingFolder(const std::string& a, const std::string& b);

}  // namespace platform
