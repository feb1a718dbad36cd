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
#include "window/main_window.h"
#include "window/names.h"

namespace {

using bench::Picture;

std::string gSource;
int gWidth = 0;
int gHeight = 0;
int gExit = 0;

// The share of each source pixel in output pixel i: source `from` pixels over `to` outputs.
struct Coverage {
  std::vector<int> first;
  std::vector<std::vector<double>> weights;
};

Coverage CoverageOf(int from, int to) {
  Coverage coverage;
  for (int i = 0; i < to; ++i) {
    const double start = static_cast<double>(i) * from / to;
    const double end = static_cast<double>(i + 1) * from / to;
    const int first = static_cast<int>(start);
    coverage.first.push_back(first);
    std::vector<double> weights;
    for (int s = first; s < from && s < end; ++s) {
      weights.push_back((std::min<double>(s + 1, end) - std::max<double>(s, start)) /
                        (end - start));
    }
    coverage.weights.push_back(weights);
  }
  return coverage;
}

// The exact area average of a reducedBy; both directions must shrink or keep their size.
std::vector<double> AreaAverage(const Picture& source, int width, int height) {
  const Coverage across = CoverageOf(source.width, width);
  const Coverage down = CoverageOf(source.height, height);
  std::vector<double> out(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::vector<double> row(3 * static_cast<std::size_t>(source.width));
  for (int y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0.0);
    for (std::size_t k = 0; k < down.weights[y].size(); ++k) {
      const std::uint8_t* in =
          &source.bgr[row.size() * static_cast<std::size_t>(down.first[y] + static_cast<int>(k))];
      for (std::size_t i = 0; i < row.size(); ++i) row[i] += down.weights[y][k] * in[i];
    }
    for (int x = 0; x < width; ++x) {
      for (std::size_t k = 0; k < across.weights[x].size(); ++k) {
        const double* in =
            &row[3 * static_cast<std::size_t>(across.first[x] + static_cast<int>(k))];
        for (int c = 0; c < 3; ++c) {
          out[3 * (static_cast<std::size_t>(y) * width + x) + c] += across.weights[x][k] * in[c];
        }
      }
    }
  }
  return out;
}

double Psnr(const Picture& image, const std::vector<double>& expected) {
  double squares = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double error = image.bgr[i] - expected[i];
    squares += error * error;
  }
  return squares == 0
             ? 99.0
             : 10 * std::log10(255.0 * 255.0 * static_cast<double>(expected.size()) / squares);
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
    results.push_back(Psnr(panel, AreaAverage(full, gWidth, gHeight)));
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
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static const platform::WindowDescription description = window::MainWindowDescription([] {});
  const int status = platform::RunProgram(argc, argv, description, QualityStartUp);
  return status != 0 ? status : gExit;
}
