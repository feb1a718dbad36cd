#pragma once

#include <string>

#include "common/byte_block.h"
#include "common/error.h"
#include "files/temporary_file.h"

// The platform's interface: writing the bytes of a picture to a file.
namespace platform {

// Writes `bytes` to a new temporary file beside `target` (files::WriteTemporaryFileBeside), in
// the folder the run under way (imaging::RunScope::Current()) holds for it. The file is gone
// with the object returned.
common::Result<files::TemporaryFile> WriteTemporaryFileBeside(const std::string& target,
                                                              const common::ByteBlock& bytes);

}  // namespace platform
