#pragma once

#include <string>

#include "platform/imaging/jpeg.h"

// The imaging library's JPEG conversion command.
namespace platform {

// Results of the JPEG conversion command.
inline constexpr int kJpegWritten = 1;
inline constexpr int kJpegBadArguments = -7;
inline constexpr int kJpegNoSource = -1;
inline constexpr int kJpegUnreadableSource = -3;
inline constexpr int kJpegCannotWrite = -4;

// Reads a JPEG file, or an uncompressed 24-bit BMP file of at most kMaxRasterPixels (the largest
// image a DrawPanel gives), and writes `target` as a baseline JFIF file. The target is replaced
// only by a complete file, through ReplaceFile, and only where ResolveTarget allows.
int ConvertFileToJpeg(const std::string& source, const std::string& target,
                      const JpegSettings& settings);

}  // namespace platform
