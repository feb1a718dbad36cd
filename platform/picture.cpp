#include "platform/picture.h"

#include <map>

#include "imaging/conversion.h"
#include "imaging/decoded_picture.h"
#include "imaging/raster.h"
#include "imaging/run_scope.h"
#include "platform/panel.h"

namespace platform {

using common::ByteBlock;
using imaging::HeldPicture;

namespace {

// Pictures in memory by handle. Handles count up and are never reused, so a released handle
// can never name a later picture.
struct PictureRegistry {
  std::map<PictureHandle, HeldPicture> pictures;
  PictureHandle lastHandle = 0;
};

PictureRegistry& Registry() {
  static PictureRegistry registry;
  return registry;
}

const HeldPicture* FindPicture(PictureHandle handle) {
  const auto& pictures = Registry().pictures;
  const auto found = pictures.find(handle);
  return found == pictures.end() ? nullptr : &found->second;
}

}  // namespace

PictureHandle LoadPicture(const std::string& path, imaging::DrawnSize drawnSize) {
  common::Result<HeldPicture> picture =
      imaging::ReadPictureForDrawing(path, drawnSize, imaging::RunScope::Current());
  if (!picture) return 0;
  PictureRegistry& registry = Registry();
  const PictureHandle handle = ++registry.lastHandle;
  registry.pictures.emplace(handle, std::move(*picture));
  return handle;
}

void ReleasePicture(PictureHandle picture) { Registry().pictures.erase(picture); }

bool DrawPicture(ControlName panel, PictureHandle picture, int left, int top, int width,
                 int height) {
  imaging::Raster* raster = PanelRaster(panel);
  const HeldPicture* source = FindPicture(picture);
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
