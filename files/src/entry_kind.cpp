/*
 * Turns an entry kind into the words a message uses; regular files, links and anything unnamed all
 * share "something else".
 */
#include "files/folder.h"

namespace files {

std::string KindOfEntry(EntryKind kind) {
  switch (kind) {
    case EntryKind::Folder: return "a folder";
    case EntryKind::Pipe: return "a pipe";
    case EntryKind::Socket: return "a socket";
    case EntryKind::Device: return "a device";
    case EntryKind::RegularFile:
    case EntryKind::Link:
    case EntryKind::Other: break;
  }
  return "something else";
}

}  // namespace files
