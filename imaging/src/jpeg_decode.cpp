#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "imaging/jpeg.h"
#include "jpeg_chroma.h"
#include "jpeg_errors.h"
#include "jpeg_headers.h"
#include "when_short.h"

namespace imaging {

using common::Failure;
using common::Result;

namespace {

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

// The progress monitor, which libjpeg calls before each step of its input: the count of scans
// and of blocks in them so far.
struct ScanLimit {
  jpeg_progress_mgr manager;  // first member: libjpeg hands back a pointer to it
  int countedScan;
  std::uint64_t blocks;
  std::uint64_t mostBlocks;
  const std::atomic<bool>* cancelled;  // checked at every step, so between rows too
};

void LimitScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const auto* input = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* limit = reinterpret_cast<ScanLimit*>(cinfo->progress);
  if (limit->cancelled != nullptr && limit->cancelled->load(std::memory_order_relaxed)) {
    JumpOutBecause(cinfo, Failure::Cancelled, "cancelled");
  }
  if (input->input_scan_number > kMaxScans)
    JumpOutBecause(cinfo, Failure::DamagedJpeg, "too many scans");
  // The conditioning of arithmetic-coded AC coefficients lies in 1..63. libjpeg decodes with any
  // value a file gives, into a picture other than the one that was encoded.
  if (input->arith_code) {
    for (const UINT8 conditioning : input->arith_ac_K) {
      if (conditioning < 1 || conditioning > 63) {
        JumpOutBecause(cinfo, Failure::DamagedJpeg, "arithmetic conditioning out of range");
      }
    }
  }
  // A scan's sizes are set up by the time the first step into it is announced.
  if (input->input_scan_number > limit->countedScan) {
    limit->countedScan = input->input_scan_number;
    limit->blocks += std::uint64_t{input->MCUs_per_row} * input->MCU_rows_in_scan *
                     static_cast<std::uint64_t>(input->blocks_in_MCU);
    if (limit->blocks > limit->mostBlocks) {
      JumpOutBecause(cinfo, Failure::DamagedJpeg, "scans pass too many blocks");
    }
  }
}

std::uint64_t MostScanBlocks(const jpeg_decompress_struct& cinfo) {
  std::uint64_t blocks = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    blocks +=
        std::uint64_t{cinfo.comp_info[i].width_in_blocks} * cinfo.comp_info[i].height_in_blocks;
  }
  return std::max(kBlocksForAnyPicture, kPassesOverThePicture * blocks);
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

bool AllocateInto(Bitmap& picture, JDIMENSION width, JDIMENSION height,
                  const std::shared_ptr<KeptMappings>& kept) {
  Result<Bitmap> allocated =
      Bitmap::Allocate(static_cast<int>(width), static_cast<int>(height), kept);
  if (!allocated) return false;
  picture = std::move(*allocated);
  return true;
}

struct DecodeJob {
  const std::uint8_t* data;
  std::size_t size;
  // The size wanted of the picture as stored, before any turn; 0 asks for the full size.
  int wantedWidth;
  int wantedHeight;
  Bitmap* picture;
  int reducedBy;  // set to the reduction chosen
  const DecodeContext* context;
  // What the file's headers say of its colours; null when they are taken as stored.
  const JpegHeaders* headers;
  // The conversion to sRGB that the headers ask for, chosen once the colour space is known.
  SrgbConversion* toSrgb;
  ErrorManager error;
};

// The layout the decoded samples have before any conversion.
SampleLayout LayoutOf(const jpeg_decompress_struct& cinfo) {
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: return SampleLayout::GreyInBgr;
    case JCS_CMYK:
    case JCS_YCCK: return cinfo.saw_Adobe_marker ? SampleLayout::InvertedCmyk : SampleLayout::Cmyk;
    default: return SampleLayout::Bgr;
  }
}

// An embedded profile comes first; a camera's Exif data is heeded only where there is none, or
// none that serves the picture. Called in RunDecode's frame, whose jump never crosses it: what it
// makes lives in the job.
void ChooseConversion(DecodeJob& job, const jpeg_decompress_struct& cinfo) noexcept {
  const SampleLayout layout = LayoutOf(cinfo);
  const std::shared_ptr<ProfileCache> profiles =
      job.context->profiles ? job.context->profiles : ProfileCacheOfThisProcess();
  ProfileLookup lookup;
  if (!job.headers->iccPieces.empty()) {
    lookup = NothingWhenShort(
        [&] { return LookUpProfile(*profiles, job.headers->IccProfile(), layout); });
  }
  if (lookup.use == ProfileUse::Unusable && job.headers->exifSaysAdobeRgb &&
      layout == SampleLayout::Bgr) {
    lookup = {ProfileUse::Converts, AdobeRgbConversion(*profiles)};
  }
  *job.toSrgb = lookup.conversion;
}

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
  for (const unsigned reducedBy : {8u, 4u, 2u}) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = reducedBy;
    jpeg_calc_output_dimensions(&cinfo);
    if (AtLeastTwice(cinfo, wantedWidth, wantedHeight)) {
      chosen = reducedBy;
      break;
    }
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = chosen;
  jpeg_calc_output_dimensions(&cinfo);
  if (AtLeastTwice(cinfo, wantedWidth, wantedHeight)) cinfo.do_fancy_upsampling = FALSE;
}

// Whether smoothing the colour planes of a half-size decode brings the drawn picture closer to
// the full decode's area average: only while an output pixel takes in fewer than three decoded
// pixels in some direction. Over more, the area average itself smooths the colour as much, and
// libjpeg turns the planes into pixels by its own quicker loops (docs/performance.md).
bool SmoothingPays(const jpeg_decompress_struct& cinfo, int wantedWidth, int wantedHeight) {
  constexpr JDIMENSION kSmoothedEnough = 3;
  return cinfo.output_width < kSmoothedEnough * static_cast<JDIMENSION>(wantedWidth) ||
         cinfo.output_height < kSmoothedEnough * static_cast<JDIMENSION>(wantedHeight);
}

bool RunDecode(DecodeJob* job) {
  jpeg_decompress_struct cinfo;
  ScanLimit limit;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = UseErrorManager(job->error, Failure::DamagedJpeg);
  if (setjmp(job->error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxJpegMemory;
  std::memset(&limit, 0, sizeof limit);
  limit.manager.progress_monitor = LimitScans;
  limit.mostBlocks = UINT64_MAX;
  limit.cancelled = job->context->cancelled;
  cinfo.progress = &limit.manager;
  jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
  (void)jpeg_read_header(&cinfo, TRUE);  // with TRUE it returns only when an image follows
  if (std::uint64_t{cinfo.image_width} * cinfo.image_height > kMaxPicturePixels) {
    JumpOutBecause(reinterpret_cast<j_common_ptr>(&cinfo), Failure::TooManyPixels,
                   "more pixels than any picture may have");
  }
  limit.mostBlocks = MostScanBlocks(cinfo);
  if (job->headers != nullptr) ChooseConversion(*job, cinfo);

  // Four-component files come out as CMYK (libjpeg turns YCCK into it) and are converted by
  // their profile or mixed here; everything else comes out in the picture's own byte order.
  const bool fourInks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const SrgbConversion* inkConversion = fourInks && *job->toSrgb ? job->toSrgb : nullptr;
  cinfo.out_color_space = fourInks ? JCS_CMYK : JCS_EXT_BGR;
  ChooseScale(cinfo, job->wantedWidth, job->wantedHeight);
  job->reducedBy = static_cast<int>(cinfo.scale_denom);
  const bool smoothing = !fourInks && SmoothingPays(cinfo, job->wantedWidth, job->wantedHeight) &&
                         ReadPlanesToSmooth(cinfo);
  (void)jpeg_start_decompress(&cinfo);  // FALSE only for a suspending source
  if (!AllocateInto(*job->picture, cinfo.output_width, cinfo.output_height, job->context->kept)) {
    JumpOutBecause(reinterpret_cast<j_common_ptr>(&cinfo), Failure::OutOfMemory,
                   "no memory for the picture");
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
      if (jpeg_read_raw_data(&cinfo, bands.planes[band], static_cast<JDIMENSION>(bands.bandRows)) ==
          0) {
        JumpOutBecause(reinterpret_cast<j_common_ptr>(&cinfo), Failure::DamagedJpeg,
                       "the data stopped coming");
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
      JumpOutBecause(reinterpret_cast<j_common_ptr>(&cinfo), Failure::DamagedJpeg,
                     "the data stopped coming");
    }
    if (inkConversion != nullptr) {
      inkConversion->Convert(inks[0], job->picture->Row(y), cinfo.output_width);
    } else if (fourInks) {
      CmykToBgr(inks[0], job->picture->Row(y), cinfo.output_width, cinfo.saw_Adobe_marker);
    }
  }
  (void)jpeg_finish_decompress(&cinfo);  // FALSE only for a suspending source
  jpeg_destroy_decompress(&cinfo);
  // Inks, once converted, need nothing more.
  if (inkConversion != nullptr) *job->toSrgb = {};
  return true;
}

// The picture as it is meant to be seen, turned and mirrored by its EXIF orientation (2 to 8;
// any other value leaves it as stored), copied into a bitmap of its own. For each row shown, the
// switch below finds where its first pixel is stored and the step from one pixel to the next.
Result<Bitmap> Upright(Bitmap stored, int orientation, const std::shared_ptr<KeptMappings>& kept) {
  if (orientation <= 1 || orientation > 8) return stored;
  const bool turned = orientation >= 5;
  const int storedWidth = stored.Width();
  const int storedHeight = stored.Height();
  Result<Bitmap> turnedTo = turned ? Bitmap::Allocate(storedHeight, storedWidth, kept)
                                   : Bitmap::Allocate(storedWidth, storedHeight, kept);
  if (!turnedTo) return turnedTo;
  Bitmap& upright = *turnedTo;

  const auto pixel = [&stored](int x, int y) {
    return stored.Row(y) + 3 * static_cast<std::ptrdiff_t>(x);
  };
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
  return turnedTo;
}

}  // namespace

Result<JpegPicture> DecodeJpeg(std::span<const std::uint8_t> file, DrawnSize drawnSize,
                               JpegColours colours, const DecodeContext& context) {
  const JpegHeaders headers = ReadJpegHeaders(file);
  const bool turned = headers.orientation >= 5;
  JpegPicture picture;
  Bitmap stored;
  DecodeJob job{file.data(),
                file.size(),
                turned ? drawnSize.height : drawnSize.width,
                turned ? drawnSize.width : drawnSize.height,
                &stored,
                1,
                &context,
                colours == JpegColours::Srgb ? &headers : nullptr,
                &picture.toSrgb,
                {}};
  if (!RunDecode(&job)) return std::unexpected(ErrorOf(job.error));
  picture.reducedBy = job.reducedBy;
  Result<Bitmap> upright = Upright(std::move(stored), headers.orientation, context.kept);
  if (!upright) return std::unexpected(upright.error());
  picture.pixels = std::move(*upright);
  return picture;
}

}  // namespace imaging
