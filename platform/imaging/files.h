#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/imaging/error.h"
#include "platform/imaging/folder.h"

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
  static Result<ByteBlock> Allocate(std::size_t size);  // OutOfMemory when it is not there
};
void ReleaseByteBlock(ByteBlock& block);

class NewFile;

// A file of the program's own beside a target, read by Path() and gone when this object goes,
// whatever happened in between. Where the file system allows, it never has a name in the folder
// at all, so that a killed process leaves nothing behind; elsewhere it has a hidden name marked
// as the program's own, and is locked while in use (see RunScope's clean-up).
class TemporaryFile {
 public:
  TemporaryFile();
  ~TemporaryFile();
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;

  // A path to read the file by.
  const std::string& Path() const { return path_; }

 private:
  friend Result<TemporaryFile> WriteTemporaryFileBeside(const std::string&, const ByteBlock&);
  std::unique_ptr<NewFile> file_;
  std::string path_;
};

// Writes the block to a new temporary file in the folder of `neighbour`, the run's target folder
// when it is that one (see TargetPlace). Fails when the folder cannot be opened or the file
// cannot be created or written completely.
Result<TemporaryFile> WriteTemporaryFileBeside(const std::string& neighbour,
                                               const ByteBlock& block);

// Where a file written to a path goes: the entry `name` of `folder`, held open, and what stands
// there now. A symbolic link at the path is followed to the end of its chain, each link read from
// the folder that holds it and every folder on the way entered by descriptor, never through a
// link the system would follow by itself: so the file found is the one the chain led to when it
// was read, whatever is renamed or swapped meanwhile.
struct Target {
  std::shared_ptr<const Folder> folder;
  std::string name;
  std::optional<struct stat> old;  // the file there now; absent for a new file
};

// The target of `path`, when a file may be put there: nothing is there (and no link led there),
// or a regular file that this process may write (with its effective user and groups, access
// control lists included; for the superuser, one with a write bit set). Refused as
// WouldWriteOverSource when the run protects the file or its folder is the run's source folder
// (see RunScope). A link that leads nowhere is refused: the file it names could lie anywhere,
// outside the folder the user chose.
Result<Target> ResolveTarget(const std::string& path);

// Replaces the file at the target with exactly the block, or leaves everything as it was. The
// block goes to a new file in the target's folder (see TemporaryFile), which takes the target's
// name only when complete, so that a process killed on the way leaves the old file. Over an old
// file it first takes on the old one's owner and group, its access control list, its extended
// attributes and its mode (set-user-ID, set-group-ID and sticky bits included); an owner or
// group this process may not give fails the replacement, the old file untouched. It is then
// flushed to the disk before the rename: after a power cut the name holds the old file or the
// whole new one. A new file is put in place without waiting for the disk, as GLib's
// g_file_set_contents does by default: a power cut may cost the new file, never one that was
// there. Whatever stands at the name is checked once more just before, and a file that took the
// old one's place meanwhile, or appeared where there was none, stays as it is.
Result<void> ReplaceFile(const Target& target, const ByteBlock& block);
Result<void> ReplaceFile(const std::string& path, const ByteBlock& block);

// True when both texts name one and the same existing folder, however they are spelled
// ("pics", "pics/", "./pics", a symbolic link to it).
bool SameExistingFolder(const std::string& a, const std::string& b);

}  // namespace platform
