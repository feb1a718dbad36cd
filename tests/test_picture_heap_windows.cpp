// The Windows program's heap for runs of many pictures: a large block freed serves the next of
// about its size, without new pages from the system, and every block is the program's to use.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/runtime.h"

namespace {

constexpr std::size_t kMegabyte = std::size_t{1} << 20;

std::uintptr_t Address(const void* block) { return reinterpret_cast<std::uintptr_t>(block); }

TEST(PictureHeap, ALargeBlockFreedServesTheNextOfAboutItsSize) {
  platform::UsePictureHeap();  // links the program's heap into this test
  auto* first = new std::uint8_t[4 * kMegabyte];
  const std::uintptr_t place = Address(first);
  std::memset(first, 0xA5, 4 * kMegabyte);
  delete[] first;
  // As large, or a little smaller: the same block.
  auto* again = new std::uint8_t[4 * kMegabyte];
  EXPECT_EQ(Address(again), place);
  delete[] again;
  auto* smaller = new std::uint8_t[3 * kMegabyte];
  EXPECT_EQ(Address(smaller), place);
  delete[] smaller;
  // Less than half its size, or larger: another.
  auto* small = new std::uint8_t[kMegabyte];
  EXPECT_NE(Address(small), place);
  auto* larger = new std::uint8_t[5 * kMegabyte];
  EXPECT_NE(Address(larger), place);
  delete[] small;
  delete[] larger;
}

// Blocks of every size are aligned as operator new promises, hold what is written in them to
// their last byte, and go back whichever form of delete is used.
TEST(PictureHeap, EveryBlockIsAlignedAndWhollyUsable) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{256} << 10,
                                 (std::size_t{256} << 10) - 16, 3 * kMegabyte + 7}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<std::uint8_t*>(::operator new(size));
    EXPECT_EQ(Address(block) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
    std::memset(block, 0x5A, size);
    EXPECT_EQ(block[size - 1], 0x5A);
    ::operator delete(block, size);
    auto* unsized = static_cast<std::uint8_t*>(::operator new[](size, std::nothrow));
    ASSERT_NE(unsized, nullptr);
    unsized[size - 1] = 1;
    ::operator delete[](unsized);
  }
  // A size no block can have, which the compiler must not see.
  const volatile std::size_t impossible = SIZE_MAX - 8;
  EXPECT_THROW((void)::operator new(impossible), std::bad_alloc);
  EXPECT_EQ(::operator new(impossible, std::nothrow), nullptr);
}

}  // namespace
