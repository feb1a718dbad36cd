#pragma once

#include <memory>
#include <string>

#include "common/byte_block.h"
#include "common/error.h"

// The files library's interface: files of the program's own, for a moment, beside a target.
namespace files {

class NewFile;
class RunFiles;

// A file of the program's own beside a target, read by Path() and gone when this object goes,
// whatever happened in between. Where the file system allows, it never has a name in the folder
// at all, so that a killed process leaves nothing behind; elsewhere it has a hidden name marked
// as the program's own, and is locked while in use (see RunFiles's clean-up).
class TemporaryFile {
 public:
  TemporaryFile();
  ~TemporaryFile();
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;

  // A path to read the file by.
  const std::string& Path() const { return path_; }

 private:
  friend common::Result<TemporaryFile> WriteTemporaryFileBeside(const std::string&,
                                                                const common::ByteBlock&,
                                                                RunFiles*);
  std::unique_ptr<NewFile> file_;
  std::string path_;
};

// Writes the block to a new temporary file in the folder of `neighbour`: within a run (`run` not
// null) the folder the run holds for it (see TargetPlace). Fails when the folder cannot be opened
// or the file cannot be created or written completely.
common::Result<TemporaryFile> WriteTemporaryFileBeside(const std::string& neighbour,
                                                       const common::ByteBlock& block,
                                                       RunFiles* run);

}  // namespace files
