/*
 * Allocates and releases blocks of bytes; a failed allocation answers OutOfMemory.
 */
#include "common/byte_block.h"

#include <new>

namespace common {

Result<ByteBlock> ByteBlock::Allocate(std::size_t size) {
  ByteBlock block;
  // Zero bytes allocates nothing and answers an empty block.
  if (size == 0) return block;
  block.bytes.reset(new (std::nothrow) std::uint8_t[size]);
  if (!block.bytes) return Fail(Failure::OutOfMemory);
  block.size = size;
  return block;
}

void ReleaseByteBlock(ByteBlock& block) {
  block.bytes.reset();
  block.size = 0;
}

}  // namespace common
