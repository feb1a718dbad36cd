// The picture operations that need a panel of the window: drawing a loaded picture on a
// DrawPanel's raster, and taking the raster's image.
#include "held_pictures.h"
#include "imaging/conversion.h"
#include "imaging/raster.h"
#include "panel.h"
#include "platform/picture.h"

namespace platform {

using common::ByteBlock;

bool DrawPicture(ControlName panel, PictureHandle picture, int left, int top, int width,
                 int height) {
  imaging::Raster* raster = PanelRaster(panel);
  const imaging::HeldPicture* source = HeldPictureOf(picture);
  if (raster == nullptr || source == nullptr) return false;
  const common::Result<bool> drawn =
      imaging::DrawOnRaster(*source, *raster, left, top, width, height);
  return drawn && *drawn;
}

ByteBlock TakeImage(ControlName panel, int width, int height) {
  const imaging::Raster* raster = PanelRaster(panel);
  if (raster == nullptr || width < 0 || height < 0) return {};
  // A raster's image that cannot be had is an empty block, which no reader takes.
  return imaging::BmpOfRaster(*raster, width, height).value_or(ByteBlock{});
}

}  // namespace platform
