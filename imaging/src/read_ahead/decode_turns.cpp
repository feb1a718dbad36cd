/*
 * Hands out rising tickets and runs each decode on the calling thread while fewer than cores_ are
 * running. The rest wait by ticket until a finishing thread drains them.
 */
#include "read_ahead/decode_turns.h"

#ifndef _WIN32
#include <sched.h>
#endif

#include <algorithm>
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
    // The map is ordered by ticket, so begin() is the earliest picture waiting. With tickets 5 and
    // 3 queued, 3 runs first. The thread keeps its slot in running_ until the queue is empty.
    work = std::move(queued_.begin()->second);
    queued_.erase(queued_.begin());
  }
  --running_;
}

int UsableCores() {
#ifndef _WIN32
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (::sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0) {
    return CPU_COUNT(&usable);
  }
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace imaging
