#include "read_ahead/decode_turns.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>
#include <utility>

namespace imaging {

std::uint64_t DecodeTurns::Ticket() {
  const std::lock_guard lock(mutex_);
  return nextTicket_++;
}

void DecodeTurns::Run(std::uint64_t ticket, std::function<void()> work) {
  std::unique_lock lock(mutex_);
  if (running_ >= cores_) {
    queued_.emplace(ticket, std::move(work));
    return;
  }
  ++running_;
  for (;;) {
    lock.unlock();
    work();
    work = nullptr;  // what it holds goes before the next
    lock.lock();
    if (queued_.empty()) break;
    work = std::move(queued_.begin()->second);
    queued_.erase(queued_.begin());
  }
  --running_;
}

int UsableCores() {
#ifdef _WIN32
  // The processors of the process's affinity mask, within its processor group.
  DWORD_PTR usable = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &usable, &system) != 0 && usable != 0) {
    return std::popcount(static_cast<std::uint64_t>(usable));
  }
#else
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (::sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0) {
    return CPU_COUNT(&usable);
  }
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace imaging
