#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "files/folder.h"

// The files library's interface: what one run of conversions holds on to in the file system.
namespace files {

// What one run holds from its start to its end, for the file operations it calls to be given:
// the folders it reads and writes, held open by descriptor; the files it must never write, and
// those it must never remove.
//
// - The source folder of a folder run is opened once, at the start; every source is opened by
//   its name relative to it, so the run reads the files it listed from the folder it listed,
//   whatever is renamed or moved meanwhile.
// - The sources, by device and inode, and the source folder itself are never written: no target
//   is put over a source, whatever spelling, link or hard link leads there, and no file is put
//   into the source folder.
// - The target folder is opened once for each picture, checked then, and every check and write
//   of the picture is made relative to that descriptor.
// - When the run ends, every folder it made files in is rid of what killed runs of the program
//   left there; never of a file this run read or wrote.
//
// Device and inode tell files apart within what one mount shows. What they cannot see is one
// file shown by two mounts under different numbers: an overlay mount, say, whose lower folder is
// also the target folder, so that a source read through the overlay and the target written to
// the lower folder look like two files. Setting that up takes the superuser.
//
// Used from one thread. The file operations take it as an argument, null outside a run.
class RunFiles {
 public:
  RunFiles();
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // Makes this a folder run from the folder that `text` names now. When it cannot be opened,
  // every source of the run fails.
  common::Result<void> HoldSourceFolder(const std::string& text);
  // The source folder held, null unless it was opened: the folder to list.
  const std::shared_ptr<const Folder>& SourceFolder() const { return source_; }
  // The pictures listed for the run, by the paths the scan built from the folder text: they are
  // never written, neither the files there now nor whatever is put at their names later.
  void ProtectSources(const std::vector<std::string>& paths);
  // Makes every file the run reads one it never writes, as a folder run's are, for a run of
  // pictures named one by one: a source replaced after the start, as an editor saves, is
  // another file by then.
  void ProtectEveryFileRead() { protectReads_ = true; }

  // Opens the folder that `text` names now as the target folder of the pictures to come.
  // Refused when the text is empty, or names the source folder, as spelled now or as it was held
  // at the start.
  common::Result<void> HoldTargetFolder(const std::string& text);

  // See SourcePlace and TargetPlace.
  common::Result<PathAt> SourceOf(const std::string& path) const;
  common::Result<PathAt> TargetOf(const std::string& path);
  // Whether a file or a folder is one the run must not write.
  bool MayNotWrite(FileId file) const { return protected_.contains(file); }
  // Whether the name `name` in the folder `folder` is where a source of the run lies.
  bool IsSourcePlace(FileId folder, const std::string& name) const {
    return sourcePlaces_.contains({folder, name});
  }
  bool IsSourceFolder(FileId folder) const { return source_ && source_->Id() == folder; }
  // A source the run read: never removed, and in a folder run never written (see
  // ProtectEveryFileRead).
  void NoteRead(FileId file);
  // A file made or put in place by the run: never removed; its folder is rid of leftovers.
  void NoteFileMade(const std::shared_ptr<const Folder>& folder, FileId file);

 private:
  void NoteFolder(const std::shared_ptr<const Folder>& folder);

  std::optional<std::string> sourceText_;  // set for a folder run
  bool protectReads_ = false;
  std::shared_ptr<const Folder> source_;
  std::string targetText_;
  std::shared_ptr<const Folder> target_;
  std::set<FileId> protected_;
  std::set<std::pair<FileId, std::string>> sourcePlaces_;  // folder and name
  std::set<FileId> touched_;
  std::vector<std::shared_ptr<const Folder>> folders_;  // written into, one of each
};

// Where a source path is read from: within a folder run, a path the scan built from the source
// folder text is the same name relative to the source folder held; any other path, and every
// path outside a run (`run` null), is taken as it stands.
common::Result<PathAt> SourcePlace(const std::string& path, const RunFiles* run);

// Where a target path is written: the name after the last separator, in the folder that the
// part before it names. Within a run that is the target folder held for the picture at hand when
// the text agrees; otherwise the folder is opened now (TargetFolderMissing when it cannot be),
// and within a run held from then on, so that a picture's writes all reach one folder. Refused
// as WouldWriteOverSource for the run's source folder.
common::Result<PathAt> TargetPlace(const std::string& path, RunFiles* run);

}  // namespace files
