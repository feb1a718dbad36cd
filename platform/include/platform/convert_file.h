#pragma once

#include <string>

#include "imaging/jpeg.h"

// The platform's interface: the JPEG conversion command.
namespace platform {

// Results of the JPEG conversion command.
inline constexpr int kJpegWritten = 1;
inline constexpr int kJpegBadArguments = -7;
inline constexpr int kJpegNoSource = -1;
inline constexpr int kJpegUnreadableSource = -3;
inline constexpr int kJpegCannotWrite = -4;

// Reads a JPEG file, or an uncompressed 24-bit BMP file of at most imaging::kMaxRasterPixels
// (the largest image a DrawPanel gives), and writes `target` as a baseline JFIF file. The target
// is replaced only by a complete file, through files::ReplaceFile, and only where
// files::ResolveTarget allows, within the run under way (imaging::RunScope::Current()).
int ConvertFileToJpeg(const std::string& source, const std::string& target,
                      const imaging::JpegSettings& settings);

}  // namespace platform
