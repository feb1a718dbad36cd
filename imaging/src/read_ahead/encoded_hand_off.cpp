/*
 * Keeps a short list of JPEG files encoded ahead. One is given back only when its settings match
 * and its pixels equal, byte for byte, the rows about to be encoded.
 */
#include "read_ahead/encoded_hand_off.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace imaging {

namespace {

bool SamePixels(const PixelRows& a, const PixelRows& b) {
  if (a.width != b.width || a.height != b.height) return false;
  // Three bytes per pixel. Comparing through Row(y) means only each row's 3 * width bytes count,
  // not how the two sets of rows are laid out.
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(a.width);
  for (int y = 0; y < a.height; ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), rowBytes) != 0) return false;
  }
  return true;
}

}  // namespace

void EncodedHandOff::Keep(const Made& made, StretchedAhead pixels, common::ByteBlock file) {
  std::erase_if(kept_, [&](const Kept& kept) {
    return kept.made.source == made.source && kept.made.size == made.size &&
           kept.made.settings == made.settings;
  });
  // The newest goes at the back. With kMostKept at 2, a third Keep drops the oldest.
  kept_.push_back({made, std::move(pixels), std::move(file)});
  while (kept_.size() > kMostKept) kept_.pop_front();
}

common::ByteBlock EncodedHandOff::Take(const PixelRows& rows, const JpegSettings& settings) {
  const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) {
    return kept.made.settings == settings && SamePixels(kept.pixels.Rows(), rows);
  });
  if (found == kept_.end()) return {};
  // The file is moved out before the entry is erased, so each file is handed over at most once.
  common::ByteBlock file = std::move(found->file);
  kept_.erase(found);
  return file;
}

}  // namespace imaging
