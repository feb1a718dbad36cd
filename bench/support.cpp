/*
 * Lists, reads and decodes a folder's pictures and encodes JPEGs in memory for the benchmarks.
 * PicturesIn gives sorted paths and ReadBytes whole files; IsBmp then picks DecodeBmp24 or
 * DecodeJpeg. Both decoders write BGR bytes into a Picture that the caller can pass again, since
 * they resize its buffer rather than building a new one. DecodeJpeg lets libjpeg shrink the
 * picture as far as the drawn size allows, and EncodeJpeg turns a Picture into a 4:2:0 JPEG at
 * quality 75. Any libjpeg error jumps back to the setjmp branch, which destroys the libjpeg object
 * and returns false.
 */
#include "support.h"

#include <dirent.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

#include "support/jpeg_error.h"

namespace bench {

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// True only when a drawn size is given and the halved output covers it on both sides, so a zero
// drawn size always keeps full size. For example, 4000 x 3000 at 1/8 is 500 x 375, and halving
// gives 250 x 187: too small for 400 x 300.
bool AtLeastTwice(const jpeg_decompress_struct& cinfo, DrawnSize drawn) {
  return drawn.width > 0 && drawn.height > 0 &&
         cinfo.output_width / 2 >= static_cast<JDIMENSION>(drawn.width) &&
         cinfo.output_height / 2 >= static_cast<JDIMENSION>(drawn.height);
}

// Rows handed to libjpeg per call, as Trevanik hands them.
constexpr JDIMENSION kRowsPerCall = 16;

}  // namespace

// Names starting with a dot are skipped, which drops "." and ".." and hidden files. A folder that
// cannot be opened gives an empty list, and sorting keeps the order the same from run to run.
std::vector<std::string> PicturesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(folder + "/" + entry->d_name);
    }
    (void)closedir(dir);  // only read from
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives empty Bytes.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsBmp(const Bytes& file) { return file.size() >= 2 && file[0] == 'B' && file[1] == 'M'; }

bool DecodeBmp24(const Bytes& file, Picture& picture) {
  // Only uncompressed 24-bit files pass: byte 28 is the bit count and the 32-bit field at 30 is
  // the compression.
  if (file.size() < 54 || !IsBmp(file) || file[28] != 24 || Le32(&file[30]) != 0) return false;
  const auto width = static_cast<std::int32_t>(Le32(&file[18]));
  const auto height = static_cast<std::int32_t>(Le32(&file[22]));
  const int rows = height < 0 ? -height : height;
  // Each row is padded to a multiple of four bytes; a width of 5 needs 15 bytes and is stored in
  // 16.
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
  const std::size_t offset = Le32(&file[10]);
  if (width <= 0 || rows == 0 || offset + stride * static_cast<std::size_t>(rows) > file.size()) {
    return false;
  }
  picture.width = width;
  picture.height = rows;
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  picture.bgr.resize(rowBytes * static_cast<std::size_t>(rows));
  for (int y = 0; y < rows; ++y) {
    // A positive height means the rows are stored bottom-up, so output row 0 comes from the last
    // stored row.
    const int stored = height < 0 ? y : rows - 1 - y;
    std::memcpy(&picture.bgr[rowBytes * static_cast<std::size_t>(y)],
                &file[offset + stride * static_cast<std::size_t>(stored)], rowBytes);
  }
  return true;
}

bool DecodeJpeg(const Bytes* file, DrawnSize drawn, Picture* picture, unsigned* reducedBy) {
  jpeg_decompress_struct cinfo;
  testsupport::JpegErrorJump failure;
  cinfo.err = failure.Manager();
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file->data(), static_cast<unsigned long>(file->size()));
  (void)jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGR;
  *reducedBy = 1;
  // Tries the strongest reduction first. For 4000 x 3000 drawn at 400 x 300, 1/8 fails and 1/4
  // gives 1000 x 750, which is chosen.
  for (const unsigned d : {8u, 4u, 2u}) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = d;
    jpeg_calc_output_dimensions(&cinfo);
    if (AtLeastTwice(cinfo, drawn)) {
      *reducedBy = d;
      break;
    }
  }
  // The loop may have stopped on a denominator that failed, so the chosen one is set and measured
  // again.
  cinfo.scale_num = 1;
  cinfo.scale_denom = *reducedBy;
  jpeg_calc_output_dimensions(&cinfo);
  // Can also hold at full size, when 1/2 failed but the full picture is still twice the drawn
  // size.
  if (AtLeastTwice(cinfo, drawn)) cinfo.do_fancy_upsampling = FALSE;
  (void)jpeg_start_decompress(&cinfo);
  picture->width = static_cast<int>(cinfo.output_width);
  picture->height = static_cast<int>(cinfo.output_height);
  const std::size_t stride = 3 * std::size_t{cinfo.output_width};
  picture->bgr.resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[kRowsPerCall];
    // The last call takes what is left: 375 rows are read as 23 calls of 16 and one of 7.
    const JDIMENSION count = std::min(kRowsPerCall, cinfo.output_height - cinfo.output_scanline);
    for (JDIMENSION i = 0; i < count; ++i) {
      rows[i] = picture->bgr.data() + stride * (cinfo.output_scanline + i);
    }
    (void)jpeg_read_scanlines(&cinfo, rows, count);
  }
  (void)jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool EncodeJpeg(const Picture* picture, unsigned char** output, unsigned long* size) {
  jpeg_compress_struct cinfo;
  testsupport::JpegErrorJump failure;
  cinfo.err = failure.Manager();
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // libjpeg allocates the output buffer, which callers release with free.
  jpeg_mem_dest(&cinfo, output, size);
  cinfo.image_width = static_cast<JDIMENSION>(picture->width);
  cinfo.image_height = static_cast<JDIMENSION>(picture->height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 75, TRUE);
  cinfo.optimize_coding = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.comp_info[0].h_samp_factor = 2;  // 4:2:0, as jpeg_set_defaults already makes it
  cinfo.comp_info[0].v_samp_factor = 2;
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = 3 * static_cast<std::size_t>(picture->width);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[kRowsPerCall];
    const JDIMENSION count = std::min(kRowsPerCall, cinfo.image_height - cinfo.next_scanline);
    for (JDIMENSION i = 0; i < count; ++i) {
      // libjpeg only reads the rows, whatever its prototype says.
      rows[i] = const_cast<JSAMPROW>(picture->bgr.data() + stride * (cinfo.next_scanline + i));
    }
    (void)jpeg_write_scanlines(&cinfo, rows, count);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace bench
