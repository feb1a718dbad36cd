#pragma once

#include <sys/stat.h>

#include "files/file_status.h"

// Private to the files library: a status as the system gives it, in the library's terms.
namespace files {

FileStatus StatusFrom(const struct stat& status);

}  // namespace files
