/*
 * Helpers for running a program as a child and waiting on it. ChildEnvironment builds the
 * NAME=value texts and Pointers turns them into the null-terminated array that exec-style calls
 * take. Reap collects the child's exit status, and PollUntil waits for things the child leaves
 * behind.
 */
#include "support/child_process.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace testsupport {

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& unset,
                                          const std::vector<std::string>& added) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name is the text up to the first '='; an entry with no '=' gives npos, so the whole text
    // is taken as the name.
    const std::string name = text.substr(0, text.find('='));
    const auto named = [&name](const std::string& other) {
      // Both a bare NAME and NAME=value match, so an entry of `added` such as LANG=C also drops
      // the inherited LANG it replaces.
      return other == name || other.starts_with(name + "=");
    };
    if (std::none_of(unset.begin(), unset.end(), named) &&
        std::none_of(added.begin(), added.end(), named)) {
      environment.push_back(text);
    }
  }
  environment.insert(environment.end(), added.begin(), added.end());
  return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  // The pointers point into each string's buffer, so any later change to `texts` that reallocates
  // a string leaves them dangling.
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int Reap(pid_t child, rusage* usage) {
  int status = 0;
  // The wait is retried when a signal interrupts it; any other error ends the loop with status
  // still 0.
  while (::wait4(child, &status, 0, usage) < 0 && errno == EINTR) {}
  return status;
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The deadline is checked only after done() has been tried, so a limit of zero still tests
    // once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
