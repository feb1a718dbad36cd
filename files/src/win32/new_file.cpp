#include "new_file.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files/path.h"
#include "files/run_files.h"
#include "marked_name.h"
#include "native.h"

namespace files {

using common::ByteBlock;
using common::Fail;
using common::Failure;
using common::FailWindows;
using common::Result;
using win32::OpenIn;

NewFileSeam& TestSeam() {
  static NewFileSeam seam;
  return seam;
}

namespace {

void BeforeTakingName(const Folder& folder, const std::string& name) {
  if (const NewFileSeam& seam = TestSeam(); seam.beforeTakingName) {
    seam.beforeTakingName(folder, name);
  }
}

constexpr ULONG kNoFollow = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;

// The attributes a file put in place keeps of the one it replaces; the rest are the system's
// (compressed, encrypted, sparse, ...) or refused before (read-only).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A security descriptor of a handle's file, as the system keeps it.
std::expected<std::vector<unsigned char>, unsigned long> SecurityOf(HANDLE file,
                                                                    SECURITY_INFORMATION what) {
  std::vector<unsigned char> descriptor(256);
  for (;;) {
    DWORD needed = 0;
    if (::GetKernelObjectSecurity(file, what, descriptor.data(),
                                  static_cast<DWORD>(descriptor.size()), &needed)) {
      return descriptor;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || needed <= descriptor.size()) {
      return std::unexpected(error);
    }
    descriptor.resize(needed);
  }
}

// Gives the new file `made` the permissions of the old file `old`, as Linux gives it the old
// one's owner, group, access control list and mode: its DACL exactly as it is, entries of its own
// and inherited ones, protected from the folder's or not; and its owner, where the two differ and
// this process may give it. What cannot be given fails, the old file untouched.
Result<void> KeepSecurity(HANDLE old, HANDLE made, const Folder& folder, const std::string& name) {
  constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  const std::expected<std::vector<unsigned char>, unsigned long> before = SecurityOf(old, kWhat);
  const std::expected<std::vector<unsigned char>, unsigned long> now = SecurityOf(made, kWhat);
  if (!before) return FailWindows(Failure::CannotWrite, before.error());
  if (!now) return FailWindows(Failure::CannotWrite, now.error());
  auto* const descriptor = const_cast<unsigned char*>(before->data());
  if (!::SetKernelObjectSecurity(made, DACL_SECURITY_INFORMATION, descriptor)) {
    return Fail(Failure::CannotWrite, "its permissions cannot be kept");
  }
  PSID oldOwner = nullptr;
  PSID newOwner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &oldOwner, &defaulted) ||
      !::GetSecurityDescriptorOwner(const_cast<unsigned char*>(now->data()), &newOwner,
                                    &defaulted)) {
    return FailWindows(Failure::CannotWrite, ::GetLastError());
  }
  if (oldOwner == nullptr || newOwner == nullptr || ::EqualSid(oldOwner, newOwner)) return {};
  // Another owner takes leave to give files away, through a handle of its own.
  const std::optional<std::wstring> wide = win32::Wide(name);
  const win32::Opened owned = OpenIn(
      folder.Handle(), *wide,
      {WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, kNoFollow});
  if (!owned || !::SetKernelObjectSecurity(owned->get(), OWNER_SECURITY_INFORMATION, descriptor)) {
    return Fail(Failure::CannotWrite, "its owner cannot be kept");
  }
  return {};
}

// A security descriptor that lets the user this process runs as, and nobody else, do anything
// with a file: what the mode 0600 is on Linux. Empty when the user cannot be told.
std::vector<unsigned char> OnlyThisUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const UniqueHandle heldToken(token);
  alignas(8) unsigned char user[256];
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenUser, user, sizeof user, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
  // The descriptor, then the list it points at, in one block that lives as long as the call.
  std::vector<unsigned char> block(SECURITY_DESCRIPTOR_MIN_LENGTH + aclSize + 8);
  auto* descriptor = static_cast<PSECURITY_DESCRIPTOR>(block.data());
  auto* acl = reinterpret_cast<ACL*>(block.data() + ((SECURITY_DESCRIPTOR_MIN_LENGTH + 7) & ~7u));
  if (!::InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
      !::SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return {};
  }
  return block;
}

}  // namespace

Result<NewFile> NewFile::Create(std::shared_ptr<const Folder> folder, FileMode mode,
                                RunFiles* run) {
  // A file for this user alone (0600, a temporary file of the user's picture) gets a list of
  // permissions of its own; any other takes the folder's inheritable ones, as a new file in it
  // would, until it takes over an old file's (see KeepSecurity).
  std::vector<unsigned char> security;
  if ((mode & 077) == 0) {
    security = OnlyThisUser();
    if (security.empty()) return Fail(Failure::CannotWrite, "the user cannot be told");
  }
  NewFile file;
  file.folder_ = std::move(folder);
  // FILE_CREATE never takes over an existing file, nor follows a link at the name.
  for (int attempt = 0; !file.writing_ && attempt < 100; ++attempt) {
    std::string name = HiddenName();
    if (name.empty()) return Fail(Failure::CannotWrite, "no random bytes for a file name");
    const std::optional<std::wstring> wide = win32::Wide(name);
    BeforeTakingName(*file.folder_, name);
    win32::Opened opened = OpenIn(file.folder_->Handle(), *wide,
                                  {GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES |
                                       FILE_WRITE_ATTRIBUTES | READ_CONTROL | WRITE_DAC,
                                   FILE_SHARE_READ, FILE_CREATE, kNoFollow, FILE_ATTRIBUTE_HIDDEN,
                                   security.empty() ? nullptr : security.data()});
    if (opened) {
      file.writing_ = std::move(*opened);
      file.hiddenName_ = std::move(name);
    } else if (opened.error() != ERROR_ALREADY_EXISTS && opened.error() != ERROR_FILE_EXISTS) {
      return FailWindows(Failure::CannotWrite, opened.error());
    }
  }
  if (!file.writing_) return Fail(Failure::CannotWrite, "no free name for a new file");
  // Set again on the file made: not every file system takes a descriptor at the creation.
  if (!security.empty() &&
      !::SetKernelObjectSecurity(file.writing_.get(), DACL_SECURITY_INFORMATION, security.data())) {
    return FailWindows(Failure::CannotWrite, ::GetLastError());
  }
  const std::expected<FileId, unsigned long> id = win32::IdOf(file.writing_.get());
  if (!id) return FailWindows(Failure::CannotWrite, id.error());
  file.id_ = *id;
  if (run != nullptr) run->NoteFileMade(file.folder_, file.id_);
  return file;
}

NewFile::~NewFile() {
  if (hiddenName_.empty() || !folder_) return;
  writing_.reset();
  lock_.reset();
  // Nothing is left to do about a file that cannot be removed (one still read by another, say):
  // a later run's clean-up takes it.
  const std::optional<std::wstring> wide = win32::Wide(hiddenName_);
  win32::Opened file =
      OpenIn(folder_->Handle(), *wide,
             {DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
              FILE_OPEN, kNoFollow});
  if (!file) return;
  const std::expected<FileId, unsigned long> id = win32::IdOf(file->get());
  if (!id || *id != id_) return;
  FILE_DISPOSITION_INFO remove{TRUE};
  (void)::SetFileInformationByHandle(file->get(), FileDispositionInfo, &remove, sizeof remove);
}

NewFile::NewFile(NewFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      writing_(std::move(other.writing_)),
      lock_(std::move(other.lock_)),
      hiddenName_(std::exchange(other.hiddenName_, {})),
      id_(other.id_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    NewFile old(std::move(*this));
    folder_ = std::move(other.folder_);
    writing_ = std::move(other.writing_);
    lock_ = std::move(other.lock_);
    hiddenName_ = std::exchange(other.hiddenName_, {});
    id_ = other.id_;
  }
  return *this;
}

Result<void> NewFile::Write(const ByteBlock& block) {
  std::size_t done = 0;
  while (done < block.size) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(block.size - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(writing_.get(), block.bytes.get() + done, piece, &written, nullptr)) {
      return FailWindows(Failure::CannotWrite, ::GetLastError());
    }
    if (written == 0) return Fail(Failure::CannotWrite, "the file system took no more bytes");
    done += written;
  }
  return {};
}

Result<void> NewFile::Sync() {
  if (!::FlushFileBuffers(writing_.get())) {
    return FailWindows(Failure::CannotWrite, ::GetLastError());
  }
  return {};
}

Result<void> NewFile::FinishWriting() {
  writing_.reset();
  // From here on the file is held by a handle that reads it, lets others read it too (the
  // conversion reads a temporary file by its path) and keeps everyone from writing or removing
  // it. Between the two handles another machine's run that shares the folder may have taken it
  // for a leftover: what the name holds now must be this file.
  const std::optional<std::wstring> wide = win32::Wide(hiddenName_);
  win32::Opened lock =
      OpenIn(folder_->Handle(), *wide,
             {FILE_READ_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, FILE_OPEN, kNoFollow});
  if (!lock) return FailWindows(Failure::CannotWrite, lock.error());
  const std::expected<FileId, unsigned long> id = win32::IdOf(lock->get());
  if (!id || *id != id_) return Fail(Failure::CannotWrite, "the new file was removed meanwhile");
  lock_ = std::move(*lock);
  return {};
}

std::string NewFile::ReadPath() const {
  std::string path = folder_->Text();
  if (path.empty() || !IsPathSeparator(path.back())) path += kPathSeparator;
  return path + hiddenName_;
}

Result<UniqueHandle> NewFile::TakeToRename() {
  lock_.reset();
  const std::optional<std::wstring> wide = win32::Wide(hiddenName_);
  win32::Opened file =
      OpenIn(folder_->Handle(), *wide,
             {DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL | WRITE_DAC,
              FILE_SHARE_READ, FILE_OPEN, kNoFollow});
  if (!file) return FailWindows(Failure::CannotWrite, file.error());
  const std::expected<FileId, unsigned long> id = win32::IdOf(file->get());
  if (!id || *id != id_) return Fail(Failure::CannotWrite, "the new file was removed meanwhile");
  return std::move(*file);
}

Result<void> NewFile::Rename(void* file, unsigned long attributes, const std::string& name,
                             bool replace) {
  FILE_BASIC_INFO basic{};  // times of zero stay as they are
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
    return FailWindows(Failure::CannotWrite, ::GetLastError());
  }
  const std::optional<std::wstring> wide = win32::Wide(name);
  if (!wide) return FailWindows(Failure::CannotWrite, ERROR_NO_UNICODE_TRANSLATION);
  // The new name is found from the held folder, as every other name is: the rename cannot be led
  // to another folder by what happens to the folder's path meanwhile. The system's own call, as
  // SetFileInformationByHandle(FileRenameInfo) passes it on: Wine's takes the name for a path
  // of the current folder's.
  struct RenameTo {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
  };  // FILE_RENAME_INFORMATION of the driver kit's ntifs.h
  const std::size_t size = offsetof(RenameTo, fileName) + wide->size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(std::max(size, sizeof(RenameTo)), 0);
  auto* rename = reinterpret_cast<RenameTo*>(buffer.data());
  rename->replaceIfExists = replace ? TRUE : FALSE;
  rename->rootDirectory = folder_->Handle();
  rename->fileNameLength = static_cast<ULONG>(wide->size() * sizeof(wchar_t));
  std::memcpy(rename->fileName, wide->data(), wide->size() * sizeof(wchar_t));
  IO_STATUS_BLOCK status{};
  const NTSTATUS result =
      ::NtSetInformationFile(file, &status, rename, static_cast<ULONG>(buffer.size()),
                             static_cast<FILE_INFORMATION_CLASS>(FileRenameInformation));
  if (result < 0) return FailWindows(Failure::CannotWrite, ::RtlNtStatusToDosError(result));
  hiddenName_.clear();
  return {};
}

Result<void> NewFile::PlaceAsNew(const std::string& name) {
  BeforeTakingName(*folder_, name);
  Result<UniqueHandle> file = TakeToRename();
  if (!file) return std::unexpected(file.error());
  // The rename refuses to take over a name in use, in one step with the check.
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(file->get(), FileBasicInfo, &basic, sizeof basic)) {
    return FailWindows(Failure::CannotWrite, ::GetLastError());
  }
  return Rename(file->get(), basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN}, name, false);
}

Result<void> NewFile::PlaceOver(const std::string& name, FileId old) {
  Result<UniqueHandle> file = TakeToRename();
  if (!file) return std::unexpected(file.error());
  // What stands at the name is looked at again just before the rename, which the checks may have
  // been long before: it must still be the file this one was made to replace.
  BeforeTakingName(*folder_, name);
  const std::optional<std::wstring> wide = win32::Wide(name);
  if (!wide) return FailWindows(Failure::CannotWrite, ERROR_NO_UNICODE_TRANSLATION);
  win32::Opened there = OpenIn(
      folder_->Handle(), *wide,
      {FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
       FILE_OPEN, FILE_OPEN_REPARSE_POINT});
  if (!there) return Fail(Failure::CannotWrite, "the target changed while it was being replaced");
  const std::expected<FileStatus, unsigned long> now = win32::StatusOfHandle(there->get());
  if (!now || now->kind != EntryKind::RegularFile || now->identity.id != old) {
    return Fail(Failure::CannotWrite, "the target changed while it was being replaced");
  }
  if (Result<void> kept = KeepSecurity(there->get(), file->get(), *folder_, hiddenName_); !kept) {
    return kept;
  }
  there.value().reset();
  return Rename(file->get(), now->permissions & kKeptAttributes, name, true);
}

}  // namespace files
