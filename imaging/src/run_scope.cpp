#include "imaging/run_scope.h"

#include "common/error.h"
#include "files/folder.h"
#include "imaging/picture_file.h"
#include "imaging/read_ahead.h"

namespace imaging {

using common::Result;
using files::FileId;
using files::PathAt;

namespace {

RunScope* gCurrent = nullptr;

}  // namespace

RunScope::RunScope() : outer_(gCurrent), kept_(std::make_shared<KeptMappings>()) {
  gCurrent = this;
}

RunScope::~RunScope() {
  // Whatever is still read ahead is let go first, without waiting; the files are let go last.
  readAhead_.reset();
  gCurrent = outer_;
}

RunScope* RunScope::Current() { return gCurrent; }

void RunScope::ReadAhead(const std::string& path, DrawnSize drawnSize,
                         std::optional<JpegSettings> encodeAs) {
  Result<PathAt> place = files_.SourceOf(path);
  if (!place) return;
  if (!readAhead_) readAhead_ = std::make_unique<PictureReadAhead>(kept_);
  readAhead_->Start(path, std::move(*place), drawnSize, encodeAs);
}

Result<HeldPicture> ReadPictureForDrawing(const std::string& path, DrawnSize drawnSize,
                                          RunScope* run) {
  files::RunFiles* files = run != nullptr ? &run->Files() : nullptr;
  PictureReadAhead* readAhead = run != nullptr ? run->PicturesReadAhead() : nullptr;
  if (readAhead != nullptr) {
    if (std::optional<PictureTaken> taken = readAhead->Take(path, drawnSize)) {
      files->NoteRead(taken->file);
      return std::move(taken->picture);
    }
  }
  const Result<PathAt> place = files::SourcePlace(path, files);
  if (!place) return std::unexpected(place.error());
  Result<PictureFile> file = ReadPictureFile(*place, {});
  if (!file) return std::unexpected(file.error());
  // The run writes no picture over the file it was read from, and removes no file it read.
  if (files != nullptr && file->identity) {
    files->NoteRead(FileId{file->identity->device, file->identity->inode});
  }
  const DecodeContext context = run != nullptr ? run->Decoding() : DecodeContext{};
  Result<Decoded> decoded = DecodeForDrawing(std::move(*file), drawnSize, context);
  if (!decoded) return std::unexpected(decoded.error());
  HeldPicture picture;
  picture.decoded = std::move(*decoded);
  return picture;
}

}  // namespace imaging
