#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

// Private to the imaging library: the turns that the decodes read ahead take on the processor's
// cores.
namespace imaging {

// The decodes ahead take turns for the processor's cores: as many run at once as the process may
// use cores, the one of the earliest picture first. More decodes than cores would share them by
// turns, each evicting the others' tables and rows from the caches. A thread that ends a decode
// goes straight on to the next one waiting, rather than waking the thread that read it: such a
// thread, woken while every core was busy, would queue behind another decode on one core while
// another core stood idle (docs/performance.md).
class DecodeTurns {
 public:
  explicit DecodeTurns(int cores) : cores_(cores) {}

  // The place of a picture in the queue, in the order the pictures are started.
  std::uint64_t Ticket();

  // Runs `work` on the calling thread when fewer decodes run than there are cores, and then, on
  // this thread still, whatever work is waiting, the earliest first. Otherwise leaves `work`
  // waiting for the first thread that ends a decode. `work` must not throw; leaving it waiting
  // may (std::bad_alloc), and then nothing was left waiting.
  void Run(std::uint64_t ticket, std::function<void()> work);

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::function<void()>> queued_;
  std::uint64_t nextTicket_ = 0;
  int running_ = 0;
  const int cores_;
};

// How many cores this process may use.
int UsableCores();

}  // namespace imaging
