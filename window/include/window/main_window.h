#pragma once

#include "platform/controls.h"
#include "window/names.h"

namespace window {

inline constexpr char kCaption[] = "Trevanik V1.6(Trevanik Project https://trevanik.example.org)";

// The main window as data, with the Start button's Click bound to `startCommand`; the other
// events are bound to the handlers below and to the frame's "created" handler.
platform::WindowDescription MainWindowDescription(platform::Handler startCommand);

// Mode switch: the Click handlers of the two radio boxes.
void SwitchToSingleMode();  // 单选框1
void SwitchToBatchMode();   // 单选框2

// Path choosers: the Click handlers of the four choose buttons.
void ChooseSingleSource();  // 按钮_单_选择源: file-open dialog into 编辑框_单_源
void ChooseSingleTarget();  // 按钮_单_选择后: folder browser, "temp.jpg" added, into 编辑框_单_后
void ChooseBatchSource();  // 按钮_多_选择源: folder browser into 编辑框_多_源
void ChooseBatchTarget();  // 按钮_多_选择后: folder browser into 编辑框_多_后

}  // namespace window
