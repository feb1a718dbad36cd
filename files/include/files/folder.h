#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/error.h"

// The files library's interface: folders held open by descriptor (a handle on Windows), and
// files named relative to them, so that what the program checks and what it then reads or writes
// are found the same way, whatever is renamed, moved or swapped for a link in between.
namespace files {

#ifdef _WIN32
// A handle of the system's (a HANDLE), closed with this object.
struct CloseHandleOf {
  void operator()(void* handle) const;
};
using UniqueHandle = std::unique_ptr<void, CloseHandleOf>;
#else
// A descriptor, closed with this object.
class UniqueDescriptor {
 public:
  UniqueDescriptor() = default;
  explicit UniqueDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~UniqueDescriptor();
  UniqueDescriptor(UniqueDescriptor&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)) {}
  UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept;
  UniqueDescriptor(const UniqueDescriptor&) = delete;
  UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

  int Get() const { return descriptor_; }
  bool IsOpen() const { return descriptor_ >= 0; }

  // Closes it now. For a file written through it, an error here can mean lost data, so it comes
  // back as the system's errno value; 0 when the close went well.
  int Close();

 private:
  int descriptor_ = -1;
};
#endif

// What tells two files apart on one machine: on Linux the device and the inode, on Windows the
// volume's serial number and the file's index on it.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;

#ifndef _WIN32
  static FileId Of(const struct stat& status) { return {status.st_dev, status.st_ino}; }
#endif
  auto operator<=>(const FileId&) const = default;
};

// A folder opened once and held open. Its descriptor opens nothing by itself (O_PATH); on Windows
// its handle may list the folder and no more. Every lookup relative to it reaches the folder that
// the text named when it was opened.
class Folder {
 public:
  // The folder `text` names now, through any links. NotFound when nothing is there or it is no
  // folder.
  static common::Result<std::shared_ptr<const Folder>> Open(const std::string& text);
  // The folder `name` in `parent`, never through a link (NotRegularFile for one).
  static common::Result<std::shared_ptr<const Folder>> OpenIn(const Folder& parent,
                                                              const std::string& name);

#ifdef _WIN32
  void* Handle() const { return handle_.get(); }
#else
  int Descriptor() const { return descriptor_.Get(); }
#endif
  FileId Id() const { return id_; }
  // The text it was opened by: a path for it only where descriptors cannot be named (no /proc),
  // and on Windows for a relative link's "..", which the system takes as a step back in the text.
  const std::string& Text() const { return text_; }

 private:
  Folder() = default;
#ifdef _WIN32
  static common::Result<std::shared_ptr<const Folder>> Adopt(UniqueHandle handle, std::string text);
  UniqueHandle handle_;
#else
  static common::Result<std::shared_ptr<const Folder>> Adopt(int descriptor, std::string text);
  UniqueDescriptor descriptor_;
#endif
  FileId id_;
  std::string text_;
};

// A file by its name in a held folder, or by a path taken as it stands when `folder` is null.
struct PathAt {
  std::shared_ptr<const Folder> folder;
  std::string name;

  static PathAt AsItStands(std::string path) { return {nullptr, std::move(path)}; }
#ifndef _WIN32
  int At() const { return folder ? folder->Descriptor() : AT_FDCWD; }
#endif
};

// What stands at a name.
enum class EntryKind { RegularFile, Folder, Link, Pipe, Socket, Device, Other };

// What an entry that is not a regular file is, in words: "a folder", "a pipe", "a socket", "a
// device"; "something else" for anything stranger.
std::string KindOfEntry(EntryKind kind);

#ifndef _WIN32
EntryKind EntryKindOf(mode_t mode);

// A path that opens the file of an open descriptor anew, and whether such paths work here
// (/proc is mounted).
std::string DescriptorPath(int descriptor);
bool DescriptorPathsUsable();
#endif

}  // namespace files
