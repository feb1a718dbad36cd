#include "platform/imaging/read_ahead.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/imaging/jpeg.h"
#include "platform/imaging/picture_file.h"

namespace platform {

namespace {

PictureReadAhead* gCurrent = nullptr;

// Reading threads still running, those let go included. A thread stuck in a read holds on to
// nothing but its job.
std::atomic<int> gThreadsRunning{0};

constexpr int kMostThreads = PictureReadAhead::kPicturesDecodedAhead + 1;

// Pictures of up to this many pixels (12 MiB) are encoded ahead. The encoder keeps a whole
// picture's coefficients, and the file encoded ahead keeps the pixels it was made from until the
// conversion compares them: larger pictures are encoded in turn, one at a time.
constexpr std::uint64_t kMostPixelsEncodedAhead = std::uint64_t{1} << 22;

bool WorthEncodingAhead(const StretchedAhead& stretched) {
  return stretched.width > 0 &&
         std::uint64_t(stretched.width) * std::uint64_t(stretched.height) <= kMostPixelsEncodedAhead;
}

}  // namespace

// Shared by the interface thread and the one reading thread of a picture; the thread holds it
// as long as it runs, so letting it go never waits.
struct PictureReadAhead::Job {
  std::string path;
  DrawnSize drawnSize;
  std::optional<JpegSettings> encodeAs;
  std::atomic<bool> cancelled{false};

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // under mutex, like the two below
  HeldPicture picture;
  std::optional<FileIdentity> identity;
};

PictureReadAhead::PictureReadAhead() {
  gCurrent = this;
  KeepPictureMappings(true);
}

PictureReadAhead::~PictureReadAhead() {
  for (const auto& job : jobs_) job->cancelled = true;
  if (gCurrent == this) gCurrent = nullptr;
  KeepPictureMappings(false);
}

PictureReadAhead* PictureReadAhead::Current() { return gCurrent; }

void PictureReadAhead::Start(const std::string& path, DrawnSize drawnSize,
                             std::optional<JpegSettings> encodeAs) {
  for (const auto& job : jobs_) {
    if (job->path == path && job->drawnSize == drawnSize) return;
  }
  while (jobs_.size() > static_cast<std::size_t>(kPicturesDecodedAhead)) {
    jobs_.front()->cancelled = true;
    jobs_.erase(jobs_.begin());
  }
  if (gThreadsRunning.load() >= kMostThreads) return;  // LoadPicture reads the file itself

  auto job = std::make_shared<Job>();
  job->path = path;
  job->drawnSize = drawnSize;
  job->encodeAs = encodeAs;
  ++gThreadsRunning;
  try {
    std::thread([job] {
      // Touches nothing but the job and what it allocates.
      PictureFile file = ReadPictureFile(job->path, {}, &job->cancelled);
      std::optional<FileIdentity> identity = file.identity;
      HeldPicture picture;
      picture.decoded = DecodeForDrawing(std::move(file), job->drawnSize, &job->cancelled);
      if (picture.decoded.IsPresent() && !job->cancelled) {
        picture.stretched = StretchAhead(picture.decoded, job->drawnSize);
      }
      // The encode too leaves the interface thread only what cannot be done ahead.
      if (job->encodeAs && WorthEncodingAhead(picture.stretched) && !job->cancelled) {
        picture.encoded = {*job->encodeAs, EncodeJpeg(picture.stretched.Rows(), *job->encodeAs,
                                                      &job->cancelled)};
      }
      {
        const std::lock_guard lock(job->mutex);
        job->picture = std::move(picture);
        job->identity = identity;
        job->done = true;
      }
      job->ended.notify_all();
      --gThreadsRunning;
    }).detach();
  } catch (const std::system_error&) {
    --gThreadsRunning;  // no thread to be had: LoadPicture reads the file itself
    return;
  }
  jobs_.push_back(std::move(job));
}

std::optional<HeldPicture> PictureReadAhead::Take(const std::string& path, DrawnSize drawnSize) {
  std::optional<HeldPicture> taken;
  for (auto job = jobs_.begin(); job != jobs_.end();) {
    if ((*job)->path != path) {
      ++job;
      continue;
    }
    if ((*job)->drawnSize == drawnSize && !taken) {
      // The picture is needed now: waiting for its reading costs no more than reading it here.
      std::unique_lock lock((*job)->mutex);
      (*job)->ended.wait(lock, [&] { return (*job)->done; });
      struct stat status {};
      if ((*job)->picture.decoded.IsPresent() && (*job)->identity &&
          ::stat(path.c_str(), &status) == 0 && FileIdentity(status) == *(*job)->identity) {
        taken = std::move((*job)->picture);
      }
    }
    (*job)->cancelled = true;
    job = jobs_.erase(job);
  }
  encodedFrom_ = {};
  encoded_ = {};
  if (taken && !taken->encoded.file.empty()) {
    encodedFrom_ = taken->stretched;
    encoded_ = std::exchange(taken->encoded, {});
  }
  return taken;
}

ByteBlock PictureReadAhead::TakeEncoded(const PixelRows& rows, const JpegSettings& settings) {
  const StretchedAhead from = std::exchange(encodedFrom_, {});
  EncodedAhead encoded = std::exchange(encoded_, {});
  if (encoded.file.empty() || !(encoded.settings == settings) || rows.width != from.width ||
      rows.height != from.height) {
    return {};
  }
  const PixelRows fromRows = from.Rows();
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(rows.width);
  for (int y = 0; y < rows.height; ++y) {
    if (std::memcmp(rows.Row(y), fromRows.Row(y), rowBytes) != 0) return {};
  }
  return std::move(encoded.file);
}


}  // namespace platform
