#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The user nobody, whom tests run as where the test itself runs as root: a run gone wrong can
// then write only where the test has let that user write.
namespace testsupport {

inline constexpr uid_t kNobody = 65534;  // the user, and its group

// How setpriv runs a program as the user nobody, with no group of root's.
inline const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=65534",
                                                   "--regid=65534", "--clear-groups", "--"};

// Gives a file, or a folder and everything in it, to the user nobody; links in the folder are
// not followed.
void GiveToNobody(const std::string& path);

// A copy of the build's file `file` (a program, a library to preload) that the user nobody may
// read and run: the build folder may be closed to other users, as a clone in root's home (mode
// 0700) is. Made once a process, in a folder of its own that anyone may enter, removed at exit.
const std::string& ReachableByNobody(const std::string& file);

// The file to run under `runAs`: `file` itself when that is empty, else the copy above.
inline const std::string& ToRunAs(const std::vector<std::string>& runAs, const std::string& file) {
  return runAs.empty() ? file : ReachableByNobody(file);
}

// While it lives, a process run by root acts as the user nobody, with no group of root's, so
// that a run gone wrong cannot write where the test has not let that user write: not at the root
// of the file system, which a folder text emptied during a run names. Other users keep their
// own rights. A test whose run could name the root skips when RootIsWritable() holds all the same.
class ActingAsNobody {
 public:
  ActingAsNobody();
  ~ActingAsNobody();
  ActingAsNobody(const ActingAsNobody&) = delete;
  ActingAsNobody& operator=(const ActingAsNobody&) = delete;

  static bool RootIsWritable();

 private:
  bool wasRoot_ = false;
  gid_t group_ = 0;
  std::vector<gid_t> groups_;
};

}  // namespace testsupport
