#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "read_ahead/decode_turns.h"

// Private to the imaging library: what the threads that read pictures ahead share.
namespace imaging {

// What the threads reading pictures ahead share with each other and with the read-ahead that
// starts them, beyond the life of any one run: the turns on the cores, and the count of reads
// still running, those of pictures let go included. A thread stuck in a read of a slow file
// system holds on to nothing but its job and this. Shared: the process holds one reference until
// it exits (OfThisProcess), and each thread one until it ends, so that nothing a thread still
// uses goes away under it, and nothing is left behind once the last one is gone.
class ReadAheadThreads {
 public:
  explicit ReadAheadThreads(int cores) : turns_(cores) {}
  ReadAheadThreads(const ReadAheadThreads&) = delete;
  ReadAheadThreads& operator=(const ReadAheadThreads&) = delete;

  // The one of this process, made on the first call, on the cores the process may use then.
  static const std::shared_ptr<ReadAheadThreads>& OfThisProcess();

  DecodeTurns& Turns() { return turns_; }

  // Counts a read in, unless `most` are running already: then nothing is counted, and the
  // picture is left to be read in turn.
  bool StartRead(int most);
  void EndRead() { readsRunning_.fetch_sub(1); }

  // How many pictures read ahead were decoded to the end, for tests and measurements: a decode
  // that was let go before its end is not counted.
  int PicturesDecoded() const { return picturesDecoded_.load(); }
  void NotePictureDecoded() { picturesDecoded_.fetch_add(1); }

 private:
  DecodeTurns turns_;
  std::atomic<int> readsRunning_{0};
  std::atomic<int> picturesDecoded_{0};
};

// Runs `body` on a thread of its own that nobody waits for. `body` must not throw. Throws
// std::system_error when no thread can be had, std::bad_alloc when no memory.
void RunOnAThreadOfItsOwn(std::function<void()> body);

}  // namespace imaging
