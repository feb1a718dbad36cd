#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <functional>
#include <memory>
#include <string>

#include "common/byte_block.h"
#include "common/error.h"
#include "files/folder.h"

// Private to the files library: the program's own new files.
namespace files {

class RunFiles;

// The permission bits a new file is made with, where the system has them.
#ifdef _WIN32
using FileMode = unsigned;
#else
using FileMode = mode_t;
#endif

// A new file of the program's own in a held folder, open for writing, and gone with this object
// unless it was put in place. Where the file system allows, it has no name in the folder until it
// is put in place (O_TMPFILE), so that a process killed on the way leaves nothing; otherwise, and
// on its way to replacing a file, it has a hidden marked name (see HiddenName). From its
// creation to its end it is locked through a descriptor of its own, which tells another run's
// clean-up that it is in use. On Windows it always has a hidden marked name (and the hidden
// attribute), and is held from its creation to its end by a handle that lets nobody remove it.
class NewFile {
 public:
  // Creates the file in `folder` with `mode` (the umask applies, as to any new file), noted in
  // `run` when there is one.
  static common::Result<NewFile> Create(std::shared_ptr<const Folder> folder, FileMode mode,
                                        RunFiles* run);

  ~NewFile();
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

#ifndef _WIN32
  // The descriptor to write through, until FinishWriting.
  int Descriptor() const { return writing_.Get(); }
#endif
  FileId Id() const { return id_; }

  common::Result<void> Write(const common::ByteBlock& block);
  // Waits for the disk to hold what was written.
  common::Result<void> Sync();
  // Closes the descriptor written through; a failed close can mean lost data.
  common::Result<void> FinishWriting();

  // A path that reaches the file to read it: through /proc where it works, else its name.
  std::string ReadPath() const;

  // Puts the file at `name` in its folder, where nothing may stand: should a file have appeared
  // there since it was looked at, that file stays and this one is not put in place.
  common::Result<void> PlaceAsNew(const std::string& name);
  // Puts the file at `name` in its folder over the file `old`, only while that file is still
  // what stands there.
  common::Result<void> PlaceOver(const std::string& name, FileId old);

 private:
  NewFile() = default;
#ifdef _WIN32
  // The file by its hidden name, opened to be renamed, in place of the handle that held it.
  common::Result<UniqueHandle> TakeToRename();
  // Gives the file, through `file`, the attributes `attributes` and the name `name` in its
  // folder, over whatever is there when `replace` says so.
  common::Result<void> Rename(void* file, unsigned long attributes, const std::string& name,
                              bool replace);

  std::shared_ptr<const Folder> folder_;
  UniqueHandle writing_;
  UniqueHandle lock_;  // from FinishWriting on: lets others read it, nobody write or remove it
#else
  // Gives an unnamed file its hidden name.
  common::Result<void> Name();

  std::shared_ptr<const Folder> folder_;
  UniqueDescriptor writing_;
  UniqueDescriptor lock_;  // holds the lock, and reaches the file after writing_ is closed
#endif
  std::string hiddenName_;  // empty while the file has no name in the folder, or once placed
  FileId id_;
};

// For tests only; the program leaves it as it is. A file system without unnamed files, and another
// program acting at a name at the one moment that matters: just before a new file is created
// under a hidden name, or is put at the target's name (before PlaceOver's last look at what
// stands there).
struct NewFileSeam {
  bool unnamedFiles = true;  // false: every new file is made under a hidden name
  std::function<void(const Folder& folder, const std::string& name)> beforeTakingName;
};
NewFileSeam& TestSeam();

}  // namespace files
