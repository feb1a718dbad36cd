#include "engine/start_command.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/convert_image.h"
#include "engine/scan_source_folder.h"
#include "files/path.h"
#include "files/replace.h"
#include "files/run_files.h"
#include "frame/program.h"
#include "imaging/run_scope.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "window/names.h"

namespace engine {

namespace {

using namespace window;  // the control names
using platform::ControlName;
using platform::ReadText;
using platform::TextToInteger;

constexpr std::string_view kBadInput = "宽度或高度像素不能为 0 ，路径不能为空！";
constexpr std::string_view kSameFolders = "请选择不同目录！";
constexpr std::string_view kSingleDone = "图片转换成功！";
constexpr std::string_view kSingleFailed = "图片转换失败！";
constexpr std::string_view kBatchDone = "图片处理完毕!";
constexpr std::string_view kSingleDoneStatus =
    "【正在处理第1个图片】【成功1个】【失败0个】【共有1个图片】";
constexpr std::string_view kSingleFailedStatus =
    "【正在处理第1个图片】【成功0个】【失败1个】【共有1个图片】";

// The checks run in this order, each reading its own text; the first bad one decides. A size of
// exactly "0" is refused first; then any size that does not read as a positive number, since it
// could only give a picture of no pixels.
bool InputIsUsable(ControlName targetBox, ControlName sourceBox) {
  if (ReadText(编辑框_高度) == "0") return false;
  if (ReadText(编辑框_宽度) == "0") return false;
  if (ReadText(targetBox).empty()) return false;
  if (ReadText(sourceBox).empty()) return false;
  if (TextToInteger(ReadText(编辑框_宽度)) <= 0) return false;
  if (TextToInteger(ReadText(编辑框_高度)) <= 0) return false;
  return true;
}

std::string StatusLine(std::int32_t current, std::int32_t succeeded, std::int32_t failed,
                       std::int32_t total) {
  using platform::IntegerToText;
  return "【正在处理第" + IntegerToText(current) + "个图片】【成功" + IntegerToText(succeeded) +
         "个】【失败" + IntegerToText(failed) + "个】【共有" + IntegerToText(total) + "个图片】";
}

void SingleRun() {
  if (!InputIsUsable(编辑框_单_后, 编辑框_单_源)) {
    platform::ShowMessageBox(kBadInput);
    return;
  }
  platform::WriteEnabling(按钮_开始, platform::Enabling::Disabled);
  const std::int32_t width = TextToInteger(ReadText(编辑框_宽度));
  const std::int32_t height = TextToInteger(ReadText(编辑框_高度));
  const std::string source = ReadText(编辑框_单_源);
  const std::string target = ReadText(编辑框_单_后);
  bool converted = false;
  {
    // The target's folder is opened once for the picture, and rid of what killed runs left
    // there when the run ends, though never of the picture read or written, whatever its name.
    imaging::RunScope run;
    converted = ConvertImage(source, width, height, target);
  }
  platform::WriteMaximum(进度条1, 1);
  platform::WritePosition(进度条1, 1);
  platform::WriteText(透明标签7, converted ? kSingleDoneStatus : kSingleFailedStatus);
  platform::ShowMessageBox(converted ? kSingleDone : kSingleFailed);
  platform::WriteEnabling(按钮_开始, platform::Enabling::Enabled);
}

// Entry i of a list of the program state, counting from 1 as the run counts its pictures.
const std::string& Entry(const platform::TextList& list, std::int32_t i) {
  return list[static_cast<std::size_t>(i - 1)];
}

// Entry i of a list and every one after it: the picture at hand and those still to come.
std::span<const std::string> From(const platform::TextList& list, std::int32_t i) {
  return std::span<const std::string>(list).subspan(static_cast<std::size_t>(i - 1));
}

void BatchRun() {
  // Start takes the target folder as it stands, though it was never finished with Enter.
  platform::FinishEditing(编辑框_多_后);
  if (!InputIsUsable(编辑框_多_后, 编辑框_多_源)) {
    platform::ShowMessageBox(kBadInput);
    return;
  }
  // Two spellings of one folder would write the resized copies over the sources.
  const std::string sourceText = ReadText(编辑框_多_源);
  const std::string targetText = ReadText(编辑框_多_后);
  if (sourceText == targetText || files::SameExistingFolder(sourceText, targetText)) {
    platform::ShowMessageBox(kSameFolders);
    return;
  }
  platform::WriteEnabling(按钮_开始, platform::Enabling::Disabled);

  // The run holds the source folder from here to its end: the scan lists the folder held and the
  // pictures are read from it, whatever is renamed or moved meanwhile, and none of them, nor the
  // folder, is written. A folder that cannot be opened lists no pictures.
  imaging::RunScope run;
  const std::string sourceFolder = ReadText(编辑框_多_源);
  (void)run.Files().HoldSourceFolder(sourceFolder);
  ScanSourceFolder(sourceFolder);
  const frame::ProgramState& state = frame::State();
  run.Files().ProtectSources(state.sourcePaths);

  platform::WriteMaximum(进度条1, static_cast<std::int32_t>(state.sourcePaths.size()));
  const auto total = static_cast<std::int32_t>(state.sourcePaths.size());
  std::int32_t succeeded = 0;
  std::int32_t failed = 0;
  for (std::int32_t current = 1; current <= total; ++current) {
    const std::string& source = Entry(state.sourcePaths, current);
    // The sizes and the target folder are read again for every picture: edits made while the
    // run lets events through apply from the next picture on. The folder only once finished:
    // a text half typed names no folder to write into.
    const std::int32_t width = TextToInteger(ReadText(编辑框_宽度));
    const std::int32_t height = TextToInteger(ReadText(编辑框_高度));
    const std::string& name = Entry(state.sourceNames, current);
    const std::string folder = platform::ReadFinishedText(编辑框_多_后);
    const std::string target = folder + std::string(files::kPathSeparator) + name;
    // The next pictures are read and decoded on the other cores while this one is converted; one
    // whose size or file has changed by its turn is read again then.
    run.ReadAheadFrom(From(state.sourcePaths, current), {width, height}, kOutputJpeg);
    // The target folder is opened for this picture and checked once more: emptied, turned to
    // the source folder, or missing, it fails the picture.
    const bool converted =
        run.Files().HoldTargetFolder(folder) && ConvertImage(source, width, height, target);
    ++(converted ? succeeded : failed);
    platform::WritePosition(进度条1, current);
    platform::WriteText(透明标签7, StatusLine(current, succeeded, failed, total));
    // Once the window is closed the run ends here, with the picture in progress complete.
    if (platform::ProcessPendingEvents()) return;
  }
  platform::ShowMessageBox(kBatchDone);
  platform::WriteEnabling(按钮_开始, platform::Enabling::Enabled);
}

}  // namespace

void StartCommand() {
  if (platform::ReadSelected(单选框1) == 1) {
    SingleRun();
  } else {
    BatchRun();
  }
}

}  // namespace engine
