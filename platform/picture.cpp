#include "platform/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>

#include "platform/bmp.h"
#include "platform/jpeg.h"
#include "platform/raster.h"

namespace platform {

namespace {

// No picture file within the pixel bound comes near this: a 32-bit BMP at kMaxPicturePixels
// takes 1 GiB.
constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t{1} << 31;

// Pictures in memory by handle. Handles count up and are never reused, so a released handle
// can never name a later picture.
struct PictureRegistry {
  std::map<PictureHandle, Bitmap> pictures;
  PictureHandle lastHandle = 0;
};

PictureRegistry& Registry() {
  static PictureRegistry registry;
  return registry;
}

const Bitmap* FindPicture(PictureHandle handle) {
  const auto& pictures = Registry().pictures;
  const auto found = pictures.find(handle);
  return found == pictures.end() ? nullptr : &found->second;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() {
    // Only read from, so closing cannot lose data.
    if (descriptor_ >= 0) (void)::close(descriptor_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return descriptor_; }

 private:
  int descriptor_;
};

// The whole content of a regular file; empty when it cannot be read, is empty or too big.
ByteBlock ReadWholeFile(const std::string& path) {
  if (path.empty()) return {};
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  // Anything but a regular file (a pipe, a device) could block or never end.
  if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size <= 0 || static_cast<std::uint64_t>(status.st_size) > kMaxPictureFileBytes) {
    return {};
  }
  ByteBlock block = ByteBlock::Allocate(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < block.size) {
    const ssize_t got = ::read(file.Get(), block.bytes.get() + done, block.size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};  // an error, or the file shrank while being read
    done += static_cast<std::size_t>(got);
  }
  return block;
}

enum class PictureKind { Unknown, Bmp, Jpeg };

// The kind comes from the first bytes, never from the file's name.
PictureKind KindOf(const ByteBlock& file) {
  if (file.size < 2) return PictureKind::Unknown;
  if (file.bytes[0] == 'B' && file.bytes[1] == 'M') return PictureKind::Bmp;
  if (file.bytes[0] == 0xFF && file.bytes[1] == 0xD8) return PictureKind::Jpeg;
  return PictureKind::Unknown;
}

Bitmap DecodePicture(const ByteBlock& file, BmpKinds bmpKinds, DrawnSize drawnSize) {
  const std::span<const std::uint8_t> bytes(file.bytes.get(), file.size);
  switch (KindOf(file)) {
    case PictureKind::Bmp: return DecodeBmp(bytes, bmpKinds);
    case PictureKind::Jpeg: return DecodeJpeg(bytes, drawnSize);
    case PictureKind::Unknown: break;
  }
  return {};
}

// How the source pixels along one direction fall on one output pixel: `count` neighbours from
// `first`, weighted firstWeight, then middleWeight for each inner one, then lastWeight. The
// weights of every output pixel of one direction add up to the same total.
struct Footprint {
  int first = 0;
  int count = 1;
  std::uint32_t firstWeight = 1;
  std::uint32_t middleWeight = 0;
  std::uint32_t lastWeight = 0;
};

template <typename Value>
std::unique_ptr<Value[]> AllocateArray(std::size_t count) {
  return std::unique_ptr<Value[]>(new (std::nothrow) Value[count]);
}

struct Axis {
  std::unique_ptr<Footprint[]> footprints;  // absent when the memory was not there
  std::size_t size = 0;
  std::uint64_t total = 1;
};

// Footprints of the outputs from..to-1 of `source` pixels stretched to `stretched` pixels.
// A reduction is an exact area average: in units of 1/stretched of a source pixel, output x
// covers [x * source, (x + 1) * source) and each source pixel `stretched` units. An enlargement
// is bilinear between the two source pixels whose centres enclose the output pixel's centre,
// in units of 1/(2 * stretched), held at the edge pixels beyond the outer centres.
Axis MakeAxis(int source, int stretched, int from, int to) {
  Axis axis;
  axis.size = static_cast<std::size_t>(to - from);
  axis.footprints = AllocateArray<Footprint>(axis.size);
  if (!axis.footprints) return axis;
  const std::int64_t s = source;
  const std::int64_t d = stretched;
  if (source == stretched) {
    for (int x = from; x < to; ++x) axis.footprints[static_cast<std::size_t>(x - from)].first = x;
    return axis;
  }
  if (stretched < source) {
    axis.total = static_cast<std::uint64_t>(s);
    for (int x = from; x < to; ++x) {
      const std::int64_t start = x * s;
      const std::int64_t end = start + s;
      Footprint& f = axis.footprints[static_cast<std::size_t>(x - from)];
      const std::int64_t first = start / d;
      const std::int64_t last = (end - 1) / d;
      f.first = static_cast<int>(first);
      f.count = static_cast<int>(last - first + 1);
      f.firstWeight = static_cast<std::uint32_t>(std::min((first + 1) * d, end) - start);
      f.middleWeight = static_cast<std::uint32_t>(d);
      f.lastWeight = static_cast<std::uint32_t>(end - last * d);
    }
    return axis;
  }
  axis.total = static_cast<std::uint64_t>(2 * d);
  for (int x = from; x < to; ++x) {
    Footprint& f = axis.footprints[static_cast<std::size_t>(x - from)];
    f.firstWeight = static_cast<std::uint32_t>(2 * d);
    const std::int64_t centre = (2 * std::int64_t{x} + 1) * s - d;  // centre, less half a pixel
    if (centre <= 0) continue;
    const std::int64_t left = centre / (2 * d);
    const std::int64_t fraction = centre % (2 * d);
    f.first = static_cast<int>(std::min(left, s - 1));
    if (left >= s - 1 || fraction == 0) continue;
    f.count = 2;
    f.firstWeight = static_cast<std::uint32_t>(2 * d - fraction);
    f.lastWeight = static_cast<std::uint32_t>(fraction);
  }
  return axis;
}

// Stretches a picture along two axes and writes the outputs the axes hold into the raster, the
// first of them at (left, top). Rows are first weighted across into integer sums, then those
// sums weighted down; one multiplication by the reciprocal of the total weight rounds each pixel
// at the end. The sums are doubles: they hold integers below 2^53 exactly, which covers every
// picture within the pixel bound stretched to at most 32627 pixels a side (255 x 2^28 x 2 x 32627
// at the most), and their rounding beyond that stays far below one level. Returns false, having
// drawn nothing, when memory runs out.
class Stretcher {
 public:
  Stretcher(const Bitmap& picture, Axis across, Axis down)
      : picture_(picture), across_(std::move(across)), down_(std::move(down)) {}

  bool Run(Raster& raster, int left, int top) {
    if (!across_.footprints || !down_.footprints) return false;
    values_ = 3 * across_.size;
    for (auto& cached : cache_) {
      cached.sums = AllocateArray<double>(values_);
      if (!cached.sums) return false;
    }
    const auto sums = AllocateArray<double>(values_);
    if (!sums) return false;

    const double scale = 1.0 / (static_cast<double>(across_.total) * static_cast<double>(down_.total));
    for (std::size_t row = 0; row < down_.size; ++row) {
      const Footprint& f = down_.footprints[row];
      std::fill_n(sums.get(), values_, 0);
      for (int k = 0; k < f.count; ++k) {
        const auto weight = static_cast<double>(Weight(f, k));
        const double* across = SumsAcross(f.first + k);
        for (std::size_t i = 0; i < values_; ++i) sums[i] += weight * across[i];
      }
      std::uint8_t* out =
          raster.Row(top + static_cast<int>(row)) + 3 * static_cast<std::size_t>(left);
      for (std::size_t i = 0; i < values_; ++i) {
        const double value = sums[i] * scale + 0.5;
        out[i] = static_cast<std::uint8_t>(std::min(value, 255.0));
      }
    }
    return true;
  }

 private:
  struct CachedRow {
    int sourceRow = -1;
    std::unique_ptr<double[]> sums;
  };

  static std::uint32_t Weight(const Footprint& f, int k) {
    if (k == 0) return f.firstWeight;
    return k == f.count - 1 ? f.lastWeight : f.middleWeight;
  }

  // A source row weighted across. Consecutive output rows share at most the two source rows
  // they last used, so two cached rows, the older replaced first, cover every reuse.
  const double* SumsAcross(int sourceRow) {
    for (const auto& cached : cache_) {
      if (cached.sourceRow == sourceRow) return cached.sums.get();
    }
    CachedRow& slot = cache_[nextSlot_];
    nextSlot_ ^= 1;
    slot.sourceRow = sourceRow;
    const std::uint8_t* in = picture_.Row(sourceRow);
    double* out = slot.sums.get();
    for (std::size_t x = 0; x < across_.size; ++x) {
      const Footprint& f = across_.footprints[x];
      const std::uint8_t* pixel = in + 3 * static_cast<std::size_t>(f.first);
      std::uint64_t blue = f.firstWeight * std::uint64_t{pixel[0]};
      std::uint64_t green = f.firstWeight * std::uint64_t{pixel[1]};
      std::uint64_t red = f.firstWeight * std::uint64_t{pixel[2]};
      if (f.count > 1) {
        for (int k = 2; k < f.count; ++k) {
          pixel += 3;
          blue += f.middleWeight * std::uint64_t{pixel[0]};
          green += f.middleWeight * std::uint64_t{pixel[1]};
          red += f.middleWeight * std::uint64_t{pixel[2]};
        }
        pixel += 3;
        blue += f.lastWeight * std::uint64_t{pixel[0]};
        green += f.lastWeight * std::uint64_t{pixel[1]};
        red += f.lastWeight * std::uint64_t{pixel[2]};
      }
      out[0] = static_cast<double>(blue);
      out[1] = static_cast<double>(green);
      out[2] = static_cast<double>(red);
      out += 3;
    }
    return slot.sums.get();
  }

  const Bitmap& picture_;
  Axis across_;
  Axis down_;
  std::size_t values_ = 0;
  CachedRow cache_[2];
  int nextSlot_ = 0;
};

// Whether a file at `target` may be replaced: absent, or a regular file that someone may write.
// The mode bits are checked here because a privileged user could rename over anything.
bool TargetReplaceable(const std::string& target) {
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) return errno == ENOENT;
  return S_ISREG(status.st_mode) && (status.st_mode & 0222) != 0;
}

// The target is written aside and renamed over the old file only once complete, so a failure
// leaves the old file as it was.
bool ReplaceFile(const std::string& target, const ByteBlock& content) {
  QSaveFile file(QFile::decodeName(target.c_str()));
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const auto size = static_cast<qint64>(content.size);
  if (file.write(reinterpret_cast<const char*>(content.bytes.get()), size) != size) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace

PictureHandle LoadPicture(const std::string& path, DrawnSize drawnSize) {
  Bitmap picture;
  {
    const ByteBlock file = ReadWholeFile(path);
    picture = DecodePicture(file, BmpKinds::Any, drawnSize);
  }
  if (!picture.IsPresent()) return 0;
  PictureRegistry& registry = Registry();
  const PictureHandle handle = ++registry.lastHandle;
  registry.pictures.emplace(handle, std::move(picture));
  return handle;
}

void ReleasePicture(PictureHandle picture) { Registry().pictures.erase(picture); }

bool DrawPicture(ControlName panel, PictureHandle picture, int left, int top, int width,
                 int height) {
  Raster* raster = PanelRaster(panel);
  const Bitmap* source = FindPicture(picture);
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
  Stretcher stretcher(*source, MakeAxis(source->Width(), width, fromX, toX),
                      MakeAxis(source->Height(), height, fromY, toY));
  return stretcher.Run(*raster, left + fromX, top + fromY);
}

ByteBlock TakeImage(ControlName panel, int width, int height) {
  const Raster* raster = PanelRaster(panel);
  if (raster == nullptr || !raster->IsPresent() || width < 0 || height < 0) return {};
  if (width == 0) width = raster->Width();
  if (height == 0) height = raster->Height();
  const std::uint64_t stride = Raster::StrideFor(width);
  const std::uint64_t dataSize = stride * static_cast<std::uint64_t>(height);
  if (dataSize > std::numeric_limits<std::uint32_t>::max() - kBmpHeadersSize) return {};
  ByteBlock image = ByteBlock::Allocate(kBmpHeadersSize + dataSize);
  if (image.empty()) return {};
  WriteBmpHeaders(image.bytes.get(), width, height, static_cast<std::uint32_t>(dataSize));
  std::uint8_t* data = image.bytes.get() + kBmpHeadersSize;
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

int ConvertFileToJpeg(const std::string& source, const std::string& target, bool greyscale,
                      int quality, bool optimiseHuffman, int smoothing) {
  if (source.empty() || target.empty() || quality < 1 || quality > 100 || smoothing < 0 ||
      smoothing > 100) {
    return kJpegBadArguments;
  }
  struct stat status {};
  if (::lstat(source.c_str(), &status) != 0) return kJpegNoSource;

  // A BMP file is encoded straight from its rows where they lie in the file's block; a JPEG
  // file is decoded first.
  ByteBlock file = ReadWholeFile(source);
  Bitmap decoded;
  std::optional<PixelRows> rows;
  if (KindOf(file) == PictureKind::Bmp) {
    rows = Bmp24BitRows({file.bytes.get(), file.size});
  } else {
    decoded = DecodePicture(file, BmpKinds::Uncompressed24BitOnly, {});
    ReleaseByteBlock(file);
    if (decoded.IsPresent()) rows = RowsOf(decoded);
  }
  if (!rows) return kJpegUnreadableSource;
  if (!TargetReplaceable(target)) return kJpegCannotWrite;

  ByteBlock jpeg = EncodeJpeg(*rows, {greyscale, quality, optimiseHuffman, smoothing});
  rows.reset();
  decoded = {};
  ReleaseByteBlock(file);
  if (jpeg.empty() || !ReplaceFile(target, jpeg)) return kJpegCannotWrite;
  return kJpegWritten;
}

}  // namespace platform
