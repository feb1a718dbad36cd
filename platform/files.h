#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// A wildcard search of one folder. Only entries that are not directories are returned, hidden
// ones included; the pattern after the last separator matches ignoring letter case. Within one
// search the names come sorted ignoring letter case (ties by bytes), so runs repeat.
class FileSearch {
 public:
  FileSearch();
  ~FileSearch();
  FileSearch(const FileSearch&) = delete;
  FileSearch& operator=(const FileSearch&) = delete;

  bool IsOpen() const;

 private:
  friend std::string FindFileFirst(std::string_view, FileSearch&);
  friend std::string FindFileNext(FileSearch&);
  friend void CloseSearch(FileSearch&);
  struct State;
  std::unique_ptr<State> state_;
};

// Closes any search open on the handle and starts one; the first matching bare name, or the
// empty text when nothing matches or the folder cannot be searched.
std::string FindFileFirst(std::string_view searchText, FileSearch& search);
// The next bare name, or the empty text at the end, where the search closes itself.
std::string FindFileNext(FileSearch& search);
void CloseSearch(FileSearch& search);

// Creates or empties the file and writes exactly the block. False when the path is empty or the
// file cannot be opened or written.
bool WriteFile(const std::string& path, const ByteBlock& block);

// A file written under a hidden unique name in the folder of a given path, removed when this
// object goes away, whatever happened in between.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile();
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Writes the block to a new temporary file beside `neighbour` (same folder). Absent when the
// folder does not exist or the file cannot be created or written completely.
std::optional<TemporaryFile> WriteTemporaryFileBeside(const std::string& neighbour,
                                                      const ByteBlock& block);

// Replaces the file at `path` with exactly the block, or leaves it as it was. The block goes to a
// hidden temporary file in the same folder and only then is renamed over the old file, so that
// a process killed on the way leaves at most that hidden file. When a file is there to be
// replaced, the block is flushed to the disk before the rename: after a power cut the path holds
// the old file or the whole new one. A new file is renamed into place without waiting for the
// disk, as GLib's g_file_set_contents does by default: a power cut may cost the new file, never
// one that was there. A symbolic link at `path` is followed to the file it names. A replaced
// file keeps its permission bits, a new one gets those of any new file. False when any step
// fails, with the temporary file removed.
bool ReplaceFile(const std::string& path, const ByteBlock& block);

// True when both texts name one and the same existing folder, however they are spelled
// ("pics", "pics/", "./pics", a symbolic link to it).
bool SameExistingFolder(const std::string& a, const std::string& b);

}  // namespace platform
