#pragma once

namespace cli {

// Whether the arguments are for the command line: one of them is an option ("-W", "--help",
// "--"). A file manager's "Open with" passes absolute paths, which never start with "-".
bool IsCommandLine(int argc, char** argv);

// Converts as the arguments say, without the window, and returns the exit status: 0 when every
// picture was converted, 1 when some failed (each named on standard error with the reason), 2
// for a usage error or a run that could not start, 128 + the signal's number when SIGINT,
// SIGTERM or SIGHUP stopped it after the picture in progress. May reorder argv.
int RunCommandLine(int argc, char** argv);

}  // namespace cli
