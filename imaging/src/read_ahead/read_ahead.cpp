#include "imaging/read_ahead.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/error.h"
#include "read_ahead/changed_file.h"
#include "read_ahead/encoded_hand_off.h"
#include "read_ahead/jobs.h"
#include "read_ahead/threads.h"
#include "when_short.h"

namespace imaging {

using common::Result;

namespace {

// Reads running at once in the process, stuck ones included: as many as the pictures ahead of
// one run, and one more.
constexpr int kMostReads = PictureReadAhead::kPicturesDecodedAhead + 1;

// Pictures stretched to up to this many pixels (12 MiB) are encoded ahead. The encoder keeps a
// whole picture's coefficients, and the file encoded ahead keeps the pixels it was made from
// until the conversion compares them: larger pictures are encoded in turn, one at a time.
constexpr std::uint64_t kMostPixelsEncodedAhead = std::uint64_t{1} << 22;

bool WorthEncodingAhead(const StretchedAhead& stretched) {
  const std::uint64_t pixels = std::uint64_t(stretched.width) * std::uint64_t(stretched.height);
  return stretched.width > 0 && pixels <= kMostPixelsEncodedAhead;
}

// Decodes, stretches and encodes the picture of a job from its file, as far as the job is not
// cancelled.
JobOutcome DecodeAhead(const Job& job, PictureFile file) {
  JobOutcome outcome;
  outcome.identity = file.identity;
  if (job.cancelled) return outcome;
  const DecodeContext context{job.kept, job.profiles, &job.cancelled};
  outcome.picture.decoded =
      DecodeForDrawing(std::move(file), job.drawnSize, context).value_or(Decoded{});
  if (outcome.picture.decoded.IsPresent() && !job.cancelled) {
    outcome.picture.stretched = StretchAhead(outcome.picture.decoded, job.drawnSize);
  }
  // The encode too leaves the interface thread only what cannot be done ahead.
  if (job.encodeAs && WorthEncodingAhead(outcome.picture.stretched) && !job.cancelled) {
    outcome.encoded = EncodeJpeg(outcome.picture.stretched.Rows(), *job.encodeAs, &job.cancelled)
                          .value_or(common::ByteBlock{});
  }
  return outcome;
}

// The decode of a job's file, in its turn on a core; ends the job.
void DecodeInTurn(Job& job, PictureFile file, ReadAheadThreads& threads) noexcept {
  JobOutcome outcome = NothingWhenShort([&] { return DecodeAhead(job, std::move(file)); });
  if (outcome.picture.decoded.IsPresent()) threads.NotePictureDecoded();
  job.End(std::move(outcome));
}

// The body of a thread that reads a picture ahead: reads the job's file, then leaves its decode
// to wait for a turn on the cores. Touches nothing but the job, what it allocates, and `threads`.
void ReadAndDecode(std::shared_ptr<Job> job, std::shared_ptr<ReadAheadThreads> threads,
                   std::uint64_t ticket) noexcept {
  Result<PictureFile> file = ReadPictureFile(job->place, {}, &job->cancelled);
  threads->EndRead();
  // A file that could not be read fails at once, without waiting for its turn.
  if (!file || !file->IsPresent() || job->cancelled) {
    job->End({});
    return;
  }
  const bool waiting = NothingWhenShort([&] {
    auto held = std::make_shared<PictureFile>(std::move(*file));
    threads->Turns().Run(ticket, [job, held, threads]() noexcept {
      DecodeInTurn(*job, std::move(*held), *threads);
    });
    return true;
  });
  if (!waiting) job->End({});
}

}  // namespace

PictureReadAhead::PictureReadAhead(std::shared_ptr<KeptMappings> kept)
    : PictureReadAhead(std::move(kept), ReadAheadThreads::OfThisProcess()) {}

PictureReadAhead::PictureReadAhead(std::shared_ptr<KeptMappings> kept,
                                   std::shared_ptr<ReadAheadThreads> threads)
    : kept_(std::move(kept)),
      threads_(std::move(threads)),
      jobs_(std::make_unique<JobCache>(kPicturesDecodedAhead + 1)),
      handOff_(std::make_unique<EncodedHandOff>()) {}

// The jobs are cancelled as the cache goes.
PictureReadAhead::~PictureReadAhead() = default;

void PictureReadAhead::ReadAheadFrom(std::span<const std::string> upcoming, DrawnSize drawnSize,
                                     std::optional<JpegSettings> encodeAs,
                                     const files::RunFiles* files) {
  // The picture about to be converted, and those after it that are read ahead.
  const std::span<const std::string> wanted =
      upcoming.first(std::min<std::size_t>(upcoming.size(), kPicturesDecodedAhead + 1));
  jobs_->KeepOnly(wanted, drawnSize);
  for (const std::string& path : wanted.subspan(wanted.empty() ? 0 : 1)) {
    if (!jobs_->Find(path, drawnSize)) Start(path, drawnSize, encodeAs, files);
  }
}

void PictureReadAhead::Start(const std::string& path, DrawnSize drawnSize,
                             std::optional<JpegSettings> encodeAs, const files::RunFiles* files) {
  Result<files::PathAt> place = files::SourcePlace(path, files);
  if (!place || !threads_->StartRead(kMostReads)) return;
  const bool started = NothingWhenShort([&] {
    auto job = std::make_shared<Job>(path, std::move(*place), drawnSize, encodeAs, kept_);
    RunOnAThreadOfItsOwn([job, threads = threads_, ticket = threads_->Turns().Ticket()] {
      ReadAndDecode(job, threads, ticket);
    });
    jobs_->Add(std::move(job));  // cannot fail
    return true;
  });
  if (started) {
    ++counts_.started;
  } else {
    threads_->EndRead();
  }
}

std::optional<PictureTaken> PictureReadAhead::Take(const std::string& path, DrawnSize drawnSize) {
  const std::shared_ptr<Job> job = jobs_->Remove(path, drawnSize);
  if (!job) return std::nullopt;
  // The picture is needed now: waiting for its reading costs no more than reading it here.
  JobOutcome outcome = job->TakeOutcome();
  if (!outcome.picture.decoded.IsPresent() || !outcome.identity) return std::nullopt;
  const std::optional<files::FileId> file = StillTheFileRead(job->place, *outcome.identity);
  if (!file) return std::nullopt;
  if (!outcome.encoded.empty()) {
    // Without memory to keep it, the file is encoded again in turn.
    (void)NothingWhenShort([&] {
      handOff_->Keep({*outcome.identity, drawnSize, *job->encodeAs}, outcome.picture.stretched,
                     std::move(outcome.encoded));
      return true;
    });
  }
  ++counts_.taken;
  return PictureTaken{std::move(outcome.picture), *file};
}

common::ByteBlock PictureReadAhead::TakeEncoded(const PixelRows& rows,
                                                const JpegSettings& settings) {
  common::ByteBlock file = handOff_->Take(rows, settings);
  if (!file.empty()) ++counts_.handedOver;
  return file;
}

void PictureReadAhead::WaitUntilEnded(const std::string& path, DrawnSize drawnSize) const {
  if (const std::shared_ptr<Job> job = jobs_->Find(path, drawnSize)) job->WaitUntilEnded();
}

}  // namespace imaging
