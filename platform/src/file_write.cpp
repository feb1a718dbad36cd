/*
 * Writes bytes to a temporary file beside the target path, passing the current run's files along
 * when a run scope is active.
 */
#include "platform/file_write.h"

#include "imaging/run_scope.h"

namespace platform {

common::Result<files::TemporaryFile> WriteTemporaryFileBeside(const std::string& target,
                                                              const common::ByteBlock& bytes) {
  imaging::RunScope* run = imaging::RunScope::Current();
  // With no current run scope, the file layer gets nullptr in place of a run's files.
  return files::WriteTemporaryFileBeside(target, bytes, run != nullptr ? &run->Files() : nullptr);
}

}  // namespace platform
