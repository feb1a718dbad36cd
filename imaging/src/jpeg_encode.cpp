#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/byte_block.h"
#include "imaging/jpeg.h"
#include "jpeg_errors.h"

// jerror.h after jpeglib.h: it names the message codes.
#include <jerror.h>

namespace imaging {

using common::ByteBlock;
using common::Fail;
using common::Failure;
using common::Result;

namespace {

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
  Result<ByteBlock> allocated = ByteBlock::Allocate(size);
  if (!allocated || allocated->empty()) return false;
  ByteBlock bigger = std::move(*allocated);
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

// The progress monitor, which libjpeg calls between rows and between the passes of
// jpeg_finish_compress: it ends an encode that is no longer wanted.
struct Cancellation {
  jpeg_progress_mgr manager;  // first member: libjpeg hands back a pointer to it
  const std::atomic<bool>* cancelled;
};

void CheckCancelled(j_common_ptr cinfo) {
  const auto* cancellation = reinterpret_cast<Cancellation*>(cinfo->progress);
  if (cancellation->cancelled->load(std::memory_order_relaxed)) {
    JumpOutBecause(cinfo, Failure::Cancelled, "cancelled");
  }
}

bool RunEncode(const PixelRows* picture, const JpegSettings* settings, Destination* destination,
               const std::atomic<bool>* cancelled, ErrorManager* error) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = UseErrorManager(*error, Failure::CannotWrite);
  if (setjmp(error->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  // No bound on the encoder's memory: the picture is the program's own, of a size it chose, and
  // optimised Huffman codes keep its coefficients whole, three bytes a pixel.
  jpeg_create_compress(&cinfo);
  destination->manager.init_destination = StartDestination;
  destination->manager.empty_output_buffer = EmptyDestination;
  destination->manager.term_destination = FinishDestination;
  cinfo.dest = &destination->manager;
  Cancellation cancellation{{}, cancelled};
  if (cancelled != nullptr) {
    cancellation.manager.progress_monitor = CheckCancelled;
    cinfo.progress = &cancellation.manager;
  }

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

Result<ByteBlock> EncodeJpeg(const PixelRows& picture, const JpegSettings& settings,
                             const std::atomic<bool>* cancelled) {
  if (picture.top == nullptr || picture.width <= 0 || picture.height <= 0) {
    return Fail(Failure::CannotWrite, "no picture to encode");
  }
  Destination destination{};
  // A quality-75 photograph takes one to three bits a pixel; start at four, which the pages
  // never written to do not cost, and double when needed.
  const std::size_t pixels =
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  destination.initialSize = 65536 + pixels / 2;
  ErrorManager error;
  if (!RunEncode(&picture, &settings, &destination, cancelled, &error)) {
    return std::unexpected(ErrorOf(error));
  }
  ByteBlock result = std::move(destination.block);
  result.size = destination.used;
  return result;
}

}  // namespace imaging
