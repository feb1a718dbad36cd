/*
 * Builds the fixtures the tests check conversions with: synthetic pictures, BMP files written byte
 * by byte, and JPEG files written through libjpeg. It then decodes them back and scores a result
 * against an exact reference resample. Every JPEG is written by Encode, which the public Make*Jpeg
 * functions feed with an EncodeRequest. A libjpeg error comes back by longjmp to the setjmp in the
 * same frame and becomes an exception, or an empty picture in DecodeJpeg. JpegSegments is the one
 * segment walker that JpegQuantTables, ScanStart, FrameBody and JpegSize build on to find the
 * offsets that tampering needs. The rest wraps each platform's file handling: sparse files, files
 * in memory, folder listings, a file size limit, and bytes placed between inaccessible pages.
 */
#include "support/pictures.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>

#include "support/jpeg_error.h"

namespace testpictures {

namespace {

// Saturates rather than wraps, so an offset past either end pins the level: 235 + 48 gives 255,
// not 27.
std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// Every fixture writer goes through here; memory destination, freed by the caller's copy.
struct EncodeRequest {
  int width;
  int height;
  // Samples per pixel in `pixels`, which holds width * components bytes a row, top row first.
  int components;
  J_COLOR_SPACE space;
  int quality;
  bool fullChroma;
  const std::uint8_t* pixels;
  // Never null: Encode reads it unconditionally, and an empty one writes no APP1 segment.
  const Bytes* app1;
  // Negative keeps libjpeg's own scan order; zero or more replaces it with ProgressiveScript and
  // that many refinement bits.
  int refinements;
  bool arithmetic = false;
  bool progressive = false;
  // Copied to restart_in_rows, so 0 writes no restart markers.
  int restartRows = 0;
  // Set with CMYK input only: the inks are then stored as YCCK.
  bool ycck = false;
  const Bytes* icc = nullptr;
  // Zero lets libjpeg split the profile; otherwise the size of each APP2 piece.
  std::size_t iccPiece = 0;
  bool optimised = false;
};

// The profile in APP2 segments: as libjpeg splits it, or in pieces of `piece` bytes, written last
// piece first, as the format allows.
void WriteIccProfile(jpeg_compress_struct& cinfo, const Bytes& icc, std::size_t piece) {
  // Zero piece size means libjpeg's own split, written in order.
  if (piece == 0) {
    jpeg_write_icc_profile(&cinfo, icc.data(), static_cast<unsigned>(icc.size()));
    return;
  }
  // Each piece carries its own sequence number and the total count, so a reader can still place
  // the reversed pieces.
  const std::vector<Bytes> pieces = IccPieces(icc, piece);
  for (auto body = pieces.rbegin(); body != pieces.rend(); ++body) {
    jpeg_write_marker(&cinfo, JPEG_APP0 + 2, body->data(), static_cast<unsigned>(body->size()));
  }
}

// One interleaved DC scan, then for each component and each AC coefficient a first scan that
// leaves `refinements` low bits out and one refinement scan per left-out bit.
std::vector<jpeg_scan_info> ProgressiveScript(int components, int refinements) {
  std::vector<jpeg_scan_info> scans;
  // Zero-initialised, so Ss = Se = 0 and Ah = Al = 0: the DC coefficients go at full precision in
  // one scan and are never refined.
  jpeg_scan_info dc{};
  dc.comps_in_scan = components;
  // component_index holds at most four entries in libjpeg, which the one, three or four components
  // used here fit.
  for (int c = 0; c < components; ++c) dc.component_index[c] = c;
  scans.push_back(dc);
  for (int c = 0; c < components; ++c) {
    for (int k = 1; k < 64; ++k) {
      // The first pass has Ah 0 and Al `refinements`, and each later pass moves one bit down until
      // Al reaches 0. With refinements 1 this gives (Ah 0, Al 1) then (Ah 1, Al 0); three
      // components then make 1 + 3 * 63 * 2 = 379 scans.
      for (int high = 0, low = refinements; low >= 0; high = low, --low) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.component_index[0] = c;
        scan.Ss = scan.Se = k;
        scan.Ah = high;
        scan.Al = low;
        scans.push_back(scan);
      }
    }
  }
  return scans;
}

Bytes Encode(const EncodeRequest& request) {
  jpeg_compress_struct cinfo;
  // The error manager must be in place before jpeg_create_compress, and the setjmp must come
  // before any call that can fail.
  testsupport::JpegErrorJump error;
  cinfo.err = error.Manager();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Any libjpeg failure below lands here with a nonzero value: the struct is destroyed and the
  // failure becomes an exception.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    throw std::runtime_error("the fixture's JPEG could not be written");
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(request.width);
  cinfo.image_height = static_cast<JDIMENSION>(request.height);
  cinfo.input_components = request.components;
  cinfo.in_color_space = request.space;
  // jpeg_set_defaults resets every option from in_color_space, so each override below must come
  // after it.
  jpeg_set_defaults(&cinfo);
  // Needs CMYK input; it also sets num_components, which the script below reads.
  if (request.ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
  // TRUE keeps every quantisation value within 255, as baseline JPEG allows.
  jpeg_set_quality(&cinfo, request.quality, TRUE);
  cinfo.arith_code = request.arithmetic ? TRUE : FALSE;
  cinfo.optimize_coding = request.optimised ? TRUE : FALSE;
  cinfo.restart_in_rows = request.restartRows;
  // jpeg_simple_progression fills scan_info itself; a custom script assigned below replaces it.
  if (request.progressive) jpeg_simple_progression(&cinfo);
  // A sampling factor of 1 on every component stores the chroma at full resolution, where the
  // defaults would halve it.
  if (request.fullChroma) {
    for (int i = 0; i < cinfo.num_components; ++i) {
      cinfo.comp_info[i].h_samp_factor = 1;
      cinfo.comp_info[i].v_samp_factor = 1;
    }
  }
  // scan_info points into `script`, which must last until jpeg_finish_compress has used it.
  const std::vector<jpeg_scan_info> script =
      request.refinements >= 0 ? ProgressiveScript(cinfo.num_components, request.refinements)
                               : std::vector<jpeg_scan_info>();
  if (!script.empty()) {
    cinfo.scan_info = script.data();
    cinfo.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  // Markers are accepted only between jpeg_start_compress and the first scanline, so APP1 and then
  // APP2 are written here.
  if (!request.app1->empty()) {
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, request.app1->data(),
                      static_cast<unsigned>(request.app1->size()));
  }
  if (request.icc != nullptr && !request.icc->empty()) {
    WriteIccProfile(cinfo, *request.icc, request.iccPiece);
  }
  const std::size_t stride = static_cast<std::size_t>(request.width) * request.components;
  while (cinfo.next_scanline < cinfo.image_height) {
    // JSAMPROW is not const, so the row pointer drops the const of the caller's pixels.
    JSAMPROW row = const_cast<JSAMPROW>(request.pixels + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // jpeg_mem_dest allocated the buffer with malloc; it is copied into a vector the caller owns,
  // then freed.
  Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// Per output pixel along one direction: (source index, weight) pairs whose weights add to 1.
using Taps = std::vector<std::vector<std::pair<int, double>>>;

// Shrinking uses area weights. For source 4 and target 3 the ratio is 1.333, so x = 0 spans 0 to
// 1.333 and gives pixel 0 the weight 0.75 and pixel 1 the weight 0.25. Enlarging, or keeping the
// size, interpolates linearly between pixel centres. For source 2 and target 4, x = 1 has its
// centre at 0.25, giving pixel 0 the weight 0.75 and pixel 1 the weight 0.25.
Taps AxisTaps(int source, int target) {
  Taps taps(static_cast<std::size_t>(target));
  const double ratio = static_cast<double>(source) / target;
  for (int x = 0; x < target; ++x) {
    auto& out = taps[static_cast<std::size_t>(x)];
    if (target < source) {
      const double start = x * ratio;
      const double end = (x + 1) * ratio;
      // The `covered > 0` test drops a pixel that the span only touches at its edge.
      for (int i = static_cast<int>(std::floor(start)); i < source && i < end; ++i) {
        const double covered = std::min<double>(end, i + 1) - std::max<double>(start, i);
        if (covered > 0) out.emplace_back(i, covered / ratio);
      }
    } else {
      // The clamp pins the outermost outputs to the edge pixels, so no weight falls outside the
      // source.
      const double centre = std::clamp((x + 0.5) * ratio - 0.5, 0.0, source - 1.0);
      const int left = static_cast<int>(std::floor(centre));
      // At the last pixel, right equals left and both taps name the same pixel, so the weights
      // still add to 1.
      const int right = std::min(left + 1, source - 1);
      out.emplace_back(left, 1.0 - (centre - left));
      out.emplace_back(right, centre - left);
    }
  }
  return taps;
}

}  // namespace

// Red rises from 20 to 235 across, green from 30 to 230 down, and blue falls from 230 at the top
// left to 30 at the bottom right. The arithmetic is integer: at width 24 and x = 12, red is 20 +
// 2580 / 23 = 132.
Image Gradient(int width, int height) {
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.At(x, y);
      // max(…, 1) keeps a one-pixel width or height from dividing by zero.
      p[0] = Clamp(20 + 215 * x / std::max(width - 1, 1));
      p[1] = Clamp(30 + 200 * y / std::max(height - 1, 1));
      p[2] = Clamp(230 - 100 * x / std::max(width - 1, 1) - 100 * y / std::max(height - 1, 1));
    }
  }
  return image;
}

Image Noise(int width, int height, std::uint32_t seed) {
  Image image(width, height);
  // The seed is multiplied first so that neighbouring seeds start far apart; unsigned arithmetic
  // wraps as defined.
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& value : image.rgb) {
    // A 32-bit linear congruential step. Only the top byte is kept, because the low bits of such a
    // generator repeat with short periods. The same seed always gives the same picture.
    state = state * 1664525u + 1013904223u;
    value = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

Image CheckeredGradient(int width, int height) {
  Image image = Gradient(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Alternate pixels go 48 levels up and down, starting bright at (0, 0); near either end of
      // the range Clamp flattens the swing.
      const int offset = (x + y) % 2 == 0 ? 48 : -48;
      std::uint8_t* p = image.At(x, y);
      for (int c = 0; c < 3; ++c) p[c] = Clamp(p[c] + offset);
    }
  }
  return image;
}

Image MirrorAcross(const Image& image) {
  Image out(image.width, image.height);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      std::copy_n(image.At(image.width - 1 - x, y), 3, out.At(x, y));
  return out;
}

Image MirrorDown(const Image& image) {
  Image out(image.width, image.height);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      std::copy_n(image.At(x, image.height - 1 - y), 3, out.At(x, y));
  return out;
}

Image Transpose(const Image& image) {
  // Width and height swap, and out(x, y) takes image(y, x); followed by a mirror, this turns the
  // picture a quarter turn.
  Image out(image.height, image.width);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) std::copy_n(image.At(y, x), 3, out.At(x, y));
  return out;
}

// Little-endian. at() throws std::out_of_range, rather than writing past the end, when a field
// overruns the bytes.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<std::uint8_t>(value);
  bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// Depths of 8 bits or fewer get a palette of 2^bits colours; otherwise each pixel is stored
// directly, blue first, in 24 or 32 bits.
BmpFixture MakeBmp(int bits, int width, int height, bool topDown) {
  BmpFixture fixture;
  fixture.picture = Image(width, height);
  // For example, 8 bits gives 256 colours and 24 bits gives none.
  const int colours = bits <= 8 ? 1 << bits : 0;
  std::vector<std::array<std::uint8_t, 3>> palette;  // red, green, blue
  for (int i = 0; i < colours; ++i) {
    palette.push_back({static_cast<std::uint8_t>(i * 37 + 11),
                       static_cast<std::uint8_t>(255 - i * 53),
                       static_cast<std::uint8_t>(i * 101 + 7)});
  }
  // Rows are padded to whole 4-byte words: 24 bits at width 5 need 15 bytes, stored as (120 + 31)
  // / 32 * 4 = 16.
  const std::size_t stride = (static_cast<std::size_t>(bits) * width + 31) / 32 * 4;
  // The 14-byte file header and the 40-byte info header come first, then 4 bytes per palette
  // colour, so 8 bits puts the pixels at 1078.
  const std::size_t offset = 54 + 4 * static_cast<std::size_t>(colours);
  Bytes& file = fixture.file;
  // Zero-filled, so the compression field stays 0 and row padding stays zero.
  file.assign(offset + stride * height, 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, static_cast<std::uint32_t>(file.size()));
  Put32(file, bmpfield::kPixelOffset, static_cast<std::uint32_t>(offset));
  Put32(file, 14, 40);
  Put32(file, bmpfield::kWidth, static_cast<std::uint32_t>(width));
  // A negative height, cast through two's complement, marks rows stored top first.
  Put32(file, bmpfield::kHeight, static_cast<std::uint32_t>(topDown ? -height : height));
  Put16(file, bmpfield::kPlanes, 1);
  Put16(file, bmpfield::kBits, static_cast<std::uint16_t>(bits));
  for (int i = 0; i < colours; ++i) {
    file[54 + 4 * i] = palette[i][2];
    file[54 + 4 * i + 1] = palette[i][1];
    file[54 + 4 * i + 2] = palette[i][0];
  }
  // Seeded with the depth, so each depth gets its own pixels but the same ones on every call.
  const Image noise = Noise(width, height, static_cast<std::uint32_t>(bits));
  for (int y = 0; y < height; ++y) {
    // A bottom-up file stores the picture's last row first.
    std::uint8_t* row = &file[offset + stride * (topDown ? y : height - 1 - y)];
    for (int x = 0; x < width; ++x) {
      std::uint8_t* shown = fixture.picture.At(x, y);
      const std::uint8_t* value = noise.At(x, y);
      if (colours > 0) {
        // The red noise level picks the palette index.
        const int index = value[0] % colours;
        const int perByte = 8 / bits;
        // Pixels pack from the high bits down: at 4 bits, x = 0 shifts by 4 and x = 1 by 0; at 1
        // bit, x = 0 shifts by 7.
        row[x / perByte] |= static_cast<std::uint8_t>(index << (8 - bits * (x % perByte + 1)));
        // `picture` records the palette colour, which is what a correct reader shows.
        std::copy_n(palette[index].data(), 3, shown);
      } else {
        const int size = bits / 8;
        row[size * x] = value[2];
        row[size * x + 1] = value[1];
        row[size * x + 2] = value[0];
        // The fourth byte of a 32-bit pixel gets a fixed nonzero value, and `picture` takes no
        // part of it.
        if (size == 4) row[size * x + 3] = 0xA5;
        std::copy_n(value, 3, shown);
      }
    }
  }
  return fixture;
}

// Takes the header and zero padding from MakeBmp at 24 bits and overwrites the noise with the
// image, bottom row first, blue first. There is no palette, so the pixels start at 54.
Bytes MakeBmp24(const Image& image) {
  BmpFixture fixture = MakeBmp(24, image.width, image.height, false);
  const std::size_t stride = (24 * static_cast<std::size_t>(image.width) + 31) / 32 * 4;
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* row = &fixture.file[54 + stride * (image.height - 1 - y)];
    for (int x = 0; x < image.width; ++x) {
      row[3 * x] = image.At(x, y)[2];
      row[3 * x + 1] = image.At(x, y)[1];
      row[3 * x + 2] = image.At(x, y)[0];
    }
  }
  return fixture.file;
}

// The aggregate follows EncodeRequest's field order, so a field added there must be placed here
// too.
Bytes MakeJpeg(const Image& image, const JpegOptions& options) {
  return Encode({image.width, image.height, 3, JCS_RGB, options.quality, options.fullChroma,
                 image.rgb.data(), &options.app1, options.refinements, options.arithmetic,
                 options.progressive, options.restartRows, false, &options.icc, options.iccPiece,
                 options.optimised});
}

Bytes MakeGreyJpeg(int width, int height, const std::vector<std::uint8_t>& grey, const Bytes& icc) {
  const Bytes none;
  // Refinements -1 keeps libjpeg's own scans. `none` must outlive Encode, which reads it through a
  // pointer.
  EncodeRequest request{width, height, 1, JCS_GRAYSCALE, 95, false, grey.data(), &none, -1};
  // An empty profile writes no APP2, since Encode checks for that.
  request.icc = &icc;
  return Encode(request);
}

Bytes MakeCmykJpeg(int width, int height, const std::vector<std::uint8_t>& inks, const Bytes& icc) {
  const Bytes none;
  // Four ink bytes per pixel, every component at full resolution.
  EncodeRequest request{width, height, 4, JCS_CMYK, 95, true, inks.data(), &none, -1};
  request.icc = &icc;
  return Encode(request);
}

// Given as CMYK and stored as YCCK through the `ycck` flag, with no profile.
Bytes MakeYcckJpeg(int width, int height, const std::vector<std::uint8_t>& inks) {
  const Bytes none;
  EncodeRequest request{width, height, 4, JCS_CMYK, 95, true, inks.data(), &none, -1};
  request.ycck = true;
  return Encode(request);
}

// Builds an Exif header, then a TIFF header whose offsets count from its byte-order mark. At
// offset 8 comes one directory with two entries and a zero link, 44 bytes in all. The orientation
// is written as given, so values outside the usual range can be made too.
Bytes ExifOrientationBlock(int orientation, bool bigEndian) {
  Bytes block = {'E', 'x', 'i', 'f', 0, 0};
  const auto put16 = [&](unsigned value) {
    if (bigEndian) {
      block.push_back(static_cast<std::uint8_t>(value >> 8));
      block.push_back(static_cast<std::uint8_t>(value));
    } else {
      block.push_back(static_cast<std::uint8_t>(value));
      block.push_back(static_cast<std::uint8_t>(value >> 8));
    }
  };
  const auto put32 = [&](unsigned value) {
    if (bigEndian) {
      put16(value >> 16);
      put16(value & 0xFFFF);
    } else {
      put16(value & 0xFFFF);
      put16(value >> 16);
    }
  };
  block.push_back(bigEndian ? 'M' : 'I');
  block.push_back(bigEndian ? 'M' : 'I');
  put16(42);
  put32(8);       // the first directory follows the TIFF header
  put16(2);       // entries: an unrelated one first, then the orientation
  // Four ASCII bytes fit in the value field, so the text sits in place rather than at an offset.
  put16(0x010F);  // Make, ASCII, 4 bytes held in place
  put16(2);
  put32(4);
  block.insert(block.end(), {'c', 'a', 'm', 0});
  put16(0x0112);
  put16(3);
  put32(1);
  // A SHORT value uses the first two bytes of the four-byte value field; the other two are
  // padding.
  put16(static_cast<unsigned>(orientation));
  put16(0);
  put32(0);  // no further directory
  return block;
}

// The 12-byte identifier, then the 1-based sequence number and the total count. Each of the two is
// one byte, so a number above 255 keeps only its low byte.
Bytes IccPiece(unsigned sequence, unsigned count, const Bytes& data) {
  Bytes body = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  body.push_back(static_cast<std::uint8_t>(sequence));
  body.push_back(static_cast<std::uint8_t>(count));
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

std::vector<Bytes> IccPieces(const Bytes& profile, std::size_t size) {
  std::vector<Bytes> pieces;
  // The count is rounded up, so a 1000-byte profile in 400-byte pieces gives 400, 400 and 200. An
  // empty profile gives no piece, and `size` must not be zero.
  const std::size_t count = (profile.size() + size - 1) / size;
  for (std::size_t i = 0; i < count; ++i) {
    const auto begin = profile.begin() + static_cast<std::ptrdiff_t>(i * size);
    const auto end =
        profile.begin() + static_cast<std::ptrdiff_t>(std::min(profile.size(), (i + 1) * size));
    pieces.push_back(
        IccPiece(static_cast<unsigned>(i + 1), static_cast<unsigned>(count), Bytes(begin, end)));
  }
  return pieces;
}

Bytes ExifAdobeRgbBlock(bool bigEndian) {
  Bytes block = {'E', 'x', 'i', 'f', 0, 0};
  const auto put16 = [&](unsigned value) {
    const auto high = static_cast<std::uint8_t>(value >> 8);
    const auto low = static_cast<std::uint8_t>(value);
    block.push_back(bigEndian ? high : low);
    block.push_back(bigEndian ? low : high);
  };
  const auto put32 = [&](unsigned value) {
    put16(bigEndian ? value >> 16 : value & 0xFFFF);
    put16(bigEndian ? value & 0xFFFF : value >> 16);
  };
  // A SHORT entry puts its value in the first two bytes of the field and pads the rest; a LONG
  // fills all four.
  const auto entry = [&](unsigned tag, unsigned type, unsigned value) {
    put16(tag);
    put16(type);
    put32(1);
    if (type == 3) {
      put16(value);
      put16(0);
    } else {
      put32(value);
    }
  };
  // The directories sit at fixed offsets. The 8-byte TIFF header is followed by a first directory
  // of 2 + 12 + 4 bytes, ending at 26. The Exif directory has 2 + 2 × 12 + 4 bytes, ending at 56.
  for (int i = 0; i < 2; ++i) block.push_back(bigEndian ? 'M' : 'I');
  put16(42);
  put32(8);
  // The first directory points to the Exif directory at 26, which holds the colour space and
  // points to the interoperability directory at 56.
  put16(1);
  entry(0x8769, 4, 26);
  put32(0);
  put16(2);
  // The colour space is written as 0xFFFF (uncalibrated), which leaves the interoperability index
  // R03 to name the colour space.
  entry(0xA001, 3, 0xFFFF);
  entry(0xA005, 4, 56);
  put32(0);
  put16(1);
  put16(0x0001);
  put16(2);
  put32(4);
  for (const char c : {'R', '0', '3', '\0'}) block.push_back(static_cast<std::uint8_t>(c));
  put32(0);
  return block;
}

// Widens the 40-byte info header to 124 bytes. The pixels move 84 bytes further on, and the
// profile goes after them. The fields added in between stay zero except three. The colour space
// sits at 56 into the info header, the profile's offset at 112 and its size at 116.
Bytes MakeBmpV5(const Image& image, std::uint32_t colourSpace, const Bytes& profile) {
  const Bytes plain = MakeBmp24(image);
  constexpr std::size_t kExtra = 124 - 40;
  Bytes file(plain.size() + kExtra, 0);
  std::copy(plain.begin(), plain.begin() + 54, file.begin());
  std::copy(plain.begin() + 54, plain.end(), file.begin() + 54 + kExtra);
  const std::size_t profileAt = file.size();
  file.insert(file.end(), profile.begin(), profile.end());
  Put32(file, 2, static_cast<std::uint32_t>(file.size()));
  Put32(file, bmpfield::kPixelOffset, 54 + kExtra);
  Put32(file, 14, 124);
  Put32(file, 14 + 56, colourSpace);
  // The profile's offset counts from the start of the info header, which begins at 14.
  Put32(file, 14 + 112, static_cast<std::uint32_t>(profileAt - 14));
  Put32(file, 14 + 116, static_cast<std::uint32_t>(profile.size()));
  return file;
}

// Returns the samples in the file's own model. Both CMYK and YCCK come back as CMYK inks, one
// component comes back as grey, and anything else as RGB. Any libjpeg error becomes an exception.
JpegSamples DecodeJpegSamples(const Bytes& file) {
  jpeg_decompress_struct cinfo;
  testsupport::JpegErrorJump error;
  cinfo.err = error.Manager();
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    throw std::runtime_error("the JPEG could not be read");
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  const bool inks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = inks ? JCS_CMYK : cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  JpegSamples samples{static_cast<int>(cinfo.output_width),
                      static_cast<int>(cinfo.output_height),
                      cinfo.output_components,
                      {}};
  const std::size_t stride = cinfo.output_width * static_cast<std::size_t>(cinfo.output_components);
  // Sized before reading, so each row is written in place, one scanline per call.
  samples.samples.resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &samples.samples[stride * cinfo.output_scanline];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return samples;
}

// Always asks for RGB. A libjpeg error of any kind gives an empty picture instead of an exception.
Image DecodeJpeg(const Bytes& file) {
  jpeg_decompress_struct cinfo;
  testsupport::JpegErrorJump error;
  cinfo.err = error.Manager();
  Image image;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  image = Image(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = image.At(0, static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return image;
}

// Reads only the layout MakeBmp24 writes: a 54-byte header, then 24-bit rows bottom first, with
// the width at 18 and the height at 22. The pixel offset and bit count fields are not looked at.
Image DecodeBmp24(const Bytes& file) {
  if (file.size() < 54) return {};
  const auto read32 = [&](std::size_t at) {
    return static_cast<std::int32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                     static_cast<std::uint32_t>(file[at + 3]) << 24);
  };
  Image image(read32(18), read32(22));
  const std::size_t stride = (24 * static_cast<std::size_t>(image.width) + 31) / 32 * 4;
  // A file too short for its stated rows gives an empty picture rather than a read past the end.
  if (file.size() < 54 + stride * image.height) return {};
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = &file[54 + stride * (image.height - 1 - y)];
    for (int x = 0; x < image.width; ++x) {
      image.At(x, y)[0] = row[3 * x + 2];
      image.At(x, y)[1] = row[3 * x + 1];
      image.At(x, y)[2] = row[3 * x];
    }
  }
  return image;
}

// Each output value is the sum of source pixels weighted by the product of their row and column
// taps. Every pixel's weights therefore add to 1. The values are kept as unrounded doubles,
// interleaved RGB row by row, so they line up index by index with Image::rgb.
std::vector<double> ReferenceStretch(const Image& source, int width, int height) {
  const Taps across = AxisTaps(source.width, width);
  const Taps down = AxisTaps(source.height, height);
  std::vector<double> out(3 * static_cast<std::size_t>(width) * height, 0.0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double* value = &out[3 * (static_cast<std::size_t>(y) * width + x)];
      for (const auto& [sy, wy] : down[static_cast<std::size_t>(y)]) {
        for (const auto& [sx, wx] : across[static_cast<std::size_t>(x)]) {
          for (int c = 0; c < 3; ++c) value[c] += wx * wy * source.At(sx, sy)[c];
        }
      }
    }
  }
  return out;
}

double MeanAbsoluteError(const Image& image, const std::vector<double>& expected) {
  // 1e9 for a size mismatch or an empty reference, so any tolerance fails.
  if (image.rgb.size() != expected.size() || expected.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) sum += std::abs(image.rgb[i] - expected[i]);
  return sum / static_cast<double>(expected.size());
}

double Psnr(const Image& image, const std::vector<double>& expected) {
  if (image.rgb.size() != expected.size() || expected.empty()) return 0;
  double squares = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double error = image.rgb[i] - expected[i];
    squares += error * error;
  }
  // 99 stands for identical pictures. Otherwise, a mean squared error of 1 gives 10 *
  // log10(65025), about 48.1 dB.
  return squares == 0
             ? 99.0
             : 10 * std::log10(255.0 * 255.0 * static_cast<double>(expected.size()) / squares);
}

double MaxAbsoluteError(const Image& image, const std::vector<double>& expected) {
  // 1e9 on a mismatch or an empty reference, as in MeanAbsoluteError.
  if (image.rgb.size() != expected.size() || expected.empty()) return 1e9;
  double most = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    most = std::max(most, std::abs(image.rgb[i] - expected[i]));
  }
  return most;
}

// Walks the segments from SOI. Each one is FF, a marker byte, and a big-endian length that counts
// its own two bytes. APP0 with length 16 thus has a 14-byte body, and the next segment starts 18
// bytes on. The walk stops after SOS, whose entropy data follows with no length. It also stops at
// a byte other than FF, or at a length under 2 or one that runs past the end.
std::vector<Segment> JpegSegments(const Bytes& file) {
  std::vector<Segment> segments;
  if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) return segments;
  // SOI has no length; it is listed first with an empty body.
  segments.push_back({0xD8, {}});
  std::size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const std::uint8_t marker = file[at + 1];
    const std::size_t length = static_cast<std::size_t>(file[at + 2] << 8 | file[at + 3]);
    if (length < 2 || at + 2 + length > file.size()) break;
    segments.push_back(
        {marker, Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length))});
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

namespace {

constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr int kLuminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Halves each value and rounds half up, as libjpeg's quality scaling does at 75, then keeps it
// within 1 to 255: 16 gives 8 and 99 gives 50.
std::vector<int> ScaledFor75(const int (&base)[64]) {
  std::vector<int> table;
  for (int value : base) table.push_back(std::clamp((value * 50 + 50) / 100, 1, 255));
  return table;
}

}  // namespace

std::vector<std::pair<int, std::vector<int>>> JpegQuantTables(const Bytes& file) {
  std::vector<std::pair<int, std::vector<int>>> tables;
  for (const Segment& segment : JpegSegments(file)) {
    if (segment.marker != 0xDB) continue;
    const Bytes& b = segment.body;
    // One DQT segment may hold several tables. The high nibble of the first byte is the precision
    // (0 for 8-bit values, else 16-bit), and the low nibble is the table slot.
    for (std::size_t at = 0; at < b.size();) {
      const bool wide = (b[at] >> 4) != 0;
      const std::size_t entry = wide ? 2 : 1;
      if (at + 1 + 64 * entry > b.size()) break;
      std::vector<int> natural(64);
      for (std::size_t k = 0; k < 64; ++k) {
        const std::size_t from = at + 1 + k * entry;
        // Stored values come in zigzag order; kZigzag[k] names the natural position of the k-th
        // one.
        natural[static_cast<std::size_t>(kZigzag[k])] = wide ? b[from] << 8 | b[from + 1] : b[from];
      }
      // 16 is added for 16-bit tables, so a caller can tell slot 0 at 16 bits from slot 0 at 8
      // bits.
      tables.emplace_back((b[at] & 15) + (wide ? 16 : 0), std::move(natural));
      at += 1 + 64 * entry;
    }
  }
  return tables;
}

std::vector<int> LuminanceTable75() { return ScaledFor75(kLuminance); }
std::vector<int> ChrominanceTable75() { return ScaledFor75(kChrominance); }

// Adds 4 + body for every segment after SOI. When the walk reached SOS, this lands on the first
// byte of entropy data; otherwise it is wherever the walk stopped.
std::size_t ScanStart(const Bytes& file) {
  std::size_t at = 2;
  for (const Segment& segment : JpegSegments(file)) {
    if (segment.marker == 0xD8) continue;
    at += 4 + segment.body.size();
  }
  return at;
}

// Writes 16 pairs of FF 00, which in entropy data are 128 one bits because each FF is followed by
// a stuffed 00. The loop first steps past a byte that follows an FF, so as not to split that pair.
// The indexing is unchecked: `at` must be at least 1 and leave room for the 32 bytes.
void PutOneBits(Bytes& file, std::size_t at) {
  while (file[at - 1] == 0xFF) ++at;
  for (std::size_t i = 0; i < 16; ++i) {
    file[at + 2 * i] = 0xFF;
    file[at + 2 * i + 1] = 0x00;
  }
}

// Returns where the first frame header's body starts, just after its marker and length. The
// markers matched are the Huffman baseline, extended and progressive frames and the arithmetic
// extended and progressive ones. With SOI and then an APP0 of length 16, the frame starts at 20
// and its body at 24. A file with no frame throws.
std::size_t FrameBody(const Bytes& file) {
  std::size_t at = 2;
  for (const Segment& segment : JpegSegments(file)) {
    if (segment.marker == 0xD8) continue;
    const std::uint8_t m = segment.marker;
    if (m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA) return at + 4;
    at += 4 + segment.body.size();
  }
  throw std::runtime_error("no frame segment");
}

Size JpegSize(const Bytes& file) {
  for (const Segment& segment : JpegSegments(file)) {
    // Body byte 0 is the precision, bytes 1 to 2 the height and 3 to 4 the width, both big-endian;
    // width goes first in the result. An arithmetic frame is not matched and gives an empty Size.
    if (segment.marker >= 0xC0 && segment.marker <= 0xC2 && segment.body.size() >= 5) {
      return {segment.body[3] << 8 | segment.body[4], segment.body[1] << 8 | segment.body[2]};
    }
  }
  return {};
}

std::filesystem::path PathOf(const std::string& path) {
  // The string's bytes are taken as UTF-8, so a non-ASCII name reaches Windows's wide-character
  // calls intact.
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  // A missing or unreadable file gives empty bytes, not an error.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream's state after the write covers both a failed open and a short write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

#ifdef _WIN32
void WriteSparseFile(const std::string& path, std::uint64_t length,
                     const std::vector<PlacedBytes>& parts) {
  const HANDLE file = ::CreateFileW(PathOf(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool written = file != INVALID_HANDLE_VALUE;
  DWORD returned = 0;
  // Sparse where the file system can be: zeros then take no room. Elsewhere they are written.
  if (written)
    (void)::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  for (const PlacedBytes& part : parts) {
    // A part at or past `length` is skipped, and one crossing it is cut: length 100 with 20 bytes
    // at 90 writes 10.
    if (part.offset >= length) continue;
    const auto size =
        static_cast<DWORD>(std::min<std::uint64_t>(part.bytes.size(), length - part.offset));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(part.offset);
    at.OffsetHigh = static_cast<DWORD>(part.offset >> 32);
    DWORD done = 0;
    // Once one step fails, `written` short-circuits every later write. The OVERLAPPED offsets make
    // each write land at its own position.
    written = written && ::WriteFile(file, part.bytes.data(), size, &done, &at) && done == size;
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(length);
  // Setting the end at `length` both extends and truncates the file, so it ends there whatever the
  // parts reached.
  written = written && ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  if (file != INVALID_HANDLE_VALUE) (void)::CloseHandle(file);
  if (!written) throw std::runtime_error("cannot write " + path);
}

MemoryFile::MemoryFile(const Bytes& bytes) {
  static std::atomic<unsigned> made{0};
  // Windows has no file in memory here, so a fresh folder under the temporary path holds a real
  // file. The folder is named with the process id and a counter, so that objects in one process or
  // several never share one.
  std::wstring temporary(MAX_PATH + 1, L'\0');
  // GetTempPathW returns the length without the terminating null, which the resize drops.
  temporary.resize(::GetTempPathW(static_cast<DWORD>(temporary.size()), temporary.data()));
  const std::filesystem::path folder =
      std::filesystem::path(temporary) /
      ("trevanik-memory-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(made++));
  std::filesystem::create_directory(folder);
  const std::u8string text = folder.u8string();
  folder_.assign(text.begin(), text.end());
  WriteFile(Path(), bytes);
}

MemoryFile::~MemoryFile() {
  std::error_code ignored;  // what a test left there goes with the folder
  std::filesystem::remove_all(PathOf(folder_), ignored);
}
#else
// Positioned writes with pwrite, in any order; a short write counts as failure.
void WriteSparseFile(const std::string& path, std::uint64_t length,
                     const std::vector<PlacedBytes>& parts) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = file >= 0;
  for (const PlacedBytes& part : parts) {
    if (part.offset >= length) continue;
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(part.bytes.size(), length - part.offset));
    written = written && ::pwrite(file, part.bytes.data(), size, static_cast<off_t>(part.offset)) ==
                             static_cast<ssize_t>(size);
  }
  // ftruncate sets the final length. Ranges never written read as zeros and, on file systems with
  // holes, take no room.
  written = written && ::ftruncate(file, static_cast<off_t>(length)) == 0;
  if (file >= 0) (void)::close(file);  // written with pwrite, which has said how it went
  if (!written) throw std::runtime_error("cannot write " + path);
}

// memfd_create gives an anonymous file that lives only in memory. After the write, its file offset
// sits at the end of the bytes; empty bytes write nothing and succeed.
MemoryFile::MemoryFile(const Bytes& bytes) : descriptor_(::memfd_create("picture", MFD_CLOEXEC)) {
  if (descriptor_ < 0 ||
      ::write(descriptor_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot make a file in memory");
  }
}

MemoryFile::~MemoryFile() { (void)::close(descriptor_); }  // nothing is lost on closing it
#endif

#ifdef _WIN32
bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(PathOf(path), error).type() !=
         std::filesystem::file_type::not_found;
}

bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(PathOf(path), error);
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(PathOf(folder), error), end;
       !error && entry != end; entry.increment(error)) {
    const std::u8string name = entry->path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}
#else
bool Exists(const std::string& path) {
  struct stat status {};
  // lstat, so a link counts as present even when its target is gone.
  return ::lstat(path.c_str(), &status) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat status {};
  // stat follows links, so a link to a regular file counts as one.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// An unreadable folder gives no names. The names are sorted, so their order does not depend on the
// file system.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Lowers only the soft limit, leaving the hard one. SIGXFSZ is ignored first, so a write past the
// limit fails with EFBIG instead of ending the process.
FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("no file size limit");
  oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit low = old_;
  low.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &low) != 0) throw std::runtime_error("cannot lower the limit");
}

FileSizeLimit::~FileSizeLimit() {
  (void)::setrlimit(RLIMIT_FSIZE, &old_);  // raising back to the old soft limit cannot fail
  // The limit goes back before the handler, so the old handler never returns while the low limit
  // still holds.
  std::signal(SIGXFSZ, oldHandler_);
}

#endif

#ifdef _WIN32
// Lays out one inaccessible page, the data pages (at least one, even for empty bytes), and another
// inaccessible page. Before puts the data at the start of the first data page, so a read just
// before it faults; After ends it flush against the last guard page. With 4096-byte pages and 5000
// bytes, that makes two data pages and a 16384-byte mapping, and After starts the data at 12288 -
// 5000 = 7288.
GuardedBytes::GuardedBytes(const Bytes& bytes, Guard guard) : size_(bytes.size()) {
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize;
  const std::size_t dataPages = std::max<std::size_t>(1, (size_ + page - 1) / page);
  mappingSize_ = (dataPages + 2) * page;
  mapping_ = ::VirtualAlloc(nullptr, mappingSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (mapping_ == nullptr) throw std::runtime_error("no memory for guarded bytes");
  auto* first = static_cast<std::uint8_t*>(mapping_);
  DWORD old = 0;
  if (!::VirtualProtect(first, page, PAGE_NOACCESS, &old) ||
      !::VirtualProtect(first + (dataPages + 1) * page, page, PAGE_NOACCESS, &old)) {
    (void)::VirtualFree(mapping_, 0, MEM_RELEASE);  // the mapping is ours alone
    throw std::runtime_error("no guard pages");
  }
  // The same placement as the POSIX version, where the arithmetic is traced.
  data_ = guard == Guard::Before ? first + page : first + (dataPages + 1) * page - size_;
  if (size_ > 0) std::memcpy(data_, bytes.data(), size_);
}

GuardedBytes::~GuardedBytes() { (void)::VirtualFree(mapping_, 0, MEM_RELEASE); }  // ours alone
#else
// The same layout as on Windows: a guard page, at least one data page, a guard page. The whole
// reservation is one private anonymous mapping.
GuardedBytes::GuardedBytes(const Bytes& bytes, Guard guard) : size_(bytes.size()) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t dataPages = std::max<std::size_t>(1, (size_ + page - 1) / page);
  mappingSize_ = (dataPages + 2) * page;
  mapping_ =
      ::mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) throw std::runtime_error("no memory for guarded bytes");
  auto* first = static_cast<std::uint8_t*>(mapping_);
  if (::mprotect(first, page, PROT_NONE) != 0 ||
      ::mprotect(first + (dataPages + 1) * page, page, PROT_NONE) != 0) {
    (void)::munmap(mapping_, mappingSize_);  // the mapping is ours alone
    throw std::runtime_error("no guard pages");
  }
  // After makes data_ + size_ the first byte of the trailing guard page, so reading one byte past
  // the end faults at once.
  data_ = guard == Guard::Before ? first + page : first + (dataPages + 1) * page - size_;
  if (size_ > 0) std::memcpy(data_, bytes.data(), size_);
}

GuardedBytes::~GuardedBytes() { (void)::munmap(mapping_, mappingSize_); }  // ours alone
#endif

}  // namespace testpictures
