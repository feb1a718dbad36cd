#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "imaging/bitmap.h"

// Private to the imaging library, for its JPEG reader: colour planes halved in the file, smoothed
// at a half-size decode as the full-size decode interpolates them.
namespace imaging {

// Plain data only: it lives in RunDecode's frame, its rows in libjpeg's pool. libjpeg hands over
// the three planes a band of rows at a time; two bands are kept, since the first row of a band
// is smoothed with the last of the band before, and the band's own last row with the first of
// the next.
struct ChromaBands {
  JSAMPARRAY planes[2][3];  // Y, Cb, Cr of the even and of the odd bands
  int bandRows;
  bool across;  // whether the colour planes are halved across, and so smoothed across
  bool down;
  // The Cb and Cr sums down the rows, with one sample of margin at each end that repeats the
  // edge sample.
  std::int16_t* blueSums;
  std::int16_t* redSums;
  int converted;  // rows of the picture so far turned into blue, green, red
};

// Whether the colour planes of the file are to be smoothed, and if so sets `cinfo` up to hand
// them over raw. Called after the scale is chosen, before jpeg_start_decompress.
bool ReadPlanesToSmooth(jpeg_decompress_struct& cinfo);

// Allocates the bands in libjpeg's pool; after jpeg_start_decompress.
void StartChromaBands(jpeg_decompress_struct& cinfo, ChromaBands& bands);

// Turns the rows decoded so far into blue, green, red, each once the row below it is there; the
// last row, which has none, once all are.
void ConvertBands(ChromaBands& bands, Bitmap& picture, int decoded);

}  // namespace imaging
