#pragma once

#include <span>
#include <string>

namespace window {

// What the program was started with, for its window: one picture or one folder, or nothing.
struct Opening {
  enum class Kind { Nothing, Picture, Folder };
  Kind kind = Kind::Nothing;
  std::string path;     // absolute, as the window's start-up changes the current folder
  std::string refusal;  // why arguments were given but open nothing, in plain words
};

// Tells what the arguments after the program's name open: a single folder, or a single picture
// (recognised by its first bytes, as the conversion recognises it), a relative path taken from
// `currentFolder`. Anything else opens nothing, and says why.
Opening OpeningFrom(std::span<const char* const> arguments, const std::string& currentFolder);

// Puts it into the window as a user would: a picture into 编辑框_单_源 in single mode, a folder
// into 编辑框_多_源 after a click on 单选框2.
void FillWindow(const Opening& opening);

// For the program's start: tells what argv opens, says on standard error why when it opens
// nothing, and has the frame fill the window with it once the window is loaded.
void OpenWith(int argc, char** argv);

}  // namespace window
