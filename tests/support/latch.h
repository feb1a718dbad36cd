#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace testsupport {

// A count that threads wait on until it reaches zero, as std::latch, on a mutex and a condition
// variable: the C++ library of MinGW's GCC 12 can lose the wake-up of std::latch::wait (its
// atomic waits have no system wait below them), which would hang a test now and then.
class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down() {
    const std::lock_guard lock(mutex_);
    if (count_ > 0 && --count_ == 0) reached_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    reached_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::ptrdiff_t count_;
};

}  // namespace testsupport
