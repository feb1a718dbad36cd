#include "jpeg_chroma.h"

#include "jpeg_chroma_rows.h"
#include "vector_kernels.h"

namespace imaging {

namespace {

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
      c[0].v_samp_factor != cinfo.max_v_samp_factor || c[1].h_samp_factor != c[2].h_samp_factor ||
      c[1].v_samp_factor != c[2].v_samp_factor) {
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

}  // namespace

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

void ConvertBands(ChromaBands& bands, Bitmap& picture, int decoded) {
  if (const auto convert = ActiveKernels().convertBands) return convert(bands, picture, decoded);
  if (bands.across && bands.down) {
    ConvertBandsHalved<true, true>(bands, picture, decoded);
  } else if (bands.across) {
    ConvertBandsHalved<true, false>(bands, picture, decoded);
  } else {
    ConvertBandsHalved<false, true>(bands, picture, decoded);
  }
}

}  // namespace imaging
