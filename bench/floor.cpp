// The floor of a batch: what libjpeg alone needs on one core for each picture of a folder, with
// nothing of Trevanik around it. A JPEG is decoded as Trevanik decodes it for that size, a 24-bit
// BMP has its rows copied out; then a picture of the output size is encoded as Trevanik encodes
// it. The output picture is picked from the decoded one outside the clock, and so is the reading
// of the files. Every picture is decoded into the memory of the one before, as far as it goes, so
// that the floor holds no clearing of new memory.
//
//   trevanik-floor SOURCE WIDTH HEIGHT [RUNS] [THREADS]
//
// With THREADS above 1 (at most 64), that many threads share the pictures, each taking the next
// one not yet taken, decoding it and encoding its output: the floor of a program that uses as
// many cores. The output pictures are then all picked before the clock starts.
//
// Output, one line: pictures=N runs=R threads=T ms_per_picture_median=.. min=.. max=..
// cpu_ms_per_picture_median=.. scales=.. (the CPU time is user and system time of every thread
// over the clocked part.)

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "support/cpu_time.h"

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
      std::memcpy(&to.bgr[3 * (y * w + x)],
                  &from.bgr[3 * (sy * static_cast<std::size_t>(from.width) + sx)], 3);
    }
  }
  return to;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

bool Decode(const bench::Bytes& file, bench::DrawnSize drawn, Picture& decoded,
            unsigned& reducedBy) {
  reducedBy = 1;
  return bench::IsBmp(file) ? bench::DecodeBmp24(file, decoded)
                            : bench::DecodeJpeg(&file, drawn, &decoded, &reducedBy);
}

// One run on `threads` threads: the wall-clock milliseconds of the run, or a negative number when
// a picture failed. `outputs` holds each picture's output, picked beforehand.
double SharedRun(const std::vector<bench::Bytes>& files, const std::vector<Picture>& outputs,
                 bench::DrawnSize drawn, int threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    Picture decoded;  // its memory serves every picture of the thread
    for (std::size_t i = next++; i < files.size(); i = next++) {
      unsigned reducedBy = 1;
      unsigned char* jpeg = nullptr;
      unsigned long size = 0;
      if (!Decode(files[i], drawn, decoded, reducedBy) ||
          !bench::EncodeJpeg(&outputs[i], &jpeg, &size)) {
        failed = true;
      }
      std::free(jpeg);
    }
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) running.emplace_back(work);
  for (std::thread& thread : running) thread.join();
  const double ms = MsSince(start);
  return failed ? -1 : ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SOURCE WIDTH HEIGHT [RUNS] [THREADS]\n", argv[0]);
    return 2;
  }
  const bench::DrawnSize drawn{std::atoi(argv[2]), std::atoi(argv[3])};
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  const int threads = argc > 5 ? std::clamp(std::atoi(argv[5]), 1, 64) : 1;
  std::vector<bench::Bytes> files;
  for (const std::string& path : bench::PicturesIn(argv[1]))
    files.push_back(bench::ReadBytes(path));
  if (files.empty() || drawn.width <= 0 || drawn.height <= 0) return 2;

  std::map<unsigned, int> scales;
  std::vector<double> perPicture;
  std::vector<double> cpuPerPicture;
  const auto pictureCount = static_cast<double>(files.size());
  if (threads > 1) {
    std::vector<Picture> outputs;
    for (const bench::Bytes& file : files) {
      Picture decoded;
      unsigned reducedBy = 1;
      if (!Decode(file, drawn, decoded, reducedBy)) {
        std::fprintf(stderr, "a picture could not be decoded\n");
        return 1;
      }
      ++scales[reducedBy];
      outputs.push_back(Nearest(decoded, drawn.width, drawn.height));
    }
    for (int run = 0; run < runs; ++run) {
      const double cpuStart = CpuMs();
      const double ms = SharedRun(files, outputs, drawn, threads);
      if (ms < 0) return 1;
      cpuPerPicture.push_back((CpuMs() - cpuStart) / pictureCount);
      perPicture.push_back(ms / pictureCount);
    }
  }
  Picture decoded;  // its memory serves every picture
  for (int run = 0; threads == 1 && run < runs; ++run) {
    double total = 0;
    for (const bench::Bytes& file : files) {
      unsigned reducedBy = 1;
      const auto start = std::chrono::steady_clock::now();
      const bool ok = Decode(file, drawn, decoded, reducedBy);
      total += MsSince(start);
      if (!ok) {
        std::fprintf(stderr, "a picture could not be decoded\n");
        return 1;
      }
      if (run == 0) ++scales[reducedBy];
      const Picture output = Nearest(decoded, drawn.width, drawn.height);
      unsigned char* jpeg = nullptr;
      unsigned long size = 0;
      const auto encodeStart = std::chrono::steady_clock::now();
      const bool encoded = bench::EncodeJpeg(&output, &jpeg, &size);
      total += MsSince(encodeStart);
      std::free(jpeg);
      if (!encoded) return 1;
    }
    perPicture.push_back(total / pictureCount);
    // One thread, busy all the clocked time.
    cpuPerPicture.push_back(total / pictureCount);
  }
  std::sort(perPicture.begin(), perPicture.end());
  std::sort(cpuPerPicture.begin(), cpuPerPicture.end());
  std::string scaleText;
  for (const auto& [reducedBy, count] : scales) {
    if (!scaleText.empty()) scaleText += ',';
    scaleText += "1/" + std::to_string(reducedBy) + "x" + std::to_string(count);
  }
  std::printf(
      "pictures=%zu runs=%d threads=%d ms_per_picture_median=%.2f min=%.2f max=%.2f "
      "cpu_ms_per_picture_median=%.2f scales=%s\n",
      files.size(), runs, threads, perPicture[perPicture.size() / 2], perPicture.front(),
      perPicture.back(), cpuPerPicture[cpuPerPicture.size() / 2], scaleText.c_str());
  return 0;
}
