/*
 * Scopes one run of the program's file work: the RunScope made last is current, holding the source
 * folder, the target folder opened last, the pictures read ahead and the identities of files read
 * or made. SourcePlace, TargetPlace and ReadPictureForDrawing route paths through the current run,
 * or take them as they stand when there is none. Files the run reads are protected, and folders
 * where it made files are noted so that its destructor clears leftovers there, sparing what the
 * run touched. Targets are checked against the source only once HoldSourceFolder has run.
 */
#include "platform/imaging/run_scope.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/imaging/files.h"
#include "platform/imaging/new_file.h"
#include "platform/imaging/picture_file.h"
#include "platform/imaging/read_ahead.h"

namespace platform {

namespace {

// Cleared only by the destructor of the run it points at, so destroying an earlier run leaves a
// later one current.
RunScope* gCurrent = nullptr;

// The folder a target goes into; a folder that is not there is the target folder missing.
Result<std::shared_ptr<const Folder>> OpenTargetFolder(const std::string& text) {
  Result<std::shared_ptr<const Folder>> folder = Folder::Open(text);
  // Only NotFound is renamed; any other failure passes through unchanged.
  if (!folder && folder.error().Kind() == Failure::NotFound) {
    return Fail(Failure::TargetFolderMissing, folder.error().Detail());
  }
  return folder;
}

}  // namespace

RunScope::RunScope() { gCurrent = this; }

RunScope::~RunScope() {
  // Whatever is still read ahead is let go first, without waiting.
  readAhead_.reset();
  // Each file read or made in this run is spared, whatever its name.
  for (const auto& folder : folders_) RemoveLeftoversIn(*folder, touched_);
  if (gCurrent == this) gCurrent = nullptr;
}

RunScope* RunScope::Current() { return gCurrent; }

Result<void> RunScope::HoldSourceFolder(const std::string& text) {
  // Kept even when opening fails, so that with no folder held, paths in that folder then fail in
  // SourceOf instead of being opened as they stand.
  sourceText_ = text;
  Result<std::shared_ptr<const Folder>> folder = Folder::Open(text);
  if (!folder) return std::unexpected(folder.error());
  source_ = std::move(*folder);
  return {};
}

void RunScope::ProtectSources(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const Result<PathAt> place = SourceOf(path);
    struct stat status {};
    // Paths that cannot be placed or looked at are skipped; flag 0 follows links, so the identity
    // is that of the file linked to.
    if (place && ::fstatat(place->At(), place->name.c_str(), &status, 0) == 0) {
      protected_.insert(FileId::Of(status));
    }
  }
}

Result<void> RunScope::HoldTargetFolder(const std::string& text) {
  // Cleared first, so any failure below leaves no target held.
  target_.reset();
  targetText_.clear();
  if (text.empty()) return Fail(Failure::TargetFolderMissing, "no target folder named");
  // The folder the source text names now is refused too: the user's own test of two folders.
  if (sourceText_ && (text == *sourceText_ || SameExistingFolder(*sourceText_, text))) {
    return Fail(Failure::WouldWriteOverSource, "the target folder is the source folder");
  }
  // The appended separator leaves an empty name part, so TargetOf opens and checks the folder
  // itself and keeps it held.
  Result<PathAt> place = TargetOf(text + std::string(kPathSeparator));
  if (!place) return std::unexpected(place.error());
  return {};
}

void RunScope::ReadAhead(const std::string& path, DrawnSize drawnSize,
                         std::optional<JpegSettings> encodeAs) {
  Result<PathAt> place = SourceOf(path);
  if (!place) return;
  // Made on first use; a path that cannot be placed is never read ahead.
  if (!readAhead_) readAhead_ = std::make_unique<PictureReadAhead>();
  readAhead_->Start(path, std::move(*place), drawnSize, encodeAs);
}

Result<PathAt> RunScope::SourceOf(const std::string& path) const {
  // Matched by the text of the folder part: with source "pics", "pics/a.jpg" becomes the name
  // "a.jpg" in the held folder.
  if (!sourceText_ || FolderOf(path) != *sourceText_) return PathAt::AsItStands(path);
  if (!source_) return Fail(Failure::NotFound, "the source folder could not be opened");
  return PathAt{source_, NameOf(path)};
}

Result<PathAt> RunScope::TargetOf(const std::string& path) {
  std::string folderText = FolderOf(path);
  // Reopened only when the folder text differs from the one held; the source check compares folder
  // identities, not texts.
  if (!target_ || folderText != targetText_) {
    target_.reset();
    Result<std::shared_ptr<const Folder>> folder = OpenTargetFolder(folderText);
    if (!folder) return std::unexpected(folder.error());
    if (IsSourceFolder((*folder)->Id())) {
      return Fail(Failure::WouldWriteOverSource, "the target folder is the source folder");
    }
    target_ = std::move(*folder);
    targetText_ = std::move(folderText);
    NoteFolder(target_);
  }
  return PathAt{target_, NameOf(path)};
}

void RunScope::NoteRead(FileId file) {
  touched_.insert(file);
  // Protected only when a source folder was named.
  if (sourceText_) protected_.insert(file);
}

void RunScope::NoteFileMade(const std::shared_ptr<const Folder>& folder, FileId file) {
  touched_.insert(file);
  NoteFolder(folder);
}

void RunScope::NoteFolder(const std::shared_ptr<const Folder>& folder) {
  // Compared by identity, so one folder reached through two texts is cleaned once.
  const bool known = std::any_of(folders_.begin(), folders_.end(),
                                 [&](const auto& held) { return held->Id() == folder->Id(); });
  if (!known) folders_.push_back(folder);
}

Result<PathAt> SourcePlace(const std::string& path) {
  if (const RunScope* run = RunScope::Current()) return run->SourceOf(path);
  return PathAt::AsItStands(path);
}

Result<HeldPicture> ReadPictureForDrawing(const std::string& path, DrawnSize drawnSize) {
  RunScope* run = RunScope::Current();
  PictureReadAhead* readAhead = run != nullptr ? run->PicturesReadAhead() : nullptr;
  if (readAhead != nullptr) {
    if (std::optional<PictureTaken> taken = readAhead->Take(path, drawnSize)) {
      // A picture taken from the read-ahead is noted as read, like one read below.
      run->NoteRead(taken->file);
      return std::move(taken->picture);
    }
  }
  const Result<PathAt> place = SourcePlace(path);
  if (!place) return std::unexpected(place.error());
  Result<PictureFile> file = ReadPictureFile(*place, {});
  if (!file) return std::unexpected(file.error());
  // The run writes no picture over the file it was read from, and removes no file it read.
  if (run != nullptr && file->identity) {
    run->NoteRead(FileId{file->identity->device, file->identity->inode});
  }
  Result<Decoded> decoded = DecodeForDrawing(std::move(*file), drawnSize);
  if (!decoded) return std::unexpected(decoded.error());
  HeldPicture picture;
  picture.decoded = std::move(*decoded);
  return picture;
}

Result<PathAt> TargetPlace(const std::string& path) {
  if (RunScope* run = RunScope::Current()) return run->TargetOf(path);
  // Without a run, each call opens the folder anew and checks nothing against a source.
  Result<std::shared_ptr<const Folder>> folder = OpenTargetFolder(FolderOf(path));
  if (!folder) return std::unexpected(folder.error());
  return PathAt{std::move(*folder), NameOf(path)};
}

}  // namespace platform
