// How close Trevanik's stretched picture comes to the exact one, on real pictures. Each picture
// of a folder goes through the real ConvertImage on the hidden panel, offscreen; the panel then
// holds the stretched picture as it is before the JPEG step. It is compared with the exact area
// average (partial pixels weighted by the area they cover, in doubles) of the picture decoded at
// full size with libjpeg's defaults, and the peak signal-to-noise ratio is printed.
//
//   trevanik-quality SOURCE WIDTH HEIGHT
//
// Output, one line: pictures=N psnr_db_min=.. median=.. max=..
// Pictures are taken as stored: a file that asks to be turned by its EXIF data is compared
// unturned, and so fails the comparison.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/byte_block.h"
#include "engine/convert_image.h"
#include "frame/program.h"
#include "platform/controls.h"
#include "platform/picture.h"
#include "platform/runtime.h"
#include "support.h"
#include "support/headless.h"
#include "support/pictures.h"
#include "window/names.h"

namespace {

using bench::Picture;

std::string gSource;
int gWidth = 0;
int gHeight = 0;
int gExit = 0;

// The picture's samples as the reference stretch takes them; it stretches each channel alike, so
// their order does not matter.
testpictures::Image Samples(const Picture& picture) {
  testpictures::Image image;
  image.width = picture.width;
  image.height = picture.height;
  image.rgb = picture.bgr;
  return image;
}

int QualityStartUp() {
  platform::InitialiseRunTime();
  platform::RegisterExitRoutine(frame::ExitRoutine);
  platform::LoadFirstWindow();
  char folder[] = "/tmp/trevanik-quality-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string target = std::string(folder) + "/out.jpg";
  std::vector<double> results;
  for (const std::string& path : bench::PicturesIn(gSource)) {
    const bench::Bytes file = bench::ReadBytes(path);
    Picture full;
    unsigned reducedBy = 1;
    const bool decoded = bench::IsBmp(file) ? bench::DecodeBmp24(file, full)
                                            : bench::DecodeJpeg(&file, {}, &full, &reducedBy);
    if (!decoded || full.width < gWidth || full.height < gHeight ||
        !engine::ConvertImage(path, gWidth, gHeight, target)) {
      std::fprintf(stderr, "%s: not converted, or not a reducedBy\n", path.c_str());
      gExit = 1;
      continue;
    }
    const common::ByteBlock image = platform::TakeImage(window::画板1, 0, 0);
    Picture panel;
    if (!bench::DecodeBmp24(bench::Bytes(image.bytes.get(), image.bytes.get() + image.size), panel))
      return 1;
    results.push_back(testpictures::Psnr(
        Samples(panel), testpictures::ReferenceStretch(Samples(full), gWidth, gHeight)));
  }
  (void)std::remove(target.c_str());  // a leftover in /tmp does no harm
  (void)rmdir(folder);
  platform::DestroyWindows();
  if (results.empty()) return 1;
  std::sort(results.begin(), results.end());
  std::printf("pictures=%zu psnr_db_min=%.2f median=%.2f max=%.2f\n", results.size(),
              results.front(), results[results.size() / 2], results.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SOURCE WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  gSource = argv[1];
  gWidth = std::atoi(argv[2]);
  gHeight = std::atoi(argv[3]);
  if (gWidth <= 0 || gHeight <= 0) return 2;
  const int status = testsupport::RunOffscreen(
      argc, argv, [] {}, QualityStartUp);
  return status != 0 ? status : gExit;
}
