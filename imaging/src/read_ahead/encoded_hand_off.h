#pragma once

#include <cstddef>
#include <deque>

#include "common/byte_block.h"
#include "imaging/bitmap.h"
#include "imaging/decoded_picture.h"
#include "imaging/jpeg.h"
#include "imaging/picture_file.h"

// Private to the imaging library: the JPEG files encoded ahead, handed to the conversion.
namespace imaging {

// The JPEG files encoded ahead of the pictures taken from the read-ahead, each kept with what it
// was made for (the source file as it was read, the size it was stretched to, the settings it
// was encoded with) and with the pixels it was encoded from, until the conversion of those very
// pixels takes it, or newer ones push it out. Used from the interface thread alone.
class EncodedHandOff {
 public:
  struct Made {
    FileIdentity source;
    DrawnSize size;
    JpegSettings settings;
  };

  // Keeps `file`, encoded from `pixels` as `made` says, in place of any kept for the same.
  void Keep(const Made& made, StretchedAhead pixels, common::ByteBlock file);

  // The file kept for exactly the pixels `rows` hold, wherever their rows lie, encoded with
  // `settings`: the very file that encoding `rows` would give, as libjpeg's output depends on
  // nothing else. Given out once; empty when none is kept, and the caller encodes the rows.
  common::ByteBlock Take(const PixelRows& rows, const JpegSettings& settings);

 private:
  struct Kept {
    Made made;
    StretchedAhead pixels;
    common::ByteBlock file;
  };
  // The pictures taken but not yet converted are at most the one in hand and the one after it.
  static constexpr std::size_t kMostKept = 2;
  std::deque<Kept> kept_;
};

}  // namespace imaging
