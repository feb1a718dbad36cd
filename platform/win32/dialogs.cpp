// The folder browser and the CommonDlg's file-open dialog, both the system's own (the common
// item dialog), and the seam through which tests answer them instead.

#include "platform/dialogs.h"

#include <windows.h>

#include <shobjidl.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dialog_seam.h"
#include "platform/text.h"
#include "wide_text.h"
#include "window_impl.h"

namespace platform {

namespace {

// Holds one reference to a COM object and lets go of it when it goes.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { Reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  Interface* operator->() const { return object_; }
  Interface* Get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For a call that hands back a new reference.
  Interface** Receive() {
    Reset();
    return &object_;
  }
  void** ReceiveAny() { return reinterpret_cast<void**>(Receive()); }

 private:
  void Reset() {
    if (object_ != nullptr) (void)object_->Release();  // the count left, of no use
    object_ = nullptr;
  }

  Interface* object_ = nullptr;
};

// A text the system allocated, freed with its allocator.
class SystemText {
 public:
  SystemText() = default;
  ~SystemText() { ::CoTaskMemFree(text_); }
  SystemText(const SystemText&) = delete;
  SystemText& operator=(const SystemText&) = delete;
  PWSTR* Receive() { return &text_; }
  std::wstring_view View() const { return text_ == nullptr ? std::wstring_view{} : text_; }

 private:
  PWSTR text_ = nullptr;
};

// The window the dialogs are modal over: the main window while it is shown.
HWND DialogOwner() {
  const detail::LoadedWindow& loaded = detail::Loaded();
  return loaded.window != nullptr && !loaded.closed && ::IsWindowVisible(loaded.window)
             ? loaded.window
             : nullptr;
}

bool MakeOpenDialog(ComRef<IFileOpenDialog>& dialog) {
  return SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFileOpenDialog, dialog.ReceiveAny()));
}

// Shows the dialog modal over the main window; the path of the file-system item confirmed, or
// nothing on cancel and for an item without a path.
std::optional<std::wstring> ShowAndTakePath(IFileOpenDialog& dialog) {
  if (FAILED(dialog.Show(DialogOwner()))) return std::nullopt;
  ComRef<IShellItem> item;
  if (FAILED(dialog.GetResult(item.Receive()))) return std::nullopt;
  SystemText path;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.Receive())) || path.View().empty()) {
    return std::nullopt;
  }
  return std::wstring(path.View());
}

std::optional<std::string> ShowOpenDialog(const std::vector<FilterEntry>& filter,
                                          const std::string& lastPath) {
  ComRef<IFileOpenDialog> dialog;
  if (!MakeOpenDialog(dialog)) return std::nullopt;
  FILEOPENDIALOGOPTIONS options = 0;
  (void)dialog->GetOptions(&options);  // the defaults, or none
  // Only a file that exists, in a folder that exists, with a path in the file system; the
  // current folder stays where it is.
  (void)dialog->SetOptions(options | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST | FOS_FORCEFILESYSTEM |
                           FOS_NOCHANGEDIR);  // these are always accepted

  // The system's filter matches the patterns ignoring letter case, so "*.jpg" lists PHOTO.JPG.
  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  for (const FilterEntry& entry : filter) {
    names.push_back(common::Widen(entry.name));
    patterns.push_back(common::Widen(JoinedPatterns(entry, ';')));
  }
  std::vector<COMDLG_FILTERSPEC> types;
  for (std::size_t i = 0; i < names.size(); ++i) {
    types.push_back({names[i].c_str(), patterns[i].c_str()});
  }
  if (!types.empty()) {
    (void)dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());  // shown as given
    (void)dialog->SetFileTypeIndex(1);  // the first entry; 1-based
  }

  // From the second use on, in the folder of the file chosen last, with its name filled in.
  if (!lastPath.empty()) {
    const std::wstring last = common::Widen(lastPath);
    const std::size_t separator = last.find_last_of(L"\\/");
    if (separator != std::wstring::npos) {
      std::wstring folder = last.substr(0, separator);
      if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
      ComRef<IShellItem> place;
      if (SUCCEEDED(::SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                                  place.ReceiveAny()))) {
        (void)dialog->SetFolder(place.Get());  // else where the system would start
      }
    }
    (void)dialog->SetFileName(last.substr(separator == std::wstring::npos ? 0 : separator + 1)
                                  .c_str());  // a name the dialog can show
  }

  const std::optional<std::wstring> chosen = ShowAndTakePath(*dialog.Get());
  if (!chosen) return std::nullopt;
  // The dialog refuses a name that does not exist; one removed since then is refused here.
  const DWORD attributes = ::GetFileAttributesW(chosen->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return common::Narrow(*chosen);
}

}  // namespace

std::string BrowseForFolder(std::string_view instruction) {
  if (const DialogAnswers* answers = InstalledAnswers();
      answers != nullptr && answers->browseForFolder) {
    return answers->browseForFolder(instruction);
  }
  ComRef<IFileOpenDialog> dialog;
  if (!MakeOpenDialog(dialog)) return {};
  FILEOPENDIALOGOPTIONS options = 0;
  (void)dialog->GetOptions(&options);  // the defaults, or none
  // Folders only, and only those with a path in the file system: the computer or the network
  // at the top are refused by the dialog itself.
  (void)dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                           FOS_NOCHANGEDIR);  // these are always accepted
  // The instruction is the dialog's title; the dialog has no line of its own for it.
  const std::wstring title = common::Widen(instruction);
  (void)dialog->SetTitle(title.c_str());  // else the system's title
  const std::optional<std::wstring> chosen = ShowAndTakePath(*dialog.Get());
  if (!chosen) return {};
  const DWORD attributes = ::GetFileAttributesW(chosen->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return {};
  }
  // The system spells a folder without a trailing separator, a drive's root with one ("D:\").
  return common::Narrow(*chosen);
}

bool OpenDialog(ControlName dialog) {
  // Copied, since the window and with it this state may go while the dialog is open.
  const CommonDlgState state = StateOf(dialog);
  std::optional<std::string> chosen;
  if (const DialogAnswers* answers = InstalledAnswers(); answers != nullptr && answers->openFile) {
    chosen = answers->openFile(FileOpenRequest{SeamNameFilter(state.filter), state.fileName});
  } else {
    chosen = ShowOpenDialog(state.filter, state.fileName);
  }
  if (!chosen || chosen->empty()) return false;
  StateOf(dialog).fileName = std::move(*chosen);
  return true;
}

}  // namespace platform
