#pragma once

#include "imaging/raster.h"
#include "platform/controls.h"

// Private to the platform, and for tests that look at a panel: between the controls and the
// pictures drawn on them.
namespace platform {

// The raster of a DrawPanel of the loaded window; nullptr when there is no such panel. Its sides
// are clamped to imaging::kRasterSideLimit each (32627, not 32767).
imaging::Raster* PanelRaster(ControlName panel);

}  // namespace platform
