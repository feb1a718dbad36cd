#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/byte_block.h"
#include "common/error.h"
#include "files/run_files.h"
#include "imaging/bitmap.h"
#include "imaging/decoded_picture.h"
#include "imaging/jpeg.h"
#include "imaging/read_ahead.h"

// The imaging library's interface: one run of conversions, from its start to its end.
namespace imaging {

// What one run of the Start command (or of the command line) holds from its start to its end:
// the folders and files it reads and writes (files::RunFiles), the memory of its pictures kept
// for the next ones (KeptMappings), and the pictures read ahead (PictureReadAhead). The run
// that converts owns it, as a local object; the platform's operations, whose arguments are only
// paths and sizes, reach it through Current().
//
// When it ends, whatever is still read ahead is let go without waiting, the memory kept goes
// back to the system, and every folder the run wrote into is rid of what killed runs left there.
//
// Made and used on one thread. Runs nest as the scopes that hold them do: the one made last is
// Current() until it ends, and then the one before it is again.
class RunScope {
 public:
  RunScope();
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  // The run under way, or nullptr: the one way the platform's operations (LoadPicture, the JPEG
  // conversion command, writing the panel's image beside a target) find the run they are part of.
  static RunScope* Current();

  files::RunFiles& Files() { return files_; }
  const files::RunFiles& Files() const { return files_; }
  // What the run's decodes in turn work with: its kept memory, and no cancellation.
  DecodeContext Decoding() const { return {kept_, nullptr, nullptr}; }

  // Reads the pictures after the first of `upcoming` ahead (PictureReadAhead::ReadAheadFrom),
  // each found through the run's files.
  void ReadAheadFrom(std::span<const std::string> upcoming, DrawnSize drawnSize,
                     std::optional<JpegSettings> encodeAs);
  PictureReadAhead& ReadAhead() { return readAhead_; }
  // See PictureReadAhead::TakeEncoded.
  common::ByteBlock TakeEncoded(const PixelRows& rows, const JpegSettings& settings) {
    return readAhead_.TakeEncoded(rows, settings);
  }

 private:
  RunScope* outer_;  // the run that was current before this one
  files::RunFiles files_;
  std::shared_ptr<KeptMappings> kept_;
  PictureReadAhead readAhead_;  // declared last, so that it ends first
};

}  // namespace imaging
