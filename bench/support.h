#pragma once

// What the benchmark tools share: the pictures of a folder, and plain decoders that stand apart
// from Trevanik's own.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<std::uint8_t>;

struct Picture {
  int width = 0;
  int height = 0;
  Bytes bgr;  // top-down rows of blue, green, red, tightly packed
};

// The files of a folder whose names do not start with a dot, sorted, as full paths.
std::vector<std::string> PicturesIn(const std::string& folder);
Bytes ReadBytes(const std::string& path);
bool IsBmp(const Bytes& file);

// An uncompressed 24-bit BMP file, rows copied out top-down.
bool DecodeBmp24(const Bytes& file, Picture& picture);

// With no size, libjpeg's default decode at full size. With one, the decode Trevanik makes for
// that drawn size: the largest reduction of 1/2, 1/4 or 1/8 that stays at least twice the size,
// its reduction left in `reducedBy`, with the colour planes repeated when it does stay so.
struct DrawnSize {
  int width = 0;
  int height = 0;
};
bool DecodeJpeg(const Bytes* file, DrawnSize drawn, Picture* picture, unsigned* reducedBy);

// Baseline, quality 75, optimised Huffman codes, 4:2:0, the accurate integer DCT: Trevanik's
// output. The file goes to `output`, to be released with std::free.
bool EncodeJpeg(const Picture* picture, unsigned char** output, unsigned long* size);

}  // namespace bench
