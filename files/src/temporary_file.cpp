/*
 * Writes a block into a new file, mode 0600, made in the folder that holds the place of
 * `neighbour`, and returns it as a TemporaryFile that owns the NewFile. A failure at any step
 * returns its error at once, before any TemporaryFile exists.
 */
#include "files/temporary_file.h"

#include <memory>
#include <utility>

#include "files/run_files.h"
#include "new_file.h"

namespace files {

using common::ByteBlock;
using common::Result;

TemporaryFile::TemporaryFile() = default;
TemporaryFile::~TemporaryFile() = default;
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept = default;
TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept = default;

Result<TemporaryFile> WriteTemporaryFileBeside(const std::string& neighbour, const ByteBlock& block,
                                               RunFiles* run) {
  Result<PathAt> place = TargetPlace(neighbour, run);
  if (!place) return std::unexpected(place.error());
  Result<NewFile> file = NewFile::Create(place->folder, 0600, run);
  if (!file) return std::unexpected(file.error());
  if (Result<void> written = file->Write(block); !written) return std::unexpected(written.error());
  if (Result<void> closed = file->FinishWriting(); !closed) return std::unexpected(closed.error());
  TemporaryFile temporary;
  temporary.file_ = std::make_unique<NewFile>(std::move(*file));
  // The path is read from the NewFile now held on the heap, after the move, not from the
  // moved-from local.
  temporary.path_ = temporary.file_->ReadPath();
  return temporary;
}

}  // namespace files
