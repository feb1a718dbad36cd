/*
 * Gives each control of the main window a name whose text equals its identifier. The window's
 * table in main_window.cpp, the choosers and the opening code all use these constants to address
 * controls in platform calls. The 28 names follow the same order as the rows of kControls.
 */
#pragma once

#include "platform/controls.h"

// The names of the main window's controls.
namespace window {

using platform::ControlName;

// The list starts with the labels, bar and dialog that sit directly on the window, then the three
// groups, then the groups' children, so parents come before children as kControls requires.
inline constexpr ControlName 透明标签9 = "透明标签9";
inline constexpr ControlName 透明标签8 = "透明标签8";
inline constexpr ControlName 透明标签7 = "透明标签7";
inline constexpr ControlName 进度条1 = "进度条1";
inline constexpr ControlName 通用对话框1 = "通用对话框1";
inline constexpr ControlName 分组框3 = "分组框3";
inline constexpr ControlName 分组框1 = "分组框1";
inline constexpr ControlName 分组框2 = "分组框2";
inline constexpr ControlName 画板1 = "画板1";
inline constexpr ControlName 单选框2 = "单选框2";
inline constexpr ControlName 单选框1 = "单选框1";
inline constexpr ControlName 透明标签2 = "透明标签2";
inline constexpr ControlName 透明标签1 = "透明标签1";
inline constexpr ControlName 编辑框_高度 = "编辑框_高度";
inline constexpr ControlName 编辑框_宽度 = "编辑框_宽度";
inline constexpr ControlName 按钮_开始 = "按钮_开始";
inline constexpr ControlName 按钮_单_选择后 = "按钮_单_选择后";
inline constexpr ControlName 按钮_单_选择源 = "按钮_单_选择源";
inline constexpr ControlName 透明标签4 = "透明标签4";
inline constexpr ControlName 透明标签3 = "透明标签3";
inline constexpr ControlName 编辑框_单_后 = "编辑框_单_后";
inline constexpr ControlName 编辑框_单_源 = "编辑框_单_源";
inline constexpr ControlName 按钮_多_选择源 = "按钮_多_选择源";
inline constexpr ControlName 按钮_多_选择后 = "按钮_多_选择后";
inline constexpr ControlName 透明标签5 = "透明标签5";
inline constexpr ControlName 透明标签6 = "透明标签6";
inline constexpr ControlName 编辑框_多_后 = "编辑框_多_后";
inline constexpr ControlName 编辑框_多_源 = "编辑框_多_源";

}  // namespace window
