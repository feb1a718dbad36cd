#include "platform/picture.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "imaging/bmp.h"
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
  if (raster == nullptr || !raster->IsPresent() || source == nullptr || width <= 0 || height <= 0) {
    return false;
  }
  // Only the part of the stretched picture that lies on the raster is computed.
  const auto clip = [](int start, int size, int limit, int& from, int& to) {
    from = static_cast<int>(std::max<std::int64_t>(0, -std::int64_t{start}));
    to = static_cast<int>(std::min<std::int64_t>(size, std::int64_t{limit} - start));
    return from < to;
  };
  int fromX = 0, toX = 0, fromY = 0, toY = 0;
  if (!clip(left, width, raster->Width(), fromX, toX) ||
      !clip(top, height, raster->Height(), fromY, toY)) {
    return false;
  }
  const imaging::OutputRows out{
      raster->Row(top + fromY) + 3 * static_cast<std::size_t>(left + fromX),
      -static_cast<std::ptrdiff_t>(raster->Stride())};
  const imaging::StretchedAhead& ahead = source->stretched;
  if (ahead.width == width && ahead.height == height && fromX == 0 && toX == width && fromY == 0 &&
      toY == height) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
      std::memcpy(out.Row(static_cast<std::size_t>(y)),
                  ahead.pixels.get() + rowBytes * static_cast<std::size_t>(y), rowBytes);
    }
    return true;
  }
  return imaging::StretchDecoded(source->decoded, {width, height}, fromX, toX, fromY, toY, out)
      .has_value();
}

ByteBlock TakeImage(ControlName panel, int width, int height) {
  const imaging::Raster* raster = PanelRaster(panel);
  if (raster == nullptr || !raster->IsPresent() || width < 0 || height < 0) return {};
  if (width == 0) width = raster->Width();
  if (height == 0) height = raster->Height();
  const std::uint64_t stride = imaging::Raster::StrideFor(width);
  const std::uint64_t dataSize = stride * static_cast<std::uint64_t>(height);
  if (dataSize > std::numeric_limits<std::uint32_t>::max() - imaging::kBmpHeadersSize) return {};
  // A raster's image that cannot be had is an empty block, which no reader takes.
  common::Result<ByteBlock> allocated = ByteBlock::Allocate(imaging::kBmpHeadersSize + dataSize);
  if (!allocated) return {};
  ByteBlock image = std::move(*allocated);
  imaging::WriteBmpHeaders(image.bytes.get(), width, height, static_cast<std::uint32_t>(dataSize));
  std::uint8_t* data = image.bytes.get() + imaging::kBmpHeadersSize;
  if (width == raster->Width() && height == raster->Height()) {
    std::memcpy(data, raster->PixelData(), dataSize);
    return image;
  }
  // Another size gets the raster's top-left corner, black where the raster ends.
  std::memset(data, 0, dataSize);
  const int keepWidth = std::min(width, raster->Width());
  for (int y = 0; y < std::min(height, raster->Height()); ++y) {
    std::memcpy(data + stride * static_cast<std::uint64_t>(height - 1 - y), raster->Row(y),
                3 * static_cast<std::size_t>(keepWidth));
  }
  return image;
}

}  // namespace platform
