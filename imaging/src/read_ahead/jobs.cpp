/*
 * Lets reading threads end a job once and the interface thread wait for its outcome. A cache finds
 * shared jobs by path and drawn size, and flags each job it drops as cancelled while leaving it
 * alive for threads still holding it.
 */
#include "read_ahead/jobs.h"

#include <algorithm>
#include <utility>

namespace imaging {

void Job::End(JobOutcome outcome) {
  {
    const std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
    done_ = true;
  }
  // Notified after unlocking, so woken waiters need not wait for the mutex.
  ended_.notify_all();
}

void Job::WaitUntilEnded() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return done_; });
}

JobOutcome Job::TakeOutcome() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return done_; });
  // Leaves an empty outcome behind, so a second take gives nothing.
  return std::exchange(outcome_, {});
}

JobCache::JobCache(std::size_t most) { jobs_.reserve(most); }

JobCache::~JobCache() {
  for (const auto& job : jobs_) job->cancelled = true;
}

std::shared_ptr<Job> JobCache::Find(const std::string& path, DrawnSize drawnSize) const {
  const auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& job) {
    return job->path == path && job->drawnSize == drawnSize;
  });
  return found == jobs_.end() ? nullptr : *found;
}

void JobCache::KeepOnly(std::span<const std::string> wanted, DrawnSize drawnSize) {
  std::erase_if(jobs_, [&](const auto& job) {
    const bool keep = job->drawnSize == drawnSize &&
                      std::find(wanted.begin(), wanted.end(), job->path) != wanted.end();
    // Flagged before erasing, since afterwards the cache can no longer reach it.
    if (!keep) job->cancelled = true;
    return !keep;
  });
}

void JobCache::Add(std::shared_ptr<Job> job) noexcept {
  // Within the room made at the start, so that it allocates nothing and cannot fail.
  if (jobs_.size() == jobs_.capacity()) {
    jobs_.front()->cancelled = true;
    jobs_.erase(jobs_.begin());
  }
  jobs_.push_back(std::move(job));
}

std::shared_ptr<Job> JobCache::Remove(const std::string& path, DrawnSize drawnSize) {
  const auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& job) {
    return job->path == path && job->drawnSize == drawnSize;
  });
  if (found == jobs_.end()) return nullptr;
  // Taken out without cancelling, since the caller is about to wait for its outcome.
  std::shared_ptr<Job> job = std::move(*found);
  jobs_.erase(found);
  return job;
}

}  // namespace imaging
