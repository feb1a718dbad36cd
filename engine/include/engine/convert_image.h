#pragma once

#include <string>

#include "imaging/jpeg.h"

namespace engine {

// Every output: quality 75, optimised Huffman codes, no smoothing, in colour.
inline constexpr imaging::JpegSettings kOutputJpeg{
    .greyscale = false, .quality = 75, .optimiseHuffman = true, .smoothing = 0};

// Stretches one JPEG or BMP picture to exactly width x height on the hidden drawing surface 画板1
// and writes it to `targetPath` as a JPEG file of quality 75. True on success. On failure the
// target is left exactly as it was.
bool ConvertImage(const std::string& sourcePath, int width, int height,
                  const std::string& targetPath);

}  // namespace engine
