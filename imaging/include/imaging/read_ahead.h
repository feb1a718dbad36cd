#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/folder.h"
#include "imaging/bitmap.h"
#include "imaging/decoded_picture.h"

// The imaging library's interface: pictures read and decoded ahead, on threads of their own.
namespace imaging {

// A picture read ahead, and the file it was read from.
struct PictureTaken {
  HeldPicture picture;
  files::FileId file;
};

// Reads and decodes the next pictures of a batch on threads of their own while the current one
// is converted, and stretches each to the size it will be drawn at. The run's RunScope owns this
// object: while it lives, LoadPicture takes its pictures from here; when it goes, whatever is
// still being read is cancelled and let go without waiting, so that neither the end of a run nor
// the window's close ever waits for a read stuck in a slow file system. Only one exists at a
// time, and it is used from the interface thread alone.
class PictureReadAhead {
 public:
  // The pictures decoded ahead take their memory from `kept` (see KeptMappings).
  explicit PictureReadAhead(std::shared_ptr<KeptMappings> kept);
  ~PictureReadAhead();
  PictureReadAhead(const PictureReadAhead&) = delete;
  PictureReadAhead& operator=(const PictureReadAhead&) = delete;

  // Starts reading the picture at `path`, found at `place`, for drawing at `drawnSize`, unless it
  // is being read for that already. At most kPicturesDecodedAhead + 1 are kept; one more lets the
  // oldest go. Nothing starts while as many threads as that are still stuck in reads that were
  // let go. With `encodeAs`, the picture stretched ahead, up to 4 Mpixels, is also encoded as a
  // JPEG file with those settings, for the conversion of the drawn picture to take when it is
  // given the very same pixels; the picture taken last keeps its stretched pixels until then.
  void Start(const std::string& path, files::PathAt place, DrawnSize drawnSize,
             std::optional<JpegSettings> encodeAs = std::nullopt);

  // The picture read for `path` at `drawnSize`, once its reading ends, when the file is still the
  // one that was read (same device, inode, size, modification and change times) and it came out;
  // every other reading of the path is let go. Absent when there is none, and the caller reads
  // the file itself.
  std::optional<PictureTaken> Take(const std::string& path, DrawnSize drawnSize);

  // The JPEG file encoded ahead for the picture taken last, when `rows` hold exactly the pixels
  // it was encoded from, and `settings` are the ones it was encoded with: the very file that
  // encoding `rows` would give, as libjpeg's output depends on nothing else. Given out once;
  // empty otherwise, and the caller encodes the rows itself.
  common::ByteBlock TakeEncoded(const PixelRows& rows, const JpegSettings& settings);

  // How many pictures of a batch are read ahead of the one being converted.
  static constexpr int kPicturesDecodedAhead = 2;

 private:
  struct Job;
  std::shared_ptr<KeptMappings> kept_;
  std::vector<std::shared_ptr<Job>> jobs_;
  // What the picture taken last was stretched to and encoded as.
  StretchedAhead encodedFrom_;
  EncodedAhead encoded_;
};

}  // namespace imaging
