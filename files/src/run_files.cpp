/*
 * Keeps what one run knows about its files: the source folder and target folder it holds open, the
 * identities and places of sources that no target may overwrite, and the files and folders it
 * touched. HoldSourceFolder must come before ProtectSources and HoldTargetFolder, since both
 * compare paths against the source folder text it stores. TargetOf, NoteFileMade and NoteRead fill
 * the sets the destructor uses to clean leftovers from each noted folder while sparing the run's
 * own files.
 */
#include "files/run_files.h"

#include <algorithm>

#include "files/file_status.h"
#include "files/path.h"
#include "files/replace.h"
#include "marked_name.h"

namespace files {

using common::Fail;
using common::Failure;
using common::Result;

namespace {

// The folder a target goes into; a folder that is not there is the target folder missing.
Result<std::shared_ptr<const Folder>> OpenTargetFolder(const std::string& text) {
  Result<std::shared_ptr<const Folder>> folder = Folder::Open(text);
  // Only NotFound becomes TargetFolderMissing, so callers can tell a missing target folder apart;
  // any other failure passes on unchanged.
  if (!folder && folder.error().Kind() == Failure::NotFound) {
    return Fail(Failure::TargetFolderMissing, folder.error().Detail());
  }
  return folder;
}

}  // namespace

RunFiles::RunFiles() = default;

RunFiles::~RunFiles() {
  // Every file this run read or made is passed as kept, so the clean-up removes only other runs'
  // leftovers, and only in folders this run wrote into.
  for (const auto& folder : folders_) RemoveLeftoversIn(*folder, touched_);
}

Result<void> RunFiles::HoldSourceFolder(const std::string& text) {
  // Both are set before the open, so even a failed open makes SourceOf answer NotFound for paths
  // in that folder instead of reading them as they stand.
  sourceText_ = text;
  protectReads_ = true;
  Result<std::shared_ptr<const Folder>> folder = Folder::Open(text);
  if (!folder) return std::unexpected(folder.error());
  source_ = std::move(*folder);
  return {};
}

void RunFiles::ProtectSources(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const Result<PathAt> place = SourceOf(path);
    // A path that cannot be placed is skipped; one whose status cannot be read still has its place
    // recorded below.
    if (!place) continue;
    if (const Result<FileStatus> status = StatusOf(*place)) {
      protected_.insert(status->identity.id);
    }
    // A source saved again before it is read, as an editor saves, is a new file at the same
    // place, which another picture's target may name.
    if (place->folder) {
      sourcePlaces_.insert({place->folder->Id(), place->name});
    } else if (const Result<FileStatus> folder = StatusOf(PathAt::AsItStands(FolderOf(path)))) {
      sourcePlaces_.insert({folder->identity.id, NameOf(path)});
    }
  }
}

Result<void> RunFiles::HoldTargetFolder(const std::string& text) {
  // Cleared first, so a failed call leaves no target folder held and the next TargetOf opens one
  // afresh.
  target_.reset();
  targetText_.clear();
  if (text.empty()) return Fail(Failure::TargetFolderMissing, "no target folder named");
  // The folder the source text names now is refused too: the user's own test of two folders.
  if (sourceText_ && (text == *sourceText_ || SameExistingFolder(*sourceText_, text))) {
    return Fail(Failure::WouldWriteOverSource, "the target folder is the source folder");
  }
  // With the trailing separator, FolderOf gives the whole text ("out/" gives "out"), so the folder
  // itself is opened and checked against the source by identity.
  Result<PathAt> place = TargetOf(text + std::string(kPathSeparator));
  if (!place) return std::unexpected(place.error());
  return {};
}

Result<PathAt> RunFiles::SourceOf(const std::string& path) const {
  // The match is by text only: "./src" against a held "src" is looked up as it stands.
  if (!sourceText_ || FolderOf(path) != *sourceText_) return PathAt::AsItStands(path);
  if (!source_) return Fail(Failure::NotFound, "the source folder could not be opened");
  return PathAt{source_, NameOf(path)};
}

Result<PathAt> RunFiles::TargetOf(const std::string& path) {
  std::string folderText = FolderOf(path);
  // The folder is opened again only when the folder text changes, so targets in one folder share
  // one descriptor.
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

void RunFiles::NoteRead(FileId file) {
  touched_.insert(file);
  // After HoldSourceFolder, every file read also becomes one no target may overwrite.
  if (protectReads_) protected_.insert(file);
}

void RunFiles::NoteFileMade(const std::shared_ptr<const Folder>& folder, FileId file) {
  touched_.insert(file);
  NoteFolder(folder);
}

void RunFiles::NoteFolder(const std::shared_ptr<const Folder>& folder) {
  // Matching by id means two spellings of one folder are noted, and cleaned, once.
  const bool known = std::any_of(folders_.begin(), folders_.end(),
                                 [&](const auto& held) { return held->Id() == folder->Id(); });
  if (!known) folders_.push_back(folder);
}

Result<PathAt> SourcePlace(const std::string& path, const RunFiles* run) {
  if (run != nullptr) return run->SourceOf(path);
  return PathAt::AsItStands(path);
}

Result<PathAt> TargetPlace(const std::string& path, RunFiles* run) {
  if (run != nullptr) return run->TargetOf(path);
  // Without a run, the folder is opened on every call and never noted for clean-up.
  Result<std::shared_ptr<const Folder>> folder = OpenTargetFolder(FolderOf(path));
  if (!folder) return std::unexpected(folder.error());
  return PathAt{std::move(*folder), NameOf(path)};
}

}  // namespace files
