#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/byte_block.h"
#include "files/folder.h"
#include "files/run_files.h"
#include "imaging/bitmap.h"
#include "imaging/decoded_picture.h"
#include "imaging/jpeg.h"

// The imaging library's interface: pictures read and decoded ahead, on threads of their own.
namespace imaging {

class EncodedHandOff;
class JobCache;
class ReadAheadThreads;

// A picture read ahead, and the file it was read from.
struct PictureTaken {
  HeldPicture picture;
  files::FileId file;
};

// What a read-ahead has done so far, for tests and measurements.
struct ReadAheadCounts {
  int started = 0;     // pictures whose reading ahead began
  int taken = 0;       // pictures given to the conversion (Take)
  int handedOver = 0;  // files encoded ahead given to the conversion (TakeEncoded)
};

// Reads and decodes the next pictures of a run on threads of their own while the current one is
// converted, stretches each to the size it will be drawn at, and encodes small enough ones as
// JPEG files too. The run owns it (RunScope): when it goes, whatever is still being read is
// cancelled and let go without waiting, so that neither the end of a run nor the window's close
// ever waits for a read stuck in a slow file system. Used from one thread, the run's.
class PictureReadAhead {
 public:
  // How many pictures of a run are read ahead of the one being converted.
  static constexpr int kPicturesDecodedAhead = 2;

  // The pictures decoded ahead take their memory from `kept` (see KeptMappings); their threads
  // share the turns on the cores with those of every other read-ahead of the process.
  explicit PictureReadAhead(std::shared_ptr<KeptMappings> kept);
  // With the turns and reads of `threads` instead, for tests.
  PictureReadAhead(std::shared_ptr<KeptMappings> kept, std::shared_ptr<ReadAheadThreads> threads);
  ~PictureReadAhead();
  PictureReadAhead(const PictureReadAhead&) = delete;
  PictureReadAhead& operator=(const PictureReadAhead&) = delete;

  // `upcoming` holds the pictures still to be converted, in their order, the one about to be
  // converted first. Reads the kPicturesDecodedAhead after it ahead for drawing at `drawnSize`,
  // each found where `files` says (files::SourcePlace) and, with `encodeAs`, encoded too; a
  // picture already being read for that size goes on, and every other reading is let go. The
  // first one is not started, since it is needed at once, but goes on when it is under way.
  // Nothing starts while as many reads as there are pictures ahead, plus one, are still
  // running in the process, those let go included: then the pictures are read in turn.
  void ReadAheadFrom(std::span<const std::string> upcoming, DrawnSize drawnSize,
                     std::optional<JpegSettings> encodeAs, const files::RunFiles* files);

  // The picture read for `path` at `drawnSize`, once its reading ends, when the file is still the
  // one that was read (same device, inode, size, modification and change times) and it came out.
  // Absent when there is none, and the caller reads the file itself. A JPEG file encoded ahead
  // for it is kept for TakeEncoded.
  std::optional<PictureTaken> Take(const std::string& path, DrawnSize drawnSize);

  // The JPEG file encoded ahead for exactly the pixels `rows` hold with `settings`, from any
  // picture taken before: the very file that encoding `rows` would give. Given out once; empty
  // otherwise, and the caller encodes the rows itself.
  common::ByteBlock TakeEncoded(const PixelRows& rows, const JpegSettings& settings);

  // Waits until the reading of `path` ahead for `drawnSize` has ended, for tests; at once when
  // there is none.
  void WaitUntilEnded(const std::string& path, DrawnSize drawnSize) const;

  ReadAheadCounts Counts() const { return counts_; }

 private:
  void Start(const std::string& path, DrawnSize drawnSize, std::optional<JpegSettings> encodeAs,
             const files::RunFiles* files);

  std::shared_ptr<KeptMappings> kept_;
  std::shared_ptr<ReadAheadThreads> threads_;
  std::unique_ptr<JobCache> jobs_;
  std::unique_ptr<EncodedHandOff> handOff_;
  ReadAheadCounts counts_;
};

}  // namespace imaging
