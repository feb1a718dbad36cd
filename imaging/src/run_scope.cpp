#include "imaging/run_scope.h"

#include "common/error.h"
#include "files/folder.h"
#include "files/replace.h"
#include "imaging/picture_file.h"
#include "imaging/read_ahead.h"

namespace imaging {

using common::Result;
using files::FileId;
using files::PathAt;

namespace {

RunScope* gCurrent = nullptr;

}  // namespace

RunScope::RunScope()
    : outer_(gCurrent), kept_(std::make_shared<KeptMappings>()), readAhead_(kept_) {
  gCurrent = this;
}

RunScope::~RunScope() { gCurrent = outer_; }

RunScope* RunScope::Current() { return gCurrent; }

void RunScope::ReadAheadFrom(std::span<const std::string> upcoming, DrawnSize drawnSize,
                             std::optional<JpegSettings> encodeAs) {
  readAhead_.ReadAheadFrom(upcoming, drawnSize, encodeAs, &files_);
}

Result<HeldPicture> ReadPictureForDrawing(const std::string& path, DrawnSize drawnSize,
                                          RunScope* run) {
  files::RunFiles* files = run != nullptr ? &run->Files() : nullptr;
  if (run != nullptr) {
    if (std::optional<PictureTaken> taken = run->ReadAhead().Take(path, drawnSize)) {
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

Result<void> ReplaceWithJpeg(const PixelRows& rows, const JpegSettings& settings,
                             const std::string& target, RunScope* run,
                             const std::function<void()>& encoded) {
  files::RunFiles* files = run != nullptr ? &run->Files() : nullptr;
  common::ByteBlock jpeg = run != nullptr ? run->TakeEncoded(rows, settings) : common::ByteBlock{};
  const Result<files::Target> where = files::ResolveTarget(target, files);
  if (!where) return std::unexpected(where.error());
  if (jpeg.empty()) {
    Result<common::ByteBlock> made = EncodeJpeg(rows, settings);
    if (!made) return std::unexpected(made.error());
    jpeg = std::move(*made);
  }
  if (encoded) encoded();
  return files::ReplaceFile(*where, jpeg, files);
}

}  // namespace imaging
