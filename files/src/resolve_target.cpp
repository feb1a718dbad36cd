// The rules every system follows in finding where a file written to a path goes, and the
// replacement of the file a path names.
#include "files/replace.h"
#include "files/run_files.h"
#include "target_rules.h"

namespace files {

using common::Fail;
using common::Failure;
using common::Result;

// Checks come in this order: place the target through the run, follow its links, then refuse a
// target inside the source folder or at a source's place (by folder id and name).
Result<Target> ResolveTarget(const std::string& path, RunFiles* run) {
  if (path.empty()) return Fail(Failure::CannotWrite, "no target named");
  Result<PathAt> place = TargetPlace(path, run);
  if (!place) return std::unexpected(place.error());
  Result<Target> target = FollowLinks(std::move(place->folder), std::move(place->name));
  if (!target) return target;
  // This runs after the links are followed, so a link that leads into the source folder is refused
  // too.
  if (run != nullptr && run->IsSourceFolder(target->folder->Id())) {
    return Fail(Failure::WouldWriteOverSource, "the target lies in the source folder");
  }
  if (run != nullptr && run->IsSourcePlace(target->folder->Id(), target->name)) {
    return Fail(Failure::WouldWriteOverSource, "the target is a source of the run");
  }
  // A missing old file needs no identity or write check, so it is returned here.
  if (!target->old) return target;
  if (target->old->kind != EntryKind::RegularFile) {
    return Fail(Failure::CannotWrite, "it is " + KindOfEntry(target->old->kind));
  }
  // This catches a source reached under another name, since it compares file identities.
  if (run != nullptr && run->MayNotWrite(target->old->identity.id)) {
    return Fail(Failure::WouldWriteOverSource, "the target is a source of the run");
  }
  if (Result<void> writable = MayWriteOld(*target); !writable) {
    return std::unexpected(writable.error());
  }
  return target;
}

Result<void> ReplaceFile(const std::string& path, const common::ByteBlock& block, RunFiles* run) {
  // The resolved target carries the old file's identity, which ReplaceFile checks again just
  // before the rename.
  Result<Target> target = ResolveTarget(path, run);
  if (!target) return std::unexpected(target.error());
  return ReplaceFile(*target, block, run);
}

}  // namespace files
