#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imaging/bitmap.h"

// The platform's interface: the controls of a window, described as data, and their operations.
namespace platform {

// A colour of the window's description: the pixels' own type.
using Rgb = imaging::Rgb;

// Controls are named by the names of the window's description.
using ControlName = std::string_view;

// Event handlers take nothing and return nothing.
using Handler = void (*)();

enum class ControlKind {
  EditBox,
  DrawPanel,
  GroupBox,
  Button,
  RadioBox,
  ProcessBar,
  CommonDlg,
  TransLabel,
};

enum class Alignment { Left, Centre };
enum class TypedInput { Any, DigitsAndMinus };
enum class Visibility { Hidden, Visible };
enum class Enabling { Disabled, Enabled };
enum class Selection { Cleared, Selected };
enum class Focus { Never, Takes };

// One row of a window's description: a control and every property it starts with.
struct ControlRow {
  std::string_view name;
  ControlKind kind;
  std::string_view parent;  // empty: the window itself
  int stacking;             // among controls of one parent, a lower number lies above
  int left, top, width, height;
  std::string_view text;
  Visibility visibility;
  Enabling enabling;
  Selection selection;
  Focus focus;
  Rgb textColour;
  Alignment alignment;
  TypedInput typedInput;
  Handler click;  // nullptr: the control raises no event the program handles
};

// What a screen reader announces for a control whose own text does not tell what it is for.
struct SpokenName {
  std::string_view control;
  std::string_view name;
};

struct WindowDescription {
  std::string_view caption;
  int outerWidth, outerHeight;
  Rgb background;
  Handler created;  // runs once every control exists, before the first show
  std::span<const ControlRow> controls;
  // The order in which Tab visits the controls, Shift+Tab the other way; hidden and disabled
  // ones are passed over. The radio boxes of one parent are a single stop, at the selected one,
  // where the arrow keys move the selection. The first control that can take the focus has it
  // when the window opens.
  std::span<const std::string_view> tabOrder = {};
  std::span<const SpokenName> spokenNames = {};
  // Edit boxes that take a local file or folder dropped on them as its path, replacing their
  // text, and refuse every other drop.
  std::span<const std::string_view> pathDropTargets = {};
};

// Control operations. A name that the window does not hold, or a control of another kind, is a
// programming error and does nothing.

// EditBox, TransLabel (and, for reading, every control with a caption). A text written by the
// program counts as finished.
std::string ReadText(ControlName control);
void WriteText(ControlName control, std::string_view text);
// Whether `text` is wholly UTF-8, and so comes back from ReadText as written. A file name may be
// any bytes: one that is not UTF-8 would come back as another name.
bool IsUtf8Text(std::string_view text);

// EditBox: the text as the user last finished it, with Enter, by leaving the box, or by dropping
// a path on it; what is typed meanwhile is not yet part of it. Other controls: their text.
std::string ReadFinishedText(ControlName control);
// Takes the EditBox's text as it stands as finished, as Enter does.
void FinishEditing(ControlName control);

// RadioBox: 1 when selected.
int ReadSelected(ControlName control);

// Button, RadioBox: what a click of the mouse does on the control, its Click handler included
// (a radio box is selected first). A disabled or hidden control takes no click.
void Click(ControlName control);

// 1 shows, 0 hides; a GroupBox shows and hides its children with itself.
void WriteVisible(ControlName control, int visible);
// Hidden when the control itself is hidden, whatever its parent shows.
Visibility ReadVisibility(ControlName control);

// A disabled control raises no event.
void WriteEnabling(ControlName control, Enabling enabling);
Enabling ReadEnabling(ControlName control);

// ProcessBar: the maximum clamps to 0..32767; the position to 0..32767, then into 0..maximum.
void WriteMaximum(ControlName control, int maximum);
int ReadMaximum(ControlName control);
void WritePosition(ControlName control, int position);
int ReadPosition(ControlName control);

// Outer width and height; a DrawPanel clamps them to 0..32627 and resizes its raster.
void WriteWidth(ControlName control, int width);
void WriteHeight(ControlName control, int height);
int ReadWidth(ControlName control);
int ReadHeight(ControlName control);

}  // namespace platform
