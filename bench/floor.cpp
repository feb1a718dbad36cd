// The floor of a batch: what libjpeg alone needs on one core for each picture of a folder, with
// nothing of Trevanik around it. A JPEG is decoded as Trevanik decodes it for that size, a 24-bit
// BMP has its rows copied out; then a picture of the output size is encoded as Trevanik encodes
// it. The output picture is picked from the decoded one outside the clock, and so is the reading
// of the files.
//
//   trevanik-floor SOURCE WIDTH HEIGHT [RUNS]
//
// Output, one line: pictures=N runs=R ms_per_picture_median=.. min=.. max=.. scales=..

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/support.h"

namespace {

using bench::Picture;

Picture Nearest(const Picture& from, int width, int height) {
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  Picture to{width, height, bench::Bytes(3 * w * h)};
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t sy = y * static_cast<std::size_t>(from.height) / h;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t sx = x * static_cast<std::size_t>(from.width) / w;
      std::memcpy(&to.bgr[3 * (y * w + x)], &from.bgr[3 * (sy * static_cast<std::size_t>(from.width) + sx)], 3);
    }
  }
  return to;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SOURCE WIDTH HEIGHT [RUNS]\n", argv[0]);
    return 2;
  }
  const bench::DrawnSize drawn{std::atoi(argv[2]), std::atoi(argv[3])};
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  std::vector<bench::Bytes> files;
  for (const std::string& path : bench::PicturesIn(argv[1])) files.push_back(bench::ReadBytes(path));
  if (files.empty() || drawn.width <= 0 || drawn.height <= 0) return 2;

  std::map<unsigned, int> scales;
  std::vector<double> perPicture;
  for (int run = 0; run < runs; ++run) {
    double total = 0;
    for (const bench::Bytes& file : files) {
      Picture decoded;
      unsigned denominator = 1;
      const auto start = std::chrono::steady_clock::now();
      const bool ok = bench::IsBmp(file) ? bench::DecodeBmp24(file, decoded)
                                         : bench::DecodeJpeg(&file, drawn, &decoded, &denominator);
      total += MsSince(start);
      if (!ok) {
        std::fprintf(stderr, "a picture could not be decoded\n");
        return 1;
      }
      if (run == 0) ++scales[denominator];
      const Picture output = Nearest(decoded, drawn.width, drawn.height);
      decoded = {};
      unsigned char* jpeg = nullptr;
      unsigned long size = 0;
      const auto encodeStart = std::chrono::steady_clock::now();
      const bool encoded = bench::EncodeJpeg(&output, &jpeg, &size);
      total += MsSince(encodeStart);
      std::free(jpeg);
      if (!encoded) return 1;
    }
    perPicture.push_back(total / static_cast<double>(files.size()));
  }
  std::sort(perPicture.begin(), perPicture.end());
  std::string scaleText;
  for (const auto& [denominator, count] : scales) {
    if (!scaleText.empty()) scaleText += ',';
    scaleText.append("1/").append(std::to_string(denominator)).append("x").append(std::to_string(count));
  }
  std::printf("pictures=%zu runs=%d ms_per_picture_median=%.2f min=%.2f max=%.2f scales=%s\n",
              files.size(), runs, perPicture[perPicture.size() / 2], perPicture.front(),
              perPicture.back(), scaleText.c_str());
  return 0;
}
