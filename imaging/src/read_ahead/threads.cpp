#include "read_ahead/threads.h"

namespace imaging {

const std::shared_ptr<ReadAheadThreads>& ReadAheadThreads::OfThisProcess() {
  // The process's own reference, dropped as the process exits; threads still reading then keep
  // the object for as long as they run.
  static const std::shared_ptr<ReadAheadThreads> threads =
      std::make_shared<ReadAheadThreads>(UsableCores());
  return threads;
}

bool ReadAheadThreads::StartRead(int most) {
  int running = readsRunning_.load();
  do {
    if (running >= most) return false;
  } while (!readsRunning_.compare_exchange_weak(running, running + 1));
  return true;
}

}  // namespace imaging
