#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What the tests need to run a program as a child process, and to wait for what it does.
namespace testsupport {

// This process's environment without the variables named in `unset` and those `added` sets,
// followed by `added` (each NAME=value).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& unset,
                                          const std::vector<std::string>& added);

// The texts as the null-terminated array execve() and posix_spawn() take; they must outlive it.
std::vector<char*> Pointers(std::vector<std::string>& texts);

// Waits for the child to end, however long it takes, and gives its status as waitpid() does;
// what it used goes into `usage` when that is given. The kernel counts a child's peak memory
// (ru_maxrss) from before its exec() too: with that of the process that started it.
int Reap(pid_t child, rusage* usage = nullptr);

// Looks whether `done` holds every few milliseconds until it does or `limit` is over; whether it
// did. For a thing another process does that tells no one, such as a file it makes.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace testsupport
