#pragma once

#include <sys/resource.h>
#include <sys/time.h>

// The CPU time this process has used so far, user and system, in milliseconds.
inline double CpuMs() {
  rusage usage{};
  (void)getrusage(RUSAGE_SELF, &usage);  // cannot fail for RUSAGE_SELF
  const auto ms = [](const timeval& t) {
    return 1e3 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_usec);
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}
