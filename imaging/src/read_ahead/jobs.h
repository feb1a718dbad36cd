#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/byte_block.h"
#include "files/folder.h"
#include "imaging/bitmap.h"
#include "imaging/colour_profile.h"
#include "imaging/decoded_picture.h"
#include "imaging/jpeg.h"
#include "imaging/picture_file.h"

// Private to the imaging library: the pictures being read ahead, one job each.
namespace imaging {

// What reading a picture ahead gave: the picture, decoded and stretched as far as it came; the
// JPEG file encoded from the stretched pixels with the job's settings, empty when none was made;
// and the identity of the file as it was read, absent when it could not be read.
struct JobOutcome {
  HeldPicture picture;
  common::ByteBlock encoded;
  std::optional<FileIdentity> identity;
};

// One picture read ahead. Shared by the interface thread, which keeps it in a JobCache until it
// takes the picture or lets it go, and whichever threads read and decode it, or the decode left
// waiting for a turn: letting go of it never waits for them.
struct Job {
  Job(std::string picture, files::PathAt where, DrawnSize size,
      std::optional<JpegSettings> settings, std::shared_ptr<KeptMappings> memory)
      : path(std::move(picture)),
        place(std::move(where)),
        drawnSize(size),
        encodeAs(settings),
        kept(std::move(memory)),
        profiles(ProfileCacheOfThisProcess()) {}

  const std::string path;
  const files::PathAt place;  // holds the source folder open for as long as the job lives
  const DrawnSize drawnSize;
  const std::optional<JpegSettings> encodeAs;
  const std::shared_ptr<KeptMappings> kept;
  // Taken where the job is made, on the interface thread, and held by the threads for as long as
  // they run, however long after the run they outlive.
  const std::shared_ptr<ProfileCache> profiles;
  std::atomic<bool> cancelled{false};

  // Ends the job with what it gave; once only.
  void End(JobOutcome outcome);
  // Waits until the job has ended.
  void WaitUntilEnded();
  // What the job gave, once it has ended; taken out of it.
  JobOutcome TakeOutcome();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;  // under mutex_, like outcome_
  JobOutcome outcome_;
};

// The jobs of one read-ahead, found by the picture's path and the size it is drawn at. Used from
// the interface thread alone. Every job it lets go is cancelled, its own end included.
class JobCache {
 public:
  // Room for `most` jobs is made at once, so that adding one never fails.
  explicit JobCache(std::size_t most);
  ~JobCache();
  JobCache(const JobCache&) = delete;
  JobCache& operator=(const JobCache&) = delete;

  std::shared_ptr<Job> Find(const std::string& path, DrawnSize drawnSize) const;
  // Lets go of every job but those of the pictures `wanted` at `drawnSize`.
  void KeepOnly(std::span<const std::string> wanted, DrawnSize drawnSize);
  // Adds a job. At most `most` are held: should there be as many, the oldest is let go.
  void Add(std::shared_ptr<Job> job) noexcept;
  // The job of the picture, out of the cache, not cancelled; null when there is none.
  std::shared_ptr<Job> Remove(const std::string& path, DrawnSize drawnSize);

 private:
  std::vector<std::shared_ptr<Job>> jobs_;
};

}  // namespace imaging
