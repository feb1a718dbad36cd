#include "imaging/read_ahead.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "common/byte_block.h"
#include "files/folder.h"
#include "imaging/jpeg.h"
#include "imaging/picture_file.h"

namespace imaging {

using common::ByteBlock;
using common::Result;
using files::FileId;
using files::PathAt;

namespace {

// Threads still reading a file, those let go included. A thread stuck in a read holds on to
// nothing but its job. Threads past their read only decode what is in memory, at most one a
// core at a time.
std::atomic<int> gReadsRunning{0};

constexpr int kMostReads = PictureReadAhead::kPicturesDecodedAhead + 1;

// Pictures of up to this many pixels (12 MiB) are encoded ahead. The encoder keeps a whole
// picture's coefficients, and the file encoded ahead keeps the pixels it was made from until the
// conversion compares them: larger pictures are encoded in turn, one at a time.
constexpr std::uint64_t kMostPixelsEncodedAhead = std::uint64_t{1} << 22;

// The decodes ahead take turns for the processor's cores: as many run at once as the process may
// use cores, the one of the earliest picture first. Three decodes on two cores would share them
// by turns, each evicting the others' tables and rows from the caches. A thread that ends a
// decode goes straight on to the next one waiting, rather than waking the thread that read it:
// such a thread, woken while both cores were busy, was seen to queue behind another decode on
// one core, both taking turns there for tens of milliseconds while the other core stood idle.
// The cores are counted once, by the first picture read ahead.
class DecodeTurns {
 public:
  // Made once and never destroyed: threads let go may still come here as the program ends.
  static DecodeTurns& Instance() {
    static DecodeTurns* turns = new DecodeTurns;
    return *turns;
  }

  // The place of a picture in the queue, in the order the pictures are started.
  std::uint64_t Ticket() {
    const std::lock_guard lock(mutex_);
    return nextTicket_++;
  }

  // Runs `work` on the calling thread when fewer decodes run than there are cores, and then,
  // on this thread still, whatever work is waiting, the earliest first. Otherwise leaves `work`
  // waiting for the first thread that ends a decode.
  void Run(std::uint64_t ticket, std::function<void()> work) {
    std::unique_lock lock(mutex_);
    if (running_ >= cores_) {
      queued_.emplace(ticket, std::move(work));
      return;
    }
    ++running_;
    for (;;) {
      lock.unlock();
      work();
      work = nullptr;  // what it holds goes before the next
      lock.lock();
      if (queued_.empty()) break;
      work = std::move(queued_.begin()->second);
      queued_.erase(queued_.begin());
    }
    --running_;
  }

 private:
  DecodeTurns() : cores_(CoreCount()) {}

  static int CoreCount() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (::sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0) {
      return CPU_COUNT(&usable);
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  }

  std::mutex mutex_;
  std::map<std::uint64_t, std::function<void()>> queued_;
  std::uint64_t nextTicket_ = 0;
  int running_ = 0;
  const int cores_;
};

bool WorthEncodingAhead(const StretchedAhead& stretched) {
  return stretched.width > 0 &&
         std::uint64_t(stretched.width) * std::uint64_t(stretched.height) <= kMostPixelsEncodedAhead;
}

}  // namespace

// Shared by the interface thread and whichever threads read and decode the picture; they hold
// it, or the decode left waiting for a turn does, so letting it go never waits.
struct PictureReadAhead::Job {
  std::string path;
  PathAt place;  // holds the source folder open for as long as the job lives
  DrawnSize drawnSize;
  std::optional<JpegSettings> encodeAs;
  std::shared_ptr<KeptMappings> kept;
  std::atomic<bool> cancelled{false};

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // under mutex, like the two below
  HeldPicture picture;
  std::optional<FileIdentity> identity;
};

PictureReadAhead::PictureReadAhead(std::shared_ptr<KeptMappings> kept) : kept_(std::move(kept)) {}

PictureReadAhead::~PictureReadAhead() {
  for (const auto& job : jobs_) job->cancelled = true;
}

void PictureReadAhead::Start(const std::string& path, PathAt place, DrawnSize drawnSize,
                             std::optional<JpegSettings> encodeAs) {
  for (const auto& job : jobs_) {
    if (job->path == path && job->drawnSize == drawnSize) return;
  }
  while (jobs_.size() > static_cast<std::size_t>(kPicturesDecodedAhead)) {
    jobs_.front()->cancelled = true;
    jobs_.erase(jobs_.begin());
  }
  if (gReadsRunning.load() >= kMostReads) return;  // LoadPicture reads the file itself

  auto job = std::make_shared<Job>();
  job->path = path;
  job->place = std::move(place);
  job->drawnSize = drawnSize;
  job->encodeAs = encodeAs;
  job->kept = kept_;
  // Decodes, stretches and encodes the picture of a job, as far as it is not cancelled.
  static constexpr auto decodeAhead = [](const Job& ahead, PictureFile file) {
    HeldPicture picture;
    if (ahead.cancelled) return picture;
    picture.decoded =
        DecodeForDrawing(std::move(file), ahead.drawnSize, {ahead.kept, &ahead.cancelled})
            .value_or(Decoded{});
    if (picture.decoded.IsPresent() && !ahead.cancelled) {
      picture.stretched = StretchAhead(picture.decoded, ahead.drawnSize);
    }
    // The encode too leaves the interface thread only what cannot be done ahead.
    if (ahead.encodeAs && WorthEncodingAhead(picture.stretched) && !ahead.cancelled) {
      picture.encoded = {*ahead.encodeAs,
                         EncodeJpeg(picture.stretched.Rows(), *ahead.encodeAs, &ahead.cancelled)
                             .value_or(ByteBlock{})};
    }
    return picture;
  };
  static constexpr auto end = [](Job& finished, HeldPicture picture,
                                 const std::optional<FileIdentity>& identity) {
    {
      const std::lock_guard lock(finished.mutex);
      finished.picture = std::move(picture);
      finished.identity = identity;
      finished.done = true;
    }
    finished.ended.notify_all();
  };
  const std::uint64_t ticket = DecodeTurns::Instance().Ticket();
  ++gReadsRunning;
  try {
    std::thread([job, ticket] {
      // Touches nothing but the jobs, what it allocates, and the turns.
      Result<PictureFile> read = ReadPictureFile(job->place, {}, &job->cancelled);
      --gReadsRunning;
      // A file that could not be read fails at once, without waiting for its turn.
      if (!read || !read->IsPresent() || job->cancelled) {
        end(*job, {}, std::nullopt);
        return;
      }
      PictureFile file = std::move(*read);
      const std::optional<FileIdentity> identity = file.identity;
      // Memory running out fails the picture here, and LoadPicture reads the file itself.
      try {
        DecodeTurns::Instance().Run(
            ticket, [job, identity, file = std::make_shared<PictureFile>(std::move(file))] {
              try {
                end(*job, decodeAhead(*job, std::move(*file)), identity);
              } catch (const std::bad_alloc&) {
                end(*job, {}, identity);
              }
            });
      } catch (const std::bad_alloc&) {
        end(*job, {}, identity);  // nothing was left waiting
      }
    }).detach();
  } catch (const std::exception&) {
    --gReadsRunning;  // no thread to be had: LoadPicture reads the file itself
    return;
  }
  jobs_.push_back(std::move(job));
}

std::optional<PictureTaken> PictureReadAhead::Take(const std::string& path, DrawnSize drawnSize) {
  std::optional<PictureTaken> taken;
  for (auto job = jobs_.begin(); job != jobs_.end();) {
    if ((*job)->path != path) {
      ++job;
      continue;
    }
    if ((*job)->drawnSize == drawnSize && !taken) {
      // The picture is needed now: waiting for its reading costs no more than reading it here.
      std::unique_lock lock((*job)->mutex);
      (*job)->ended.wait(lock, [&] { return (*job)->done; });
      const PathAt& place = (*job)->place;
      struct stat status {};
      if ((*job)->picture.decoded.IsPresent() && (*job)->identity &&
          ::fstatat(place.At(), place.name.c_str(), &status, 0) == 0 &&
          FileIdentity(status) == *(*job)->identity) {
        taken = PictureTaken{std::move((*job)->picture), FileId::Of(status)};
      }
    }
    (*job)->cancelled = true;
    job = jobs_.erase(job);
  }
  encodedFrom_ = {};
  encoded_ = {};
  if (taken && !taken->picture.encoded.file.empty()) {
    encodedFrom_ = taken->picture.stretched;
    encoded_ = std::exchange(taken->picture.encoded, {});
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

}  // namespace imaging
