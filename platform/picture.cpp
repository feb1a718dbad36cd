#include "platform/picture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <numeric>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

#include "platform/bmp.h"
#include "platform/jpeg.h"
#include "platform/raster.h"
#include "platform/vector_clones.h"

namespace platform {

namespace {

// No picture file within the pixel bound comes near this: a 32-bit BMP at kMaxPicturePixels
// takes 1 GiB.
constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t{1} << 31;

// A decoded picture: its rows, and what holds them. The rows of an uncompressed 24-bit BMP are
// used where they lie in the file's block; every other picture is decoded into pixels of its
// own.
struct Decoded {
  Bitmap pixels;
  ByteBlock file;
  PixelRows rows;
  int cell = 1;  // how many pixels of the full picture each pixel stands for, in each direction

  bool IsPresent() const { return rows.top != nullptr; }
};

// The whole picture stretched, ahead of its drawing, to the size it was loaded for: rows from
// the top down, tightly packed. Width 0 when none was made.
struct StretchedAhead {
  int width = 0;
  int height = 0;
  std::unique_ptr<std::uint8_t[]> pixels;
};

struct HeldPicture {
  Decoded decoded;
  StretchedAhead stretched;
};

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

// What tells one version of a file from another: a file written over in place gets new times,
// one replaced by a rename a new inode.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  timespec changed;

  explicit FileIdentity(const struct stat& status)
      : device(status.st_dev),
        inode(status.st_ino),
        size(status.st_size),
        modified(status.st_mtim),
        changed(status.st_ctim) {}

  bool operator==(const FileIdentity& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
  }
};

// Memory new to the process comes page by page, at the first write to each: reading an 8 MB
// file into fresh memory took 7.3 ms that way on the team's machine, and 3.7 ms with the pages
// asked for in one call first. On memory already in use the call only walks the pages (about
// 0.15 ms for 8 MB). Only a hint: kernels before Linux 5.14 refuse it, and the pages then come
// as before.
void TakePagesAtOnce(const ByteBlock& block) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kWorthACall = std::size_t{1} << 20;
  if (block.size < kWorthACall) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(block.bytes.get());
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + block.size) / page * page;
  if (first < end) {
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  }
#else
  (void)block;
#endif
}

// The whole content of a regular file; empty when it cannot be read, is empty or too big. When
// the whole file was read and `identity` is given, it receives the file's identity as it was
// opened.
ByteBlock ReadWholeFile(const std::string& path, std::optional<FileIdentity>* identity = nullptr) {
  if (path.empty()) return {};
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  // Anything but a regular file (a pipe, a device) could block or never end.
  if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size <= 0 || static_cast<std::uint64_t>(status.st_size) > kMaxPictureFileBytes) {
    return {};
  }
  ByteBlock block = ByteBlock::Allocate(static_cast<std::size_t>(status.st_size));
  TakePagesAtOnce(block);
  std::size_t done = 0;
  while (done < block.size) {
    const ssize_t got = ::read(file.Get(), block.bytes.get() + done, block.size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};  // an error, or the file shrank while being read
    done += static_cast<std::size_t>(got);
  }
  if (identity != nullptr) *identity = FileIdentity(status);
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

Bitmap DecodePicture(const ByteBlock& file, BmpKinds bmpKinds, DrawnSize drawnSize,
                    int* reducedBy = nullptr) {
  const std::span<const std::uint8_t> bytes(file.bytes.get(), file.size);
  switch (KindOf(file)) {
    case PictureKind::Bmp: return DecodeBmp(bytes, bmpKinds);
    case PictureKind::Jpeg: return DecodeJpeg(bytes, drawnSize, reducedBy);
    case PictureKind::Unknown: break;
  }
  return {};
}

// Decodes a picture for drawing; it takes over the file's block when its rows can be used where
// they lie.
Decoded DecodeForDrawing(ByteBlock file, DrawnSize drawnSize) {
  Decoded decoded;
  if (KindOf(file) == PictureKind::Bmp) {
    if (const std::optional<PixelRows> rows = Bmp24BitRows({file.bytes.get(), file.size})) {
      decoded.rows = *rows;
      decoded.file = std::move(file);
      return decoded;
    }
  }
  decoded.pixels = DecodePicture(file, BmpKinds::Any, drawnSize, &decoded.cell);
  if (decoded.pixels.IsPresent()) decoded.rows = RowsOf(decoded.pixels);
  return decoded;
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

std::uint32_t Weight(const Footprint& f, int k) {
  if (k == 0) return f.firstWeight;
  return k == f.count - 1 ? f.lastWeight : f.middleWeight;
}

template <typename Value>
std::unique_ptr<Value[]> AllocateArray(std::size_t count) {
  return std::unique_ptr<Value[]>(new (std::nothrow) Value[count]);
}

// The footprints of one direction laid out for the stretch: output i takes the `taps` source
// pixels from first[i], weighted weights[i * taps + k], the weights a footprint does not need
// being 0. Every output always reads the same number of neighbours, so the loops over them run
// without a branch on the count; first[i] is moved back where needed so that they all exist.
// The weights and their total are divided by their greatest common divisor, which keeps the sums
// small: 4000 pixels averaged to 1920 need a total of 50, not 4000. Weights over a picture decoded
// reduced may be negative (MakeSlopedAxis); `magnitude`, the largest sum of one output's weights
// taken without their signs, is then above the total.
struct Axis {
  std::unique_ptr<int[]> first;
  std::unique_ptr<std::int64_t[]> weights;
  std::size_t size = 0;
  int taps = 1;
  std::uint64_t total = 1;
  std::uint64_t magnitude = 1;

  bool IsPresent() const { return first && weights; }
};

// Footprints of the outputs from..to-1 of `source` pixels stretched to `stretched` pixels.
// A reduction is an exact area average: in units of 1/stretched of a source pixel, output x
// covers [x * source, (x + 1) * source) and each source pixel `stretched` units. An enlargement
// is bilinear between the two source pixels whose centres enclose the output pixel's centre,
// in units of 1/(2 * stretched), held at the edge pixels beyond the outer centres.
Footprint FootprintOf(std::int64_t s, std::int64_t d, std::int64_t x) {
  Footprint f;
  if (s == d) {
    f.first = static_cast<int>(x);
    return f;
  }
  if (d < s) {
    const std::int64_t start = x * s;
    const std::int64_t end = start + s;
    const std::int64_t first = start / d;
    const std::int64_t last = (end - 1) / d;
    f.first = static_cast<int>(first);
    f.count = static_cast<int>(last - first + 1);
    f.firstWeight = static_cast<std::uint32_t>(std::min((first + 1) * d, end) - start);
    f.middleWeight = static_cast<std::uint32_t>(d);
    f.lastWeight = static_cast<std::uint32_t>(end - last * d);
    return f;
  }
  f.firstWeight = static_cast<std::uint32_t>(2 * d);
  const std::int64_t centre = (2 * x + 1) * s - d;  // centre, less half a pixel
  if (centre <= 0) return f;
  const std::int64_t left = centre / (2 * d);
  const std::int64_t fraction = centre % (2 * d);
  f.first = static_cast<int>(std::min(left, s - 1));
  if (left >= s - 1 || fraction == 0) return f;
  f.count = 2;
  f.firstWeight = static_cast<std::uint32_t>(2 * d - fraction);
  f.lastWeight = static_cast<std::uint32_t>(fraction);
  return f;
}

Axis MakeAxis(int source, int stretched, int from, int to) {
  Axis axis;
  axis.size = static_cast<std::size_t>(to - from);
  const auto footprints = AllocateArray<Footprint>(axis.size);
  if (!footprints) return axis;
  const std::int64_t s = source;
  const std::int64_t d = stretched;
  axis.total = s == d ? 1 : static_cast<std::uint64_t>(d < s ? s : 2 * d);
  std::uint64_t divisor = axis.total;
  for (std::size_t i = 0; i < axis.size; ++i) {
    const Footprint f = FootprintOf(s, d, from + static_cast<std::int64_t>(i));
    footprints[i] = f;
    axis.taps = std::max(axis.taps, f.count);
    for (int k = 0; k < f.count && divisor > 1; ++k) divisor = std::gcd(divisor, std::uint64_t{Weight(f, k)});
  }
  // A footprint covers at most every source pixel, so `taps` of them always exist.
  const auto taps = static_cast<std::size_t>(axis.taps);
  axis.first = AllocateArray<int>(axis.size);
  axis.weights = AllocateArray<std::int64_t>(axis.size * taps);
  if (!axis.IsPresent()) return axis;
  std::fill_n(axis.weights.get(), axis.size * taps, 0);
  axis.total /= divisor;
  axis.magnitude = axis.total;
  for (std::size_t i = 0; i < axis.size; ++i) {
    const Footprint& f = footprints[i];
    const int first = std::min(f.first, source - axis.taps);
    axis.first[i] = first;
    std::int64_t* weights = axis.weights.get() + i * taps + (f.first - first);
    for (int k = 0; k < f.count; ++k) weights[k] = static_cast<std::int64_t>(Weight(f, k) / divisor);
  }
  return axis;
}

// The footprints of outputs from..to-1 over a picture decoded reduced by `cell`, each of whose
// `source` pixels stands for `cell` pixels of the full picture, stretched to fewer pixels. Taking
// each such pixel as flat would show wherever a footprint's edge cuts through one: the part
// inside may hold more or less than the average. So the full picture is taken to vary linearly
// across each pixel, with the slope between its two neighbours, which keeps its average: part k
// of pixel j holds h[j] + (2k + 1 - cell) / (4 cell) * (h[j + 1] - h[j - 1]), the edge pixels
// standing in for their missing neighbours. An exact area average over those parts reaches one
// pixel further on either side, with weights that may be negative; a footprint covering whole
// pixels keeps the plain weights. In units of 1/stretched of a full pixel, output x covers
// [x * full, (x + 1) * full) of the full = cell * source pixels, each full pixel `stretched`
// units, and every weight is 4 * cell times its share.
Axis MakeSlopedAxis(int source, int stretched, int from, int to, int cell) {
  Axis axis;
  axis.size = static_cast<std::size_t>(to - from);
  const std::int64_t n = cell;
  const std::int64_t d = stretched;
  const std::int64_t full = n * source;
  const auto cellsOf = [&](std::int64_t x, std::int64_t& firstCell, std::int64_t& lastCell) {
    firstCell = std::max<std::int64_t>(x * full / d / n - 1, 0);
    lastCell = std::min<std::int64_t>(((x + 1) * full - 1) / d / n + 1, source - 1);
  };
  for (int x = from; x < to; ++x) {
    std::int64_t firstCell = 0, lastCell = 0;
    cellsOf(x, firstCell, lastCell);
    axis.taps = std::max(axis.taps, static_cast<int>(lastCell - firstCell + 1));
  }
  const auto taps = static_cast<std::size_t>(axis.taps);
  axis.first = AllocateArray<int>(axis.size);
  axis.weights = AllocateArray<std::int64_t>(axis.size * taps);
  if (!axis.IsPresent()) return axis;
  std::fill_n(axis.weights.get(), axis.size * taps, 0);

  std::uint64_t divisor = static_cast<std::uint64_t>(4 * n * full);
  for (std::size_t i = 0; i < axis.size; ++i) {
    const std::int64_t x = from + static_cast<std::int64_t>(i);
    std::int64_t firstCell = 0, lastCell = 0;
    cellsOf(x, firstCell, lastCell);
    // A footprint reaches at most every source pixel, so `taps` of them always exist.
    const std::int64_t first = std::min<std::int64_t>(firstCell, source - axis.taps);
    axis.first[i] = static_cast<int>(first);
    std::int64_t* weights = axis.weights.get() + i * taps;
    const auto at = [&](std::int64_t j) -> std::int64_t& {
      return weights[static_cast<std::size_t>(j - first)];
    };
    const std::int64_t start = x * full;
    const std::int64_t end = start + full;
    for (std::int64_t part = start / d; part * d < end; ++part) {
      const std::int64_t share = std::min((part + 1) * d, end) - std::max(part * d, start);
      const std::int64_t j = part / n;
      const std::int64_t slope = share * (2 * (part % n) + 1 - n);
      at(j) += 4 * n * share;
      at(std::min<std::int64_t>(j + 1, source - 1)) += slope;
      at(std::max<std::int64_t>(j - 1, 0)) -= slope;
    }
    for (std::size_t k = 0; k < taps && divisor > 1; ++k) {
      const std::int64_t w = axis.weights[i * taps + k];
      divisor = std::gcd(divisor, static_cast<std::uint64_t>(w < 0 ? -w : w));
    }
  }
  axis.total = static_cast<std::uint64_t>(4 * n * full) / divisor;
  axis.magnitude = 0;
  for (std::size_t i = 0; i < axis.size; ++i) {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < taps; ++k) {
      std::int64_t& w = axis.weights[i * taps + k];
      w /= static_cast<std::int64_t>(divisor);
      sum += static_cast<std::uint64_t>(w < 0 ? -w : w);
    }
    axis.magnitude = std::max(axis.magnitude, sum);
  }
  return axis;
}

// The axis of outputs from..to-1 for a picture decoded reduced by `cell` (1 when not reduced).
Axis AxisFor(int source, int stretched, int from, int to, int cell) {
  return cell > 1 && stretched < source ? MakeSlopedAxis(source, stretched, from, to, cell)
                                        : MakeAxis(source, stretched, from, to);
}

// The most source rows weighed into the column sums in one pass over them.
constexpr int kRowsAtOnce = 3;

// sums[i] = the sum of weights[k] * rows[k][i] over kRows rows, or sums[i] += that sum: whole
// rows at a time, the sums read and written once for up to kRowsAtOnce rows.
template <typename Sum, int kRows, bool kAdd>
TREVANIK_VECTOR_CLONES void WeighRows(Sum* sums, const std::uint8_t* const* rows,
                                      const std::int64_t* weights, std::size_t count) {
  const std::uint8_t* row[kRows];
  Sum w[kRows];
  for (int k = 0; k < kRows; ++k) {
    row[k] = rows[k];
    w[k] = static_cast<Sum>(weights[k]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    Sum sum = kAdd ? sums[i] : Sum{0};
    for (int k = 0; k < kRows; ++k) {
      sum = static_cast<Sum>(sum + w[k] * static_cast<Sum>(row[k][i]));
    }
    sums[i] = sum;
  }
}

template <typename Sum, bool kAdd>
void WeighRows(Sum* sums, const std::uint8_t* const* rows, const std::int64_t* weights, int count,
               std::size_t values) {
  static_assert(kRowsAtOnce == 3);
  switch (count) {
    case 1: return WeighRows<Sum, 1, kAdd>(sums, rows, weights, values);
    case 2: return WeighRows<Sum, 2, kAdd>(sums, rows, weights, values);
    default: return WeighRows<Sum, 3, kAdd>(sums, rows, weights, values);
  }
}

// Below 2^63 a sum converts through the signed type, which takes one instruction.
double AsDouble(std::uint32_t sum) { return static_cast<double>(sum); }
double AsDouble(std::uint64_t sum) { return static_cast<double>(static_cast<std::int64_t>(sum)); }
double AsDouble(std::int64_t sum) { return static_cast<double>(sum); }
double AsDouble(double sum) { return sum; }

#if defined(__GNUC__) && defined(__x86_64__)
#define TREVANIK_PAIRED_TAPS 1

// The weights of one direction laid out for WeighAcrossInPairs: for each output and each pair of
// its taps, eight 16-bit lanes holding the pair's two weights three times over and two zeros, to
// match the lanes (blue, blue', green, green', red, red', -, -) that a shuffle makes of the column
// sums of two neighbouring pixels. Outputs go two by two, the lanes of a pair of taps of the
// first beside those of the second, as an AVX2 register holds them. Beside them, room for one
// row of pixel sums.
struct PairedWeights {
  std::unique_ptr<std::int16_t[]> lanes;
  int pairs = 0;  // per output
  std::unique_ptr<std::int32_t[]> pixelSums;

  bool twoAtATime = false;  // whether the processor weighs two outputs at a time (AVX2)

  bool IsPresent() const { return lanes && pixelSums; }
  // Where the lanes of output x's first pair of taps start; those of its next pair follow 16
  // lanes on.
  std::size_t LanesOf(std::size_t x) const {
    return (x / 2 * static_cast<std::size_t>(pairs) * 2 + x % 2) * 8;
  }
};

// The pixel sums of a row are rounded 16 values at a time, the last group read from zeros.
constexpr std::size_t kRoundedTogether = 16;

PairedWeights PairWeights(const Axis& across) {
  PairedWeights paired;
  paired.pairs = (across.taps + 1) / 2;
  // Room for an even number of outputs.
  const std::size_t laneCount =
      (across.size + 1) / 2 * 2 * static_cast<std::size_t>(paired.pairs) * 8;
  paired.lanes = AllocateArray<std::int16_t>(laneCount);
  paired.pixelSums = AllocateArray<std::int32_t>(3 * across.size + kRoundedTogether);
  if (!paired.IsPresent()) return paired;
  std::fill_n(paired.lanes.get(), laneCount, 0);
  std::fill_n(paired.pixelSums.get(), 3 * across.size + kRoundedTogether, 0);
  paired.twoAtATime = __builtin_cpu_supports("avx2");
  const auto taps = static_cast<std::size_t>(across.taps);
  for (std::size_t i = 0; i < across.size; ++i) {
    for (std::size_t k = 0; k < taps; ++k) {
      const auto weight = static_cast<std::int16_t>(across.weights[i * taps + k]);
      std::int16_t* lanes = paired.lanes.get() + paired.LanesOf(i) + k / 2 * 16 + k % 2;
      lanes[0] = lanes[2] = lanes[4] = weight;
    }
  }
  return paired;
}

// Sixteen pixel sums times `scale`, rounded to bytes: four floats at a time, truncated after
// adding a half, the packs holding the result within 0..255.
__attribute__((target("ssse3"))) __m128i RoundSixteen(const std::int32_t* pixelSums,
                                                      __m128 scales) {
  const __m128 half = _mm_set1_ps(0.5f);
  const auto rounded = [&](int at) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixelSums + at));
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(four), scales), half));
  };
  return _mm_packus_epi16(_mm_packs_epi32(rounded(0), rounded(4)),
                          _mm_packs_epi32(rounded(8), rounded(12)));
}

// The pixel sums of output x into pixelSums[3x..3x+3]: the column sums of two neighbouring pixels
// at a time, one shuffle gathering each channel's two sums side by side, one multiply-add
// weighing and adding them. The fourth lane written is overwritten by the next output.
__attribute__((target("ssse3"))) inline void WeighOne(const std::uint16_t* column,
                                                      const std::int16_t* lanes, int pairs,
                                                      std::int32_t* pixelSum) {
  const __m128i sideBySide = _mm_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
  __m128i sum = _mm_setzero_si128();
  for (int p = 0; p < pairs; ++p, column += 6, lanes += 16) {
    const __m128i two =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(column)), sideBySide);
    const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(two, weights));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelSum), sum);
}

__attribute__((target("ssse3"))) void WeighEach(const std::uint16_t* sums, std::size_t firstColumn,
                                                const int* first, std::size_t size,
                                                const PairedWeights& paired) {
  // Held in locals: the stores through pixelSums could alias anything in memory.
  const std::int16_t* lanes = paired.lanes.get();
  std::int32_t* const pixelSums = paired.pixelSums.get();
  const int pairs = paired.pairs;
  for (std::size_t x = 0; x < size; ++x) {
    WeighOne(sums + 3 * (static_cast<std::size_t>(first[x]) - firstColumn),
             lanes + paired.LanesOf(x), pairs, pixelSums + 3 * x);
  }
}

// As WeighEach, two outputs at a time, one in each half of the AVX2 registers; kPairs pairs of
// taps, or paired.pairs when 0.
template <int kPairs>
__attribute__((target("avx2"))) void WeighTwoAtATime(const std::uint16_t* sums,
                                                     std::size_t firstColumn, const int* first,
                                                     std::size_t size,
                                                     const PairedWeights& paired) {
  const __m256i sideBySide =
      _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1, 0, 1, 6, 7, 2, 3, 8,
                       9, 4, 5, 10, 11, -1, -1, -1, -1);
  const std::int16_t* lanes = paired.lanes.get();
  std::int32_t* const pixelSums = paired.pixelSums.get();
  const int pairs = kPairs > 0 ? kPairs : paired.pairs;
  std::size_t x = 0;
  for (; x + 2 <= size; x += 2, lanes += 16 * static_cast<std::size_t>(pairs)) {
    const std::uint16_t* left = sums + 3 * (static_cast<std::size_t>(first[x]) - firstColumn);
    const std::uint16_t* right = sums + 3 * (static_cast<std::size_t>(first[x + 1]) - firstColumn);
    __m256i sum = _mm256_setzero_si256();
    for (int p = 0; p < pairs; ++p) {
      const __m256i two = _mm256_shuffle_epi8(
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(right + 6 * p),
                              reinterpret_cast<const __m128i*>(left + 6 * p)),
          sideBySide);
      const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 16 * p));
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(two, weights));
    }
    // The right output's store overwrites the left one's fourth lane.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelSums + 3 * x), _mm256_castsi256_si128(sum));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelSums + 3 * x + 3),
                     _mm256_extracti128_si256(sum, 1));
  }
  if (x < size) {
    WeighOne(sums + 3 * (static_cast<std::size_t>(first[x]) - firstColumn), lanes, pairs,
             pixelSums + 3 * x);
  }
}

// Weighs a row of column sums across into the raster row `out`: first each output's three pixel
// sums into a row of them, which is then rounded sixteen values at a time. Exact while the
// column sums stay below 2^15, the weights too, and each pixel's sum below 2^24, where the float
// that rounds it still holds it exactly; Stretch sees to that.
__attribute__((target("ssse3"))) void WeighAcrossInPairs(const std::uint16_t* sums,
                                                         std::size_t firstColumn,
                                                         const Axis& across,
                                                         const PairedWeights& paired,
                                                         float scale, std::uint8_t* out) {
  std::int32_t* const pixelSums = paired.pixelSums.get();
  const std::size_t size = across.size;
  if (paired.twoAtATime) {
    switch (paired.pairs) {
      case 1: WeighTwoAtATime<1>(sums, firstColumn, across.first.get(), size, paired); break;
      case 2: WeighTwoAtATime<2>(sums, firstColumn, across.first.get(), size, paired); break;
      default: WeighTwoAtATime<0>(sums, firstColumn, across.first.get(), size, paired); break;
    }
  } else {
    WeighEach(sums, firstColumn, across.first.get(), size, paired);
  }
  // The fourth lane of the last pixel lies beyond the row; the last group reads it and zeros.
  pixelSums[3 * size] = 0;
  const __m128 scales = _mm_set1_ps(scale);
  const std::size_t values = 3 * size;
  std::size_t i = 0;
  for (; i + kRoundedTogether <= values; i += kRoundedTogether) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), RoundSixteen(pixelSums + i, scales));
  }
  if (i < values) {
    alignas(16) std::uint8_t last[kRoundedTogether];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), RoundSixteen(pixelSums + i, scales));
    std::memcpy(out + i, last, values - i);
  }
}
#endif

// A column sum as a number: with negative weights, 32-bit column sums are kept modulo 2^32 and
// read back as signed, which they fit.
template <typename PixelSum, bool kSigned>
PixelSum ColumnValue(std::uint16_t sum) { return static_cast<PixelSum>(sum); }
template <typename PixelSum, bool kSigned>
PixelSum ColumnValue(std::uint32_t sum) {
  if constexpr (kSigned) return static_cast<PixelSum>(static_cast<std::int32_t>(sum));
  return static_cast<PixelSum>(sum);
}
template <typename PixelSum, bool kSigned>
PixelSum ColumnValue(double sum) { return static_cast<PixelSum>(sum); }

// Weighs one row of column sums across into pixels of the raster row `out`. With negative
// weights a pixel may come out a little below 0 or above 255, and is held within.
template <typename ColumnSum, typename PixelSum, bool kSigned = false>
void WeighAcross(const ColumnSum* sums, std::size_t firstColumn, const Axis& across, double scale,
                 std::uint8_t* out) {
  // Held in locals: the stores through `out` could alias anything in memory.
  const auto taps = static_cast<std::size_t>(across.taps);
  const std::int64_t* weights = across.weights.get();
  const int* first = across.first.get();
  const std::size_t size = across.size;
  for (std::size_t x = 0; x < size; ++x, out += 3, weights += taps) {
    const ColumnSum* column = sums + 3 * (static_cast<std::size_t>(first[x]) - firstColumn);
    PixelSum blue = 0;
    PixelSum green = 0;
    PixelSum red = 0;
    for (std::size_t k = 0; k < taps; ++k, column += 3) {
      const auto w = static_cast<PixelSum>(weights[k]);
      blue += w * ColumnValue<PixelSum, kSigned>(column[0]);
      green += w * ColumnValue<PixelSum, kSigned>(column[1]);
      red += w * ColumnValue<PixelSum, kSigned>(column[2]);
    }
    const auto rounded = [scale](PixelSum sum) {
      return static_cast<std::uint8_t>(std::clamp(AsDouble(sum) * scale + 0.5, 0.0, 255.0));
    };
    out[0] = rounded(blue);
    out[1] = rounded(green);
    out[2] = rounded(red);
  }
}

// Column sums read past the last one that counts, by the vector code; they are zero.
constexpr std::size_t kSumsSlack = 8;

// Where a stretch writes its pixels: output row y starts at first + y * step, so a negative
// step fills a raster stored bottom-up.
struct OutputRows {
  std::uint8_t* first = nullptr;
  std::ptrdiff_t step = 0;

  std::uint8_t* Row(std::size_t y) const { return first + step * static_cast<std::ptrdiff_t>(y); }
};

// Stretches a picture along two axes and writes the outputs the axes hold into `out`. For each
// output row the source rows under it are first weighted down into one row of column sums, whole
// rows at a time, which is where most of the work lies;
// `weighAcross(sums, firstColumn, row)` then weighs those sums across into the output row, and
// one multiplication by the reciprocal of the total weight rounds each pixel at the end. Every
// weight is an integer, so every sum is exact as long as its type holds 255 times its total
// weight: ColumnSum takes 16 or 32 bits, the pixel sums 32 or 64, chosen by those totals; beyond
// that both are doubles, which hold integers below 2^53 exactly, enough for every picture within
// the pixel bound stretched to at most 32627 pixels a side (255 x 2^28 x 2 x 32627 at the most),
// and whose rounding beyond that stays far below one level. Returns false, having drawn nothing,
// when memory runs out.
template <typename ColumnSum, typename WeighAcrossRow>
bool Stretch(const PixelRows& picture, const Axis& across, const Axis& down, OutputRows out,
             WeighAcrossRow weighAcross) {
  // The source columns that the outputs reach.
  const auto firstColumn = static_cast<std::size_t>(across.first[0]);
  const auto endColumn =
      static_cast<std::size_t>(across.first[across.size - 1]) + static_cast<std::size_t>(across.taps);
  const std::size_t values = 3 * (endColumn - firstColumn);
  const auto sums = AllocateArray<ColumnSum>(values + kSumsSlack);
  if (!sums) return false;
  std::fill_n(sums.get() + values, kSumsSlack, 0);

  for (std::size_t row = 0; row < down.size; ++row) {
    const std::int64_t* weights = down.weights.get() + row * static_cast<std::size_t>(down.taps);
    bool started = false;
    for (int k = 0; k < down.taps;) {
      // The next few source rows with a weight.
      const std::uint8_t* rows[kRowsAtOnce];
      std::int64_t rowWeights[kRowsAtOnce];
      int count = 0;
      for (; k < down.taps && count < kRowsAtOnce; ++k) {
        if (weights[k] == 0) continue;
        rows[count] = picture.Row(down.first[row] + k) + 3 * firstColumn;
        rowWeights[count++] = weights[k];
      }
      if (count == 0) break;
      if (started) {
        WeighRows<ColumnSum, true>(sums.get(), rows, rowWeights, count, values);
      } else {
        WeighRows<ColumnSum, false>(sums.get(), rows, rowWeights, count, values);
        started = true;
      }
    }
    weighAcross(sums.get(), firstColumn, out.Row(row));
  }
  return true;
}

template <typename ColumnSum>
bool StretchInIntegers(const PixelRows& picture, const Axis& across, const Axis& down,
                       OutputRows out, double scale) {
  const std::uint64_t total = across.total * down.total;
#ifdef TREVANIK_PAIRED_TAPS
  if constexpr (std::is_same_v<ColumnSum, std::uint16_t>) {
    constexpr std::uint64_t kLargestOf15Bits = 32767;
    if (255 * down.total <= kLargestOf15Bits && across.total <= kLargestOf15Bits &&
        255 * total < (std::uint64_t{1} << 24) && __builtin_cpu_supports("ssse3")) {
      const PairedWeights paired = PairWeights(across);
      if (!paired.IsPresent()) return false;
      const auto floatScale = static_cast<float>(scale);
      return Stretch<ColumnSum>(
          picture, across, down, out,
          [&](const ColumnSum* sums, std::size_t firstColumn, std::uint8_t* row) {
            WeighAcrossInPairs(sums, firstColumn, across, paired, floatScale, row);
          });
    }
  }
#endif
  if (255 * total <= std::numeric_limits<std::uint32_t>::max()) {
    return Stretch<ColumnSum>(picture, across, down, out,
                              [&](const ColumnSum* sums, std::size_t firstColumn, std::uint8_t* row) {
                                WeighAcross<ColumnSum, std::uint32_t>(sums, firstColumn, across, scale, row);
                              });
  }
  return Stretch<ColumnSum>(picture, across, down, out,
                            [&](const ColumnSum* sums, std::size_t firstColumn, std::uint8_t* row) {
                              WeighAcross<ColumnSum, std::uint64_t>(sums, firstColumn, across, scale, row);
                            });
}

bool Stretch(const PixelRows& picture, const Axis& across, const Axis& down, OutputRows out) {
  if (!across.IsPresent() || !down.IsPresent()) return false;
  const double scale = 1.0 / (static_cast<double>(across.total) * static_cast<double>(down.total));
  if (across.magnitude != across.total || down.magnitude != down.total) {
    // Negative weights: the 32-bit column sums, kept modulo 2^32, stay within a signed 32-bit
    // number, and the pixel sums within 2^53, where a double holds them exactly.
    constexpr std::uint64_t kLargestOf31Bits = std::numeric_limits<std::int32_t>::max();
    if (255 * down.magnitude <= kLargestOf31Bits && across.magnitude <= kLargestOf31Bits &&
        255 * across.magnitude * down.magnitude < (std::uint64_t{1} << 53)) {
      return Stretch<std::uint32_t>(
          picture, across, down, out,
          [&](const std::uint32_t* sums, std::size_t firstColumn, std::uint8_t* row) {
            WeighAcross<std::uint32_t, std::int64_t, true>(sums, firstColumn, across, scale, row);
          });
    }
  } else {
    constexpr std::uint64_t kLargestOf32Bits = std::numeric_limits<std::uint32_t>::max();
    // Each total is below 2^32, so their product cannot wrap around.
    const bool integers = across.total <= kLargestOf32Bits && down.total <= kLargestOf32Bits &&
                          across.total * down.total <= std::numeric_limits<std::int64_t>::max() / 255;
    if (integers && 255 * down.total <= std::numeric_limits<std::uint16_t>::max()) {
      return StretchInIntegers<std::uint16_t>(picture, across, down, out, scale);
    }
    if (integers && 255 * down.total <= kLargestOf32Bits) {
      return StretchInIntegers<std::uint32_t>(picture, across, down, out, scale);
    }
  }
  return Stretch<double>(picture, across, down, out,
                         [&](const double* sums, std::size_t firstColumn, std::uint8_t* row) {
                           WeighAcross<double, double>(sums, firstColumn, across, scale, row);
                         });
}

// Whether a file at `target` may be replaced: absent, or a regular file that someone may write.
// The mode bits are checked here because a privileged user could rename over anything.
bool TargetReplaceable(const std::string& target) {
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) return errno == ENOENT;
  return S_ISREG(status.st_mode) && (status.st_mode & 0222) != 0;
}

// Outputs up to this many pixels are stretched ahead even when they are larger than the picture
// (12 MiB); beyond it only reductions are, so that a picture held ahead never takes more than
// twice its decoded size.
constexpr std::uint64_t kMostPixelsStretchedAhead = std::uint64_t{1} << 22;

// The whole picture stretched to `size`, by the stretch that DrawPicture runs for a rectangle of
// that size lying on the raster, so with the same bytes. Nothing when memory is short.
StretchedAhead StretchAhead(const Decoded& picture, DrawnSize size) {
  StretchedAhead ahead;
  if (size.width <= 0 || size.height <= 0) return ahead;
  const std::uint64_t pixels = std::uint64_t(size.width) * std::uint64_t(size.height);
  const std::uint64_t decoded =
      std::uint64_t(picture.rows.width) * std::uint64_t(picture.rows.height);
  if (pixels > std::max(kMostPixelsStretchedAhead, decoded)) return ahead;
  const std::size_t stride = 3 * static_cast<std::size_t>(size.width);
  ahead.pixels = AllocateArray<std::uint8_t>(stride * static_cast<std::size_t>(size.height));
  if (!ahead.pixels ||
      !Stretch(picture.rows, AxisFor(picture.rows.width, size.width, 0, size.width, picture.cell),
               AxisFor(picture.rows.height, size.height, 0, size.height, picture.cell),
               {ahead.pixels.get(), static_cast<std::ptrdiff_t>(stride)})) {
    return {};
  }
  ahead.width = size.width;
  ahead.height = size.height;
  return ahead;
}

// A picture read, decoded and stretched on a thread of its own, with the identity of the file it
// came from.
struct Prefetched {
  HeldPicture picture;
  std::optional<FileIdentity> identity;
};

// Runs on the decoding thread: it touches nothing but its arguments and what it allocates.
Prefetched ReadAndDecode(const std::string& path, DrawnSize drawnSize) {
  Prefetched result;
  result.picture.decoded = DecodeForDrawing(ReadWholeFile(path, &result.identity), drawnSize);
  if (result.picture.decoded.IsPresent()) {
    result.picture.stretched = StretchAhead(result.picture.decoded, drawnSize);
  }
  return result;
}

struct PendingDecode {
  std::string path;
  DrawnSize drawnSize;
  std::future<Prefetched> result;  // waits for its thread when it goes
};

// Touched by the interface thread only; the decoding threads see nothing but their arguments.
// Destroyed at exit after waiting for the decodes still running.
std::deque<PendingDecode>& PendingDecodes() {
  static std::deque<PendingDecode> pending;
  return pending;
}

// The prefetched picture of that path and drawn size, if the file is still the one decoded.
// Every decode of the path is let go, a running one waited for.
HeldPicture TakePrefetchedPicture(const std::string& path, DrawnSize drawnSize) {
  HeldPicture picture;
  auto& pending = PendingDecodes();
  for (auto decode = pending.begin(); decode != pending.end();) {
    if (decode->path != path) {
      ++decode;
      continue;
    }
    if (decode->drawnSize == drawnSize && !picture.decoded.IsPresent()) {
      Prefetched done = decode->result.get();
      struct stat status {};
      if (done.picture.decoded.IsPresent() && done.identity &&
          ::stat(path.c_str(), &status) == 0 && FileIdentity(status) == *done.identity) {
        picture = std::move(done.picture);
      }
    }
    decode = pending.erase(decode);
  }
  return picture;
}

}  // namespace

void PrefetchPicture(const std::string& path, DrawnSize drawnSize) {
  auto& pending = PendingDecodes();
  for (const PendingDecode& decode : pending) {
    if (decode.path == path && decode.drawnSize == drawnSize) return;
  }
  while (pending.size() > static_cast<std::size_t>(kPicturesDecodedAhead)) pending.pop_front();
  try {
    pending.push_back({path, drawnSize, std::async(std::launch::async, ReadAndDecode, path, drawnSize)});
  } catch (const std::system_error&) {
    // No thread to be had: LoadPicture decodes the picture itself.
  }
}

void DiscardPrefetchedPictures() { PendingDecodes().clear(); }

PictureHandle LoadPicture(const std::string& path, DrawnSize drawnSize) {
  HeldPicture picture = TakePrefetchedPicture(path, drawnSize);
  if (!picture.decoded.IsPresent()) picture.decoded = DecodeForDrawing(ReadWholeFile(path), drawnSize);
  if (!picture.decoded.IsPresent()) return 0;
  PictureRegistry& registry = Registry();
  const PictureHandle handle = ++registry.lastHandle;
  registry.pictures.emplace(handle, std::move(picture));
  return handle;
}

void ReleasePicture(PictureHandle picture) { Registry().pictures.erase(picture); }

bool DrawPicture(ControlName panel, PictureHandle picture, int left, int top, int width,
                 int height) {
  Raster* raster = PanelRaster(panel);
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
  const OutputRows out{raster->Row(top + fromY) + 3 * static_cast<std::size_t>(left + fromX),
                       -static_cast<std::ptrdiff_t>(raster->Stride())};
  const StretchedAhead& ahead = source->stretched;
  if (ahead.width == width && ahead.height == height && fromX == 0 && toX == width &&
      fromY == 0 && toY == height) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
      std::memcpy(out.Row(static_cast<std::size_t>(y)),
                  ahead.pixels.get() + rowBytes * static_cast<std::size_t>(y), rowBytes);
    }
    return true;
  }
  const PixelRows& rows = source->decoded.rows;
  const int cell = source->decoded.cell;
  return Stretch(rows, AxisFor(rows.width, width, fromX, toX, cell),
                 AxisFor(rows.height, height, fromY, toY, cell), out);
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
