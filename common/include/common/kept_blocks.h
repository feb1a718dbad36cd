#pragma once

#include <cstddef>
#include <span>

// The common library's interface: which of the memory blocks kept for reuse serves a new one.
namespace common {

// Of `kept` (each with an `address`, null for a free place, and a `size`), the smallest block of
// at least `size` bytes and at most twice that, or null: a larger one would hold more memory
// than the new block uses while a fitting request waits for it.
template <typename Block>
Block* SmallestFitting(std::span<Block> kept, std::size_t size) {
  Block* best = nullptr;
  for (Block& block : kept) {
    if (block.address != nullptr && block.size >= size && block.size / 2 <= size &&
        (best == nullptr || block.size < best->size)) {
      best = &block;
    }
  }
  return best;
}

}  // namespace common
