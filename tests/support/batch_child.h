#pragma once

// The batch driver, trevanik-batch, run as a child process of a test, with the fault library
// preloaded, under limits or as another user; and what the tests need around it: strict JPEG
// checks, the status lines of a run. A target linking this file defines TREVANIK_BATCH and
// TREVANIK_FAULT_SHIM, the paths of the two programs.

#include <sys/resource.h>
#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/pictures.h"

namespace testsupport {

// The status line a batch run shows after a picture.
std::string StatusLine(int current, int succeeded, int failed, int total);

// One whole JPEG picture of width x height: every row decodes without a warning, and the
// end-of-image marker closes the file.
bool IsCompleteJpeg(const testpictures::Bytes& file, int width, int height);

// A regular file's bytes; nothing for anything else or nothing at all.
std::optional<testpictures::Bytes> Content(const std::string& path);

// Whether a name is of the program's hidden temporary files: ".trevanik-" ... ".tmp".
bool IsProgramTemporary(const std::string& name);

struct Child {
  std::vector<std::string> arguments;    // after the program's name
  std::vector<std::string> environment;  // NAME=value, over this process's own
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool preloadShim = false;
  std::vector<std::string> runAs;  // a command the program runs under, such as setpriv's
  int secondsAllowed = 0;          // when not 0, the child is killed once they are over
};

struct Outcome {
  int exitCode = -1;  // -1 when the process did not exit by itself
  int signal = 0;     // the signal that ended it, if one did
  bool timedOut = false;
  std::vector<std::string> statuses;
  std::vector<std::string> messages;
  std::string summary;  // the driver's one line
};

// Starts the child with its standard output on a pipe; the pipe's reading end comes back in
// `output`. When `input` is given, the child's standard input is a pipe too, whose writing end
// comes back there.
pid_t Start(const Child& child, int& output, int* input = nullptr);

// Reads the child's lines to the end and waits for it, killing it when it outlives its time.
Outcome Finish(pid_t pid, int output, int secondsAllowed = 0);

Outcome RunBatch(const Child& child);

// A run converting every picture of `source` into `target` at side x side, each step printed.
Child BatchChild(const std::string& source, const std::string& target, int side);

// The next line the child writes, without its line end; absent when the child closes its output
// or writes nothing for a minute.
std::optional<std::string> ReadLine(int output, std::string& pending);

// A source folder of small BMPs under these names, and an empty target folder.
void MakeFolders(const std::string& in, const std::string& out,
                 std::initializer_list<const char*> names);

}  // namespace testsupport
