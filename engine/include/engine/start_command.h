#pragma once

namespace engine {

// The Click handler of 按钮_开始: validates the window's texts, then converts one picture or every
// picture of the source folder, with progress, status line and a final message.
void StartCommand();

}  // namespace engine
