#include "platform/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <utility>

#include <jpeglib.h>
// jerror.h after jpeglib.h: it names the message codes that decide what a warning means.
#include <jerror.h>

#include "platform/vector_clones.h"

namespace platform {

namespace {

// libjpeg keeps the whole coefficient buffer of a progressive file in memory: 2 bytes a sample,
// about 805 MB for a 4:2:0 picture at kMaxPicturePixels. 1 GiB holds that and stops a file whose
// tables ask for more; without a backing store libjpeg then fails instead of allocating.
constexpr long kMaxJpegMemory = 1L << 30;
// A progressive file needs a dozen scans; thousands of them only burn time.
constexpr int kMaxScans = 1000;
// Each scan is a pass over every block of the components it holds, however little data it
// carries: arithmetic decoding reads zeros past the end of a scan's data, and one Huffman
// end-of-band run covers thousands of blocks. So a tiny file claiming a large picture could make
// each of its scans cost as much as a whole picture. The blocks of all scans together are
// bounded by sixteen passes over the picture (libjpeg's own progressive script makes about
// five), or by 2^20 blocks, a moment's work, for small pictures with many scans.
constexpr std::uint64_t kPassesOverThePicture = 16;
constexpr std::uint64_t kBlocksForAnyPicture = std::uint64_t{1} << 20;

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to the
// routine that set `jump`. Those routines hold only plain data in their frames, so the jump
// skips no destructor.
struct ErrorManager {
  jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
};

[[noreturn]] void JumpOut(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void ErrorExit(j_common_ptr cinfo) { JumpOut(cinfo); }

// Nothing is ever printed; a failure shows in the result alone.
void OutputNothing(j_common_ptr) {}

// Stray bytes between header segments are harmless. Stray bytes after a scan's data mean that
// the decoder's reading of the scan ended before the data did: libjpeg checks Huffman codes one
// by one only near the end of the input, and elsewhere decodes a bad code as zero and carries on
// out of step, so a scan damaged in its middle shows only here. A few bytes are still let pass,
// since some encoders leave padding before the end marker.
constexpr int kStrayBytesAfterScan = 8;

// Warnings that mean the picture's data is damaged: libjpeg would fill the rest with grey and
// carry on, and a damaged file must never pass for a good one. Others, such as an unknown JFIF
// revision or a bad ICC segment, leave the pixels intact. Arithmetic-coded data is the one case
// no warning can catch: the format lets an encoder leave out the zero bytes that end a scan and
// has the decoder read zeros past a scan's data up to the next marker, so an arithmetic scan
// that stops early decodes, by the format's rule, as one whose remaining data was zeros.
bool IsDamage(j_common_ptr cinfo) {
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_TOO_MUCH_DATA:
      return true;
    case JWRN_EXTRANEOUS_DATA:
      return cinfo->is_decompressor &&
             reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > 0 &&
             cinfo->err->msg_parm.i[0] > kStrayBytesAfterScan;
    default:
      return false;
  }
}

// Level -1 is a warning; higher levels are trace messages.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (IsDamage(cinfo)) JumpOut(cinfo);
  ++cinfo->err->num_warnings;
}

jpeg_error_mgr* UseErrorManager(ErrorManager& error) {
  jpeg_error_mgr* manager = jpeg_std_error(&error.manager);
  manager->error_exit = ErrorExit;
  manager->output_message = OutputNothing;
  manager->emit_message = EmitMessage;
  return manager;
}

// The progress monitor, which libjpeg calls before each step of its input: the count of scans
// and of blocks in them so far.
struct ScanLimit {
  jpeg_progress_mgr manager;  // first member: libjpeg hands back a pointer to it
  int countedScan;
  std::uint64_t blocks;
  std::uint64_t mostBlocks;
};

void LimitScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const auto* input = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* limit = reinterpret_cast<ScanLimit*>(cinfo->progress);
  if (input->input_scan_number > kMaxScans) JumpOut(cinfo);
  // The conditioning of arithmetic-coded AC coefficients lies in 1..63. libjpeg decodes with any
  // value a file gives, into a picture other than the one that was encoded.
  if (input->arith_code) {
    for (const UINT8 conditioning : input->arith_ac_K) {
      if (conditioning < 1 || conditioning > 63) JumpOut(cinfo);
    }
  }
  // A scan's sizes are set up by the time the first step into it is announced.
  if (input->input_scan_number > limit->countedScan) {
    limit->countedScan = input->input_scan_number;
    limit->blocks += std::uint64_t{input->MCUs_per_row} * input->MCU_rows_in_scan *
                     static_cast<std::uint64_t>(input->blocks_in_MCU);
    if (limit->blocks > limit->mostBlocks) JumpOut(cinfo);
  }
}

std::uint64_t MostScanBlocks(const jpeg_decompress_struct& cinfo) {
  std::uint64_t blocks = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    blocks += std::uint64_t{cinfo.comp_info[i].width_in_blocks} * cinfo.comp_info[i].height_in_blocks;
  }
  return std::max(kBlocksForAnyPicture, kPassesOverThePicture * blocks);
}

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The Orientation tag (0x0112, one SHORT) of the first image file directory of a TIFF block.
int OrientationFromTiff(std::span<const std::uint8_t> tiff) {
  if (tiff.size() < 8) return 1;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  const auto read16 = [&](std::size_t at) {
    return little ? static_cast<std::uint16_t>(tiff[at] | tiff[at + 1] << 8) : Be16(&tiff[at]);
  };
  const auto read32 = [&](std::size_t at) {
    return little ? static_cast<std::uint32_t>(read16(at) | std::uint32_t{read16(at + 2)} << 16)
                  : static_cast<std::uint32_t>(std::uint32_t{read16(at)} << 16 | read16(at + 2));
  };
  if (read16(2) != 42) return 1;
  const std::uint64_t directory = read32(4);
  if (directory + 2 > tiff.size()) return 1;
  const unsigned entries = read16(directory);
  for (unsigned i = 0; i < entries; ++i) {
    const std::uint64_t entry = directory + 2 + 12 * std::uint64_t{i};
    if (entry + 12 > tiff.size()) return 1;
    if (read16(entry) != 0x0112) continue;
    constexpr unsigned kShort = 3;
    if (read16(entry + 2) != kShort || read32(entry + 4) != 1) return 1;
    const unsigned value = read16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

void CmykToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, JDIMENSION width, bool adobeInverted) {
  // Adobe's files store every ink inverted, so there a channel is simply C x K.
  const auto mix = [adobeInverted](unsigned ink, unsigned black) {
    if (!adobeInverted) {
      ink = 255 - ink;
      black = 255 - black;
    }
    return static_cast<std::uint8_t>((ink * black + 127) / 255);
  };
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    bgr[0] = mix(cmyk[2], cmyk[3]);
    bgr[1] = mix(cmyk[1], cmyk[3]);
    bgr[2] = mix(cmyk[0], cmyk[3]);
  }
}

bool AllocateInto(Bitmap& picture, JDIMENSION width, JDIMENSION height) {
  picture = Bitmap::Allocate(static_cast<int>(width), static_cast<int>(height));
  return picture.IsPresent();
}

struct DecodeJob {
  const std::uint8_t* data;
  std::size_t size;
  // The size wanted of the picture as stored, before any turn; 0 asks for the full size.
  int wantedWidth;
  int wantedHeight;
  Bitmap* picture;
  int reducedBy;  // set to the reduction chosen
};

bool AtLeastTwice(const jpeg_decompress_struct& cinfo, int wantedWidth, int wantedHeight) {
  return wantedWidth > 0 && wantedHeight > 0 &&
         cinfo.output_width / 2 >= static_cast<JDIMENSION>(wantedWidth) &&
         cinfo.output_height / 2 >= static_cast<JDIMENSION>(wantedHeight);
}

// The largest reduction of the DCT (1/8, 1/4, 1/2, else none) that keeps the output at least
// twice the wanted size in each direction. The other eighths libjpeg offers are left out: their
// inverse DCTs have no vector code and decode more slowly than the half that they would replace.
// When the output stays at least twice the wanted size, the colour planes are enlarged by
// repeating their samples rather than by interpolating: the area average that follows takes in
// at least two by two pixels, which smooths the chroma nearly as much, at a fraction of the cost.
// At a half, where halved colour planes come out one sample a pixel, they are smoothed as the
// full-size decode would (SmoothsChroma).
void ChooseScale(jpeg_decompress_struct& cinfo, int wantedWidth, int wantedHeight) {
  unsigned chosen = 1;
  for (const unsigned denominator : {8u, 4u, 2u}) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = denominator;
    jpeg_calc_output_dimensions(&cinfo);
    if (AtLeastTwice(cinfo, wantedWidth, wantedHeight)) {
      chosen = denominator;
      break;
    }
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = chosen;
  jpeg_calc_output_dimensions(&cinfo);
  if (AtLeastTwice(cinfo, wantedWidth, wantedHeight)) cinfo.do_fancy_upsampling = FALSE;
}

// Rows handed to libjpeg per call: one call can then fill a whole band of MCU rows.
constexpr int kRowsPerCall = 16;

// A full-size decode interpolates a colour plane halved along a direction with the triangle
// filter: 3/4 of the nearest sample and 1/4 of the next, the edge sample standing in for the one
// beyond the picture. Two neighbouring pixels then average (1, 6, 1) / 8 of the samples around
// theirs. Decoded at a half, such a plane comes out one sample a pixel, each pixel covering those
// two: smoothed with the same weights, the half-size picture is the two-by-two average of the
// full-size one, which the area average of the drawing reduces alike.
constexpr int kOuterWeight = 1;
constexpr int kCentreWeight = 6;
constexpr int kWeightBits = 3;  // the three weights add up to 8

// The DCT sizes a component is decoded at, across and down.
#if JPEG_LIB_VERSION >= 70
int ScaledAcross(const jpeg_component_info& c) { return c.DCT_h_scaled_size; }
int ScaledDown(const jpeg_component_info& c) { return c.DCT_v_scaled_size; }
#else
int ScaledAcross(const jpeg_component_info& c) { return c.DCT_scaled_size; }
int ScaledDown(const jpeg_component_info& c) { return c.DCT_scaled_size; }
#endif

// Whether the colour planes are to be smoothed: a YCbCr file whose Cb and Cr planes are halved
// along one direction or both, decoded at full size along each halved direction while the luma
// is reduced to match, so that every plane comes out one sample a pixel. At a quarter or an
// eighth each pixel already averages two or four samples; smoothing those brought the pictures
// no closer to the full decode.
bool SmoothsChroma(const jpeg_decompress_struct& cinfo) {
  if (cinfo.jpeg_color_space != JCS_YCbCr || cinfo.num_components != 3 ||
      cinfo.do_fancy_upsampling) {
    return false;
  }
  const jpeg_component_info* c = cinfo.comp_info;
  if (c[0].h_samp_factor != cinfo.max_h_samp_factor ||
      c[0].v_samp_factor != cinfo.max_v_samp_factor ||
      c[1].h_samp_factor != c[2].h_samp_factor || c[1].v_samp_factor != c[2].v_samp_factor) {
    return false;
  }
  for (int i = 1; i < 3; ++i) {
    if (c[i].h_samp_factor * ScaledAcross(c[i]) != c[0].h_samp_factor * ScaledAcross(c[0]) ||
        c[i].v_samp_factor * ScaledDown(c[i]) != c[0].v_samp_factor * ScaledDown(c[0])) {
      return false;
    }
  }
  const bool across = c[0].h_samp_factor == 2 * c[1].h_samp_factor;
  const bool down = c[0].v_samp_factor == 2 * c[1].v_samp_factor;
  return (across || c[0].h_samp_factor == c[1].h_samp_factor) &&
         (down || c[0].v_samp_factor == c[1].v_samp_factor) && (across || down) &&
         (!across || ScaledAcross(c[1]) == DCTSIZE) && (!down || ScaledDown(c[1]) == DCTSIZE);
}

// Planes whose colour is to be smoothed are read as they are stored and turned into blue, green,
// red here. libjpeg may decode planes read so at other sizes, so the choice is made as it will
// decode them.
bool ReadPlanesToSmooth(jpeg_decompress_struct& cinfo) {
  cinfo.raw_data_out = TRUE;
  jpeg_calc_output_dimensions(&cinfo);
  if (SmoothsChroma(cinfo)) return true;
  cinfo.raw_data_out = FALSE;
  jpeg_calc_output_dimensions(&cinfo);
  return false;
}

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

void StartChromaBands(jpeg_decompress_struct& cinfo, ChromaBands& bands) {
  const jpeg_component_info* c = cinfo.comp_info;
  bands.bandRows = c[0].v_samp_factor * ScaledDown(c[0]);
  bands.across = c[0].h_samp_factor > c[1].h_samp_factor;
  bands.down = c[0].v_samp_factor > c[1].v_samp_factor;
  auto* common = reinterpret_cast<j_common_ptr>(&cinfo);
  for (auto& band : bands.planes) {
    for (int i = 0; i < 3; ++i) {
      // libjpeg writes whole blocks, past the picture's right edge.
      const auto samples = c[i].width_in_blocks * static_cast<JDIMENSION>(ScaledAcross(c[i]));
      band[i] = (*cinfo.mem->alloc_sarray)(common, JPOOL_IMAGE, samples,
                                           static_cast<JDIMENSION>(bands.bandRows));
    }
  }
  const std::size_t sums = cinfo.output_width + std::size_t{2};
  auto* block = static_cast<std::int16_t*>(
      (*cinfo.mem->alloc_large)(common, JPOOL_IMAGE, 2 * sums * sizeof(std::int16_t)));
  bands.blueSums = block;
  bands.redSums = block + sums;
  bands.converted = 0;
}

// The weights are constants of each build, so that the loops multiply by none of them.
template <bool kDown>
TREVANIK_VECTOR_CLONES void SumDown(const JSAMPLE* above, const JSAMPLE* row, const JSAMPLE* below,
                                 std::int16_t* sums, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    sums[i] = static_cast<std::int16_t>(
        kDown ? kOuterWeight * (above[i] + below[i]) + kCentreWeight * row[i] : row[i]);
  }
}

// Weighs the sums across (the outer weights at i and i + 2 of the sums, the centre one at
// i + 1) and turns the luma with these Cb and Cr into blue, green, red by libjpeg's own
// fixed-point formula (16 fraction bits, rounded), so that unsmoothed planes would give exactly
// libjpeg's pixels.
template <bool kAcross, bool kDown>
TREVANIK_VECTOR_CLONES void ConvertToBgr(const JSAMPLE* luma, const std::int16_t* blueSums,
                                      const std::int16_t* redSums, std::uint8_t* bgr,
                                      std::size_t width) {
  constexpr int kShift = (kAcross ? kWeightBits : 0) + (kDown ? kWeightBits : 0);
  // Rounds to the nearest sample and centres it on 128 in one step.
  constexpr std::int32_t kOffset = (std::int32_t{1} << kShift >> 1) - (std::int32_t{128} << kShift);
  const auto weigh = [](const std::int16_t* sums) {
    return kAcross ? kOuterWeight * (sums[0] + sums[2]) + kCentreWeight * sums[1] : sums[1];
  };
  for (std::size_t i = 0; i < width; ++i) {
    const std::int32_t cb = (weigh(blueSums + i) + kOffset) >> kShift;
    const std::int32_t cr = (weigh(redSums + i) + kOffset) >> kShift;
    const std::int32_t y = luma[i];
    const std::int32_t b = y + ((116130 * cb + 32768) >> 16);                // 1.77200 Cb
    const std::int32_t g = y + ((-22554 * cb - 46802 * cr + 32768) >> 16);  // 0.34414, 0.71414
    const std::int32_t r = y + ((91881 * cr + 32768) >> 16);                 // 1.40200 Cr
    bgr[3 * i] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
    bgr[3 * i + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
    bgr[3 * i + 2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
  }
}

// Turns the rows decoded so far into blue, green, red, each once the row below it is there; the
// last row, which has none, once all are.
template <bool kAcross, bool kDown>
void ConvertBandsHalved(ChromaBands& bands, Bitmap& picture, int decoded) {
  const int height = picture.Height();
  const auto width = static_cast<std::size_t>(picture.Width());
  const auto plane = [&bands](int y, int component) {
    return bands.planes[y / bands.bandRows % 2][component][y % bands.bandRows];
  };
  for (; bands.converted + 1 < decoded || (decoded == height && bands.converted < height);
       ++bands.converted) {
    const int y = bands.converted;
    const int above = std::max(y - 1, 0);
    const int below = std::min(y + 1, height - 1);
    SumDown<kDown>(plane(above, 1), plane(y, 1), plane(below, 1), bands.blueSums + 1, width);
    SumDown<kDown>(plane(above, 2), plane(y, 2), plane(below, 2), bands.redSums + 1, width);
    for (std::int16_t* sums : {bands.blueSums, bands.redSums}) {
      sums[0] = sums[1];
      sums[width + 1] = sums[width];
    }
    ConvertToBgr<kAcross, kDown>(plane(y, 0), bands.blueSums, bands.redSums, picture.Row(y),
                                 width);
  }
}

void ConvertBands(ChromaBands& bands, Bitmap& picture, int decoded) {
  if (bands.across && bands.down) {
    ConvertBandsHalved<true, true>(bands, picture, decoded);
  } else if (bands.across) {
    ConvertBandsHalved<true, false>(bands, picture, decoded);
  } else {
    ConvertBandsHalved<false, true>(bands, picture, decoded);
  }
}

bool RunDecode(DecodeJob* job) {
  jpeg_decompress_struct cinfo;
  ErrorManager error;
  ScanLimit limit;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = UseErrorManager(error);
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxJpegMemory;
  std::memset(&limit, 0, sizeof limit);
  limit.manager.progress_monitor = LimitScans;
  limit.mostBlocks = UINT64_MAX;
  cinfo.progress = &limit.manager;
  jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
  (void)jpeg_read_header(&cinfo, TRUE);  // with TRUE it returns only when an image follows
  if (std::uint64_t{cinfo.image_width} * cinfo.image_height > kMaxPicturePixels) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  limit.mostBlocks = MostScanBlocks(cinfo);

  // Four-component files come out as CMYK (libjpeg turns YCCK into it) and are mixed here;
  // everything else comes out in the picture's own byte order.
  const bool fourInks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = fourInks ? JCS_CMYK : JCS_EXT_BGR;
  ChooseScale(cinfo, job->wantedWidth, job->wantedHeight);
  job->reducedBy = static_cast<int>(cinfo.scale_denom);
  const bool smoothing = !fourInks && ReadPlanesToSmooth(cinfo);
  (void)jpeg_start_decompress(&cinfo);  // FALSE only for a suspending source
  if (!AllocateInto(*job->picture, cinfo.output_width, cinfo.output_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  ChromaBands bands{};
  if (smoothing) StartChromaBands(cinfo, bands);
  JSAMPARRAY inks = fourInks ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                          JPOOL_IMAGE, cinfo.output_width * 4, 1)
                             : nullptr;
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    if (smoothing) {
      const auto band = static_cast<std::size_t>(y / bands.bandRows % 2);
      if (jpeg_read_raw_data(&cinfo, bands.planes[band],
                             static_cast<JDIMENSION>(bands.bandRows)) == 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
      }
      // The last band may run past the picture's bottom.
      ConvertBands(bands, *job->picture,
                   static_cast<int>(std::min(cinfo.output_scanline, cinfo.output_height)));
      continue;
    }
    JSAMPROW rows[kRowsPerCall];
    JDIMENSION wanted = 1;
    if (fourInks) {
      rows[0] = inks[0];
    } else {
      wanted = std::min<JDIMENSION>(kRowsPerCall, cinfo.output_height - cinfo.output_scanline);
      for (JDIMENSION i = 0; i < wanted; ++i) rows[i] = job->picture->Row(y + static_cast<int>(i));
    }
    if (jpeg_read_scanlines(&cinfo, rows, wanted) == 0) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    if (fourInks) CmykToBgr(inks[0], job->picture->Row(y), cinfo.output_width, cinfo.saw_Adobe_marker);
  }
  (void)jpeg_finish_decompress(&cinfo);  // FALSE only for a suspending source
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Where the pixel shown at (x, y) of the upright picture is stored: the start of each upright
// row and the step from one pixel to the next, for the eight EXIF orientations.
Bitmap Upright(Bitmap stored, int orientation) {
  if (orientation <= 1 || orientation > 8) return stored;
  const bool turned = orientation >= 5;
  const int storedWidth = stored.Width();
  const int storedHeight = stored.Height();
  Bitmap upright = turned ? Bitmap::Allocate(storedHeight, storedWidth)
                          : Bitmap::Allocate(storedWidth, storedHeight);
  if (!upright.IsPresent()) return {};

  const auto pixel = [&stored](int x, int y) { return stored.Row(y) + 3 * static_cast<std::ptrdiff_t>(x); };
  const auto rowStep = static_cast<std::ptrdiff_t>(stored.Stride());
  const int lastX = storedWidth - 1;
  const int lastY = storedHeight - 1;
  for (int y = 0; y < upright.Height(); ++y) {
    const std::uint8_t* from = nullptr;
    std::ptrdiff_t step = 0;
    switch (orientation) {
      case 2: from = pixel(lastX, y), step = -3; break;
      case 3: from = pixel(lastX, lastY - y), step = -3; break;
      case 4: from = pixel(0, lastY - y), step = 3; break;
      case 5: from = pixel(y, 0), step = rowStep; break;
      case 6: from = pixel(y, lastY), step = -rowStep; break;
      case 7: from = pixel(lastX - y, lastY), step = -rowStep; break;
      default: from = pixel(lastX - y, 0), step = rowStep; break;  // 8
    }
    std::uint8_t* to = upright.Row(y);
    for (int x = 0; x < upright.Width(); ++x, from += step, to += 3) std::memcpy(to, from, 3);
  }
  return upright;
}

// The encoder writes into a block that doubles when full.
struct Destination {
  jpeg_destination_mgr manager;  // first member: libjpeg hands back a pointer to it
  ByteBlock block;
  std::size_t initialSize = 0;
  std::size_t used = 0;
};

Destination& DestinationOf(j_compress_ptr cinfo) {
  return *reinterpret_cast<Destination*>(cinfo->dest);
}

bool Grow(Destination& destination, std::size_t size) {
  ByteBlock bigger = ByteBlock::Allocate(size);
  if (bigger.empty()) return false;
  if (!destination.block.empty()) {
    std::memcpy(bigger.bytes.get(), destination.block.bytes.get(), destination.block.size);
  }
  destination.block = std::move(bigger);
  return true;
}

void StartDestination(j_compress_ptr cinfo) {
  Destination& destination = DestinationOf(cinfo);
  if (!Grow(destination, destination.initialSize)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  destination.manager.next_output_byte = destination.block.bytes.get();
  destination.manager.free_in_buffer = destination.block.size;
}

boolean EmptyDestination(j_compress_ptr cinfo) {
  Destination& destination = DestinationOf(cinfo);
  const std::size_t full = destination.block.size;
  if (full > SIZE_MAX / 2 || !Grow(destination, 2 * full)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  destination.manager.next_output_byte = destination.block.bytes.get() + full;
  destination.manager.free_in_buffer = destination.block.size - full;
  return TRUE;
}

void FinishDestination(j_compress_ptr cinfo) {
  Destination& destination = DestinationOf(cinfo);
  destination.used = destination.block.size - destination.manager.free_in_buffer;
}

bool RunEncode(const PixelRows* picture, const JpegSettings* settings, Destination* destination) {
  jpeg_compress_struct cinfo;
  ErrorManager error;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = UseErrorManager(error);
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxJpegMemory;
  destination->manager.init_destination = StartDestination;
  destination->manager.empty_output_buffer = EmptyDestination;
  destination->manager.term_destination = FinishDestination;
  cinfo.dest = &destination->manager;

  cinfo.image_width = static_cast<JDIMENSION>(picture->width);
  cinfo.image_height = static_cast<JDIMENSION>(picture->height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  if (settings->greyscale) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  jpeg_set_quality(&cinfo, settings->quality, TRUE);  // TRUE: tables limited to baseline values
  cinfo.optimize_coding = settings->optimiseHuffman ? TRUE : FALSE;
  cinfo.smoothing_factor = settings->smoothing;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = 1;
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  cinfo.write_Adobe_marker = FALSE;
  if (!settings->greyscale) {
    // Y at full resolution, Cb and Cr halved both ways: 4:2:0.
    for (int i = 0; i < 3; ++i) {
      cinfo.comp_info[i].component_id = i + 1;
      cinfo.comp_info[i].h_samp_factor = i == 0 ? 2 : 1;
      cinfo.comp_info[i].v_samp_factor = i == 0 ? 2 : 1;
    }
  }

  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg only reads the rows, whatever its prototype says.
    JSAMPROW rows[kRowsPerCall];
    const JDIMENSION count =
        std::min<JDIMENSION>(kRowsPerCall, cinfo.image_height - cinfo.next_scanline);
    for (JDIMENSION i = 0; i < count; ++i) {
      rows[i] = const_cast<JSAMPROW>(picture->Row(static_cast<int>(cinfo.next_scanline + i)));
    }
    (void)jpeg_write_scanlines(&cinfo, rows, count);  // a memory destination never suspends
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

int ExifOrientation(std::span<const std::uint8_t> file) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return 1;
  std::size_t at = 2;
  // The Exif block is an APP1 segment among those before the first scan.
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const std::uint8_t marker = file[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // start of scan, end of image
    const std::size_t length = Be16(&file[at + 2]);
    if (length < 2 || length > file.size() - at - 2) break;
    const std::uint8_t* body = &file[at + 4];
    if (marker == 0xE1 && length >= 8 && std::memcmp(body, "Exif\0\0", 6) == 0) {
      return OrientationFromTiff(file.subspan(at + 10, length - 8));
    }
    at += 2 + length;
  }
  return 1;
}

Bitmap DecodeJpeg(std::span<const std::uint8_t> file, DrawnSize drawnSize, int* reducedBy) {
  const int orientation = ExifOrientation(file);
  const bool turned = orientation >= 5;
  Bitmap stored;
  DecodeJob job{file.data(), file.size(), turned ? drawnSize.height : drawnSize.width,
                turned ? drawnSize.width : drawnSize.height, &stored, 1};
  if (!RunDecode(&job)) return {};
  if (reducedBy != nullptr) *reducedBy = job.reducedBy;
  return Upright(std::move(stored), orientation);
}

ByteBlock EncodeJpeg(const PixelRows& picture, const JpegSettings& settings) {
  if (picture.top == nullptr || picture.width <= 0 || picture.height <= 0) return {};
  Destination destination{};
  // A quality-75 photograph takes one to three bits a pixel; start at four, which the pages
  // never written to do not cost, and double when needed.
  const std::size_t pixels =
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  destination.initialSize = 65536 + pixels / 2;
  if (!RunEncode(&picture, &settings, &destination)) return {};
  ByteBlock result = std::move(destination.block);
  result.size = destination.used;
  return result;
}

}  // namespace platform
