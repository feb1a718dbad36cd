#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

// The temporary folder is TMPDIR's where that is set, as for every other program.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "trevanik-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Each folder is opened up before it is entered, so that folders a test made unreadable or
  // read-only go too; links are never followed. What cannot be removed stays: a destructor has
  // no one to tell.
  std::error_code error;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  for (fs::recursive_directory_iterator entry(path_, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (entry->symlink_status(ignored).type() == fs::file_type::directory) {
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, error);
}

}  // namespace testsupport
