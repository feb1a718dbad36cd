#include "platform/picture.h"

#include <map>

#include "held_pictures.h"
#include "imaging/conversion.h"
#include "imaging/run_scope.h"

namespace platform {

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

}  // namespace

const HeldPicture* HeldPictureOf(PictureHandle handle) {
  const auto& pictures = Registry().pictures;
  const auto found = pictures.find(handle);
  return found == pictures.end() ? nullptr : &found->second;
}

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

}  // namespace platform
