#include "read_ahead/threads.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <system_error>
#else
#include <thread>
#endif

#include <cstdint>
#include <memory>
#include <utility>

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

#ifdef _WIN32

// A thread of the C library's own rather than a std::thread: MinGW's std::thread is a thread of
// its POSIX layer, whose detach frees the thread's record at once when the thread has ended
// already, while the ending thread's exit callback may yet free the same record again, after a
// thread started meanwhile was given it; that thread then never runs its function, and a read
// ahead waits for it forever (seen under Wine about once in a few thousand pictures).
void RunOnAThreadOfItsOwn(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  const auto run = [](void* given) -> unsigned {
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(given));
    (*work)();
    return 0;
  };
  const std::uintptr_t thread = ::_beginthreadex(nullptr, 0, run, owned.get(), 0, nullptr);
  if (thread == 0) throw std::system_error(errno, std::generic_category(), "_beginthreadex");
  owned.release();  // now the thread's
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
}

#else

void RunOnAThreadOfItsOwn(std::function<void()> body) { std::thread(std::move(body)).detach(); }

#endif

}  // namespace imaging
