#include "platform/imaging/read_ahead.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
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

// The decodes ahead take turns for the processor's cores: as many run at once as there are cores,
// the one of the earliest picture first. Three decodes on two cores would share them by turns,
// each evicting the others' tables and rows from the caches, and take more CPU time for the same
// pictures.
class CoreTurns {
 public:
  // Made once and never destroyed: threads let go may still wait here as the program ends.
  static CoreTurns& Instance() {
    static CoreTurns* turns = new CoreTurns;
    return *turns;
  }

  // The place of a picture in the queue, in the order the pictures are started.
  std::uint64_t Ticket() {
    const std::lock_guard lock(mutex_);
    return nextTicket_++;
  }

  // Waits until the picture of `ticket` may run; false, at once, once `cancelled` is true.
  bool Wait(std::uint64_t ticket, const std::atomic<bool>& cancelled) {
    std::unique_lock lock(mutex_);
    waiting_.insert(ticket);
    changed_.wait(lock, [&] {
      return cancelled.load() || (running_ < cores_ && *waiting_.begin() == ticket);
    });
    waiting_.erase(ticket);
    changed_.notify_all();  // the next ticket may be first now
    if (cancelled.load()) return false;
    ++running_;
    return true;
  }

  void Done() {
    const std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
  }

  // Wakes the waiting threads to look at their cancellation.
  void Wake() {
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

 private:
  CoreTurns() : cores_(CoreCount()) {}

  static int CoreCount() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (::sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0) {
      return CPU_COUNT(&usable);
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::uint64_t> waiting_;
  std::uint64_t nextTicket_ = 0;
  int running_ = 0;
  const int cores_;
};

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
  CoreTurns::Instance().Wake();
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
    CoreTurns::Instance().Wake();
  }
  if (gThreadsRunning.load() >= kMostThreads) return;  // LoadPicture reads the file itself

  auto job = std::make_shared<Job>();
  job->path = path;
  job->drawnSize = drawnSize;
  job->encodeAs = encodeAs;
  const std::uint64_t ticket = CoreTurns::Instance().Ticket();
  ++gThreadsRunning;
  try {
    std::thread([job, ticket] {
      // Touches nothing but the job, what it allocates, and the turns.
      PictureFile file = ReadPictureFile(job->path, {}, &job->cancelled);
      std::optional<FileIdentity> identity = file.identity;
      HeldPicture picture;
      // A file that could not be read fails at once, without waiting for a turn.
      if (file.IsPresent() && CoreTurns::Instance().Wait(ticket, job->cancelled)) {
        picture.decoded = DecodeForDrawing(std::move(file), job->drawnSize, &job->cancelled);
        if (picture.decoded.IsPresent() && !job->cancelled) {
          picture.stretched = StretchAhead(picture.decoded, job->drawnSize);
        }
        // The encode too leaves the interface thread only what cannot be done ahead.
        if (job->encodeAs && WorthEncodingAhead(picture.stretched) && !job->cancelled) {
          picture.encoded = {*job->encodeAs, EncodeJpeg(picture.stretched.Rows(), *job->encodeAs,
                                                        &job->cancelled)};
        }
        CoreTurns::Instance().Done();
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
  CoreTurns::Instance().Wake();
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
  if (encoded.file.empty() || encoded.settings != settings || rows.width != from.width ||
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
