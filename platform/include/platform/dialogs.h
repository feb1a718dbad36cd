#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/controls.h"

// The platform's interface: the file-open dialog and the folder browser.
namespace platform {

// A modal folder browser showing `instruction`, listing folders only. The chosen folder's path,
// spelled without a trailing separator except for the root "/"; the empty text on cancel.
std::string BrowseForFolder(std::string_view instruction);

// CommonDlg: a file-open dialog. The filter has the form "name|patterns|name|patterns||".
void WriteFilter(ControlName dialog, std::string_view filter);
// True when the user confirmed an existing file; the file name is then its full path. False on
// cancel, with the file name unchanged.
bool OpenDialog(ControlName dialog);
std::string ReadFileName(ControlName dialog);

// What a file-open dialog is opened with.
struct FileOpenRequest {
  std::string nameFilter;   // in Qt's form: "name (pattern pattern)"
  std::string initialPath;  // the file confirmed last, or empty
};

// The narrow seam through which every message box and dialog passes. Tests install answers;
// with none installed (the product), the real Qt dialogs are shown.
struct DialogAnswers {
  std::function<void(std::string_view text)> messageBox;
  std::function<std::string(std::string_view instruction)> browseForFolder;  // "" = cancel
  std::function<std::optional<std::string>(const FileOpenRequest&)> openFile;
};
// Installs answers for the dialogs (nullptr restores the real ones). Any member left empty falls
// back to the real dialog.
void SetDialogAnswers(const DialogAnswers* answers);

}  // namespace platform
