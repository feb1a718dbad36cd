// The mode switch and the four path choosers of the main window.

#include <string>
#include <string_view>

#include "files/path.h"
#include "frame/program.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/file_search.h"
#include "window/main_window.h"
#include "window/names.h"

namespace window {

namespace {

constexpr std::string_view kFolderInstruction = "选择目标目录";
constexpr std::string_view kPictureFilter = "*.jpg;*.jpeg;*.bmp|*.jpg;*.jpeg;*.bmp";
constexpr std::string_view kSingleTargetName = "temp.jpg";

enum class Mode { Single, Batch };

// 分组框2 holds the single-picture paths, 分组框3 the folder paths; the one shown goes first.
void ShowGroupOf(Mode mode) {
  if (mode == Mode::Single) {
    platform::WriteVisible(分组框2, 1);
    platform::WriteVisible(分组框3, 0);
  } else {
    platform::WriteVisible(分组框2, 0);
    platform::WriteVisible(分组框3, 1);
  }
}

// Asks for a folder and, unless the user cancelled, puts it with `suffix` into `box`. A cancel
// leaves the box's text as it was and chosenFolder empty.
void ChooseFolderInto(ControlName box, std::string_view suffix) {
  std::string chosen = platform::BrowseForFolder(kFolderInstruction);
  frame::ProgramState& state = frame::State();
  state.chosenFolder = std::move(chosen);
  if (!state.chosenFolder.empty()) {
    std::string text = state.chosenFolder;
    text += suffix;
    platform::WriteText(box, text);
  } else {
    platform::WriteText(box, platform::ReadText(box));
  }
}

}  // namespace

void SwitchToSingleMode() {
  ShowGroupOf(platform::ReadSelected(单选框1) == 1 ? Mode::Single : Mode::Batch);
}

void SwitchToBatchMode() {
  ShowGroupOf(platform::ReadSelected(单选框2) == 0 ? Mode::Single : Mode::Batch);
}

void ChooseSingleSource() {
  platform::WriteFilter(通用对话框1, kPictureFilter);
  if (platform::OpenDialog(通用对话框1)) {
    platform::WriteText(编辑框_单_源, platform::ReadFileName(通用对话框1));
  }
}

void ChooseSingleTarget() {
  // The separator is joined as it is: the root "/" gives "//temp.jpg", which still names
  // /temp.jpg.
  std::string suffix(files::kPathSeparator);
  suffix += kSingleTargetName;
  ChooseFolderInto(编辑框_单_后, suffix);
}

void ChooseBatchSource() { ChooseFolderInto(编辑框_多_源, {}); }

void ChooseBatchTarget() { ChooseFolderInto(编辑框_多_后, {}); }

}  // namespace window
