#pragma once

#include "platform/controls.h"
#include "platform/imaging/raster.h"

// Between the controls and the pictures drawn on them.
namespace platform {

// The raster of a DrawPanel of the loaded window; nullptr when there is no such panel.
Raster* PanelRaster(ControlName panel);

// A DrawPanel's sides are clamped to this, each (32627, not 32767).
inline constexpr int kPanelSideLimit = kRasterSideLimit;

}  // namespace platform
