// The heap of a run of many pictures on Windows. The system's heap gives every block over about
// half a megabyte pages of their own and hands them back when the block is freed: each picture
// would pay again, in page faults and pages cleared by the system, for the file, pixel and JPEG
// blocks that the picture before it freed. Here the program's own large blocks are kept when
// freed, up to a bound, and serve the next ones of about their size, as the C library's heap does
// on Linux once UsePictureHeap has set it up.
//
// Every block of the program's operator new carries a header of 16 bytes (which keeps the
// system's 16-byte alignment) saying whether it came from the heap or is a large block of its
// own; operator delete reads it. The aligned forms of new and delete are the C++ library's own,
// a pair of their own.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <span>

#include "common/kept_blocks.h"
#include "platform/runtime.h"

namespace platform {

namespace {

// From here on a block is a mapping of its own, kept when freed.
constexpr std::size_t kLargeBlock = std::size_t{256} << 10;
// What the kept blocks may hold in all: a run of camera pictures on every core.
constexpr std::size_t kMostKept = std::size_t{128} << 20;
constexpr std::size_t kKeptBlocks = 16;
constexpr std::size_t kMappingGrain = std::size_t{64} << 10;

struct alignas(16) Header {
  std::size_t mapped;  // the mapping's size, 0 for a block of the system's heap
  std::size_t unused;
};
static_assert(sizeof(Header) == 16);

struct Kept {
  void* address = nullptr;
  std::size_t size = 0;
};

class LargeBlocks {
 public:
  // A mapping of at least `size` bytes: a kept one of at most twice that, the smallest such, or
  // a new one.
  Kept Take(std::size_t size) {
    {
      const std::lock_guard lock(mutex_);
      if (Kept* best = common::SmallestFitting(std::span<Kept>(kept_), size); best != nullptr) {
        const Kept taken = *best;
        keptBytes_ -= taken.size;
        *best = {};
        return taken;
      }
    }
    const std::size_t mapped = (size + kMappingGrain - 1) / kMappingGrain * kMappingGrain;
    void* address = ::VirtualAlloc(nullptr, mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    return address != nullptr ? Kept{address, mapped} : Kept{};
  }

  // Keeps the mapping, or gives it back to the system when the bound would be passed or no place
  // is free.
  void Give(Kept given) {
    {
      const std::lock_guard lock(mutex_);
      if (keptBytes_ + given.size <= kMostKept) {
        for (Kept& kept : kept_) {
          if (kept.address == nullptr) {
            kept = given;
            keptBytes_ += given.size;
            return;
          }
        }
      }
    }
    (void)::VirtualFree(given.address, 0, MEM_RELEASE);  // ours alone, cannot fail
  }

 private:
  std::mutex mutex_;
  Kept kept_[kKeptBlocks];
  std::size_t keptBytes_ = 0;
};

// Made at the first large block and never destroyed: blocks are freed until the process ends.
LargeBlocks& Blocks() {
  alignas(LargeBlocks) static unsigned char storage[sizeof(LargeBlocks)];
  static LargeBlocks* const blocks = new (storage) LargeBlocks();
  return *blocks;
}

void* Allocate(std::size_t size) noexcept {
  if (size > SIZE_MAX - sizeof(Header)) return nullptr;
  const std::size_t whole = size + sizeof(Header);
  Header* header = nullptr;
  if (whole >= kLargeBlock) {
    const Kept mapping = Blocks().Take(whole);
    if (mapping.address == nullptr) return nullptr;
    header = static_cast<Header*>(mapping.address);
    header->mapped = mapping.size;
  } else {
    header = static_cast<Header*>(std::malloc(whole));
    if (header == nullptr) return nullptr;
    header->mapped = 0;
  }
  return header + 1;
}

void Free(void* block) noexcept {
  if (block == nullptr) return;
  Header* header = static_cast<Header*>(block) - 1;
  if (header->mapped == 0) {
    std::free(header);
  } else {
    Blocks().Give({header, header->mapped});
  }
}

// As the C++ library's operator new: the new handler asked until there is memory, or none is
// installed.
void* AllocateOrThrow(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = Allocate(size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void UsePictureHeap() {}  // the program's operator new is the picture heap from the start

}  // namespace platform

void* operator new(std::size_t size) { return platform::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return platform::AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return platform::AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return platform::AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { platform::Free(block); }
void operator delete[](void* block) noexcept { platform::Free(block); }
void operator delete(void* block, std::size_t) noexcept { platform::Free(block); }
void operator delete[](void* block, std::size_t) noexcept { platform::Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { platform::Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { platform::Free(block); }
