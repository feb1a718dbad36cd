#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/error.h"

// The imaging library's interface: pixels in memory, and the sizes pictures are drawn at.
namespace imaging {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// The size a picture is about to be drawn at. A loader may decode a JPEG at a reduced scale as
// long as the result stays at least twice this size in each direction; 0 means "unknown", and the
// picture is decoded at full size.
struct DrawnSize {
  int width = 0;
  int height = 0;

  bool operator==(const DrawnSize&) const = default;
};

// No picture may decode to more pixels than this. 2^28 pixels (16384 x 16384, 768 MiB at three
// bytes a pixel) lies far above any camera picture, yet bounds what a lying header can make the
// program allocate; a file claiming more is refused before anything of its size is allocated.
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 28;

// Large pictures are mapped straight from the system, in 2 MiB pages where it has them: a 12 MP
// picture then costs 18 page faults instead of 9000, and goes back whole when released.
//
// Within a run the mappings of released pictures are kept here, up to as many as a run holds
// pictures at once (the one converted and those decoded ahead), and given to the next pictures
// that fit in them, whose pages then need neither clearing nor faulting in. The run owns this
// object (RunScope) and hands it to every decode it makes (DecodeContext); when the run ends,
// every mapping kept goes back to the system, and so does that of a picture released later.
// Shared, so that each picture can find it for as long as it lives; used from any thread.
class KeptMappings {
 public:
  KeptMappings() = default;
  ~KeptMappings();
  KeptMappings(const KeptMappings&) = delete;
  KeptMappings& operator=(const KeptMappings&) = delete;

  struct Mapping {
    void* address = nullptr;
    std::size_t size = 0;
  };
  // A kept mapping of at least `size` bytes and at most twice that, the smallest such; absent
  // when none is kept.
  Mapping Take(std::size_t size);
  // Keeps `mapping`, or gives it or the smallest kept one back to the system.
  void Give(Mapping mapping);

 private:
  static constexpr std::size_t kKept = 3;
  std::mutex mutex_;
  std::array<Mapping, kKept> kept_{};
};

// Gives a picture's memory back: to the system, or to the run's kept mappings while they last.
struct PixelsRelease {
  std::size_t mappedSize = 0;  // 0 for memory from new[]
  std::weak_ptr<KeptMappings> keptIn;
  void operator()(std::uint8_t* pixels) const;
};

// A decoded picture: rows from the top down, three bytes a pixel in the order blue, green, red
// (the order of a 24-bit BMP file and of the DrawPanel's raster), rows tightly packed.
class Bitmap {
 public:
  Bitmap() = default;

  // Fails when a side is not positive or the pixel count passes kMaxPicturePixels
  // (TooManyPixels), or when the memory is not there. A large picture takes its memory from
  // `kept` when it has a mapping that fits, and gives it back there; `kept` may be null.
  static common::Result<Bitmap> Allocate(int width, int height,
                                         const std::shared_ptr<KeptMappings>& kept);

  bool IsPresent() const { return pixels_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::size_t Stride() const { return 3 * static_cast<std::size_t>(width_); }
  std::uint8_t* Row(int y) { return pixels_.get() + Stride() * static_cast<std::size_t>(y); }
  const std::uint8_t* Row(int y) const {
    return pixels_.get() + Stride() * static_cast<std::size_t>(y);
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<std::uint8_t[], PixelsRelease> pixels_;
};

// Rows of three-byte pixels (blue, green, red) wherever they lie: row y, counted from the top,
// starts at top + y * step, so a negative step walks a block stored bottom-up.
struct PixelRows {
  int width = 0;
  int height = 0;
  const std::uint8_t* top = nullptr;
  std::ptrdiff_t step = 0;

  const std::uint8_t* Row(int y) const { return top + step * static_cast<std::ptrdiff_t>(y); }
};

inline PixelRows RowsOf(const Bitmap& picture) {
  return {picture.Width(), picture.Height(), picture.Row(0),
          static_cast<std::ptrdiff_t>(picture.Stride())};
}

class ProfileCache;

// What a decode works with besides its file: where a large picture's memory comes from, where
// the colour profiles it meets are looked up, and when the decode is no longer wanted.
struct DecodeContext {
  std::shared_ptr<KeptMappings> kept;            // null: straight from the system
  std::shared_ptr<ProfileCache> profiles;        // null: the process's (ProfileCacheOfThisProcess)
  const std::atomic<bool>* cancelled = nullptr;  // the decode ends soon after it turns true
};

// Where a stretch writes its pixels: output row y starts at first + y * step, so a negative
// step fills a raster stored bottom-up.
struct OutputRows {
  std::uint8_t* first = nullptr;
  std::ptrdiff_t step = 0;

  std::uint8_t* Row(std::size_t y) const { return first + step * static_cast<std::ptrdiff_t>(y); }
};

}  // namespace imaging
