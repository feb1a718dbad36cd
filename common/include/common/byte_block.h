#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/error.h"

// The common library's interface, for every part of the program: blocks of bytes, such as a
// file read whole or one about to be written.
namespace common {

// A block of bytes owned by whoever holds it. Allocated without zeroing, since every byte is
// written right after; an allocation that fails answers OutOfMemory, never an empty block. An
// empty block holds nothing: a block taken, released, or never filled.
struct ByteBlock {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;

  bool empty() const { return size == 0; }
  static Result<ByteBlock> Allocate(std::size_t size);  // OutOfMemory when it is not there
};
void ReleaseByteBlock(ByteBlock& block);

}  // namespace common
