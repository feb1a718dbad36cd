#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Small synthetic pictures and files for the picture tests, made in memory.
namespace testpictures {

using Bytes = std::vector<std::uint8_t>;

// Red, green, blue, rows from the top down.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgb(3 * static_cast<std::size_t>(w) * h, 0) {}
  std::uint8_t* At(int x, int y) { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
  const std::uint8_t* At(int x, int y) const {
    return &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
  }
  bool operator==(const Image&) const = default;
};
// Its size and the sum of its samples, which tells two pictures apart in a failure's message.
inline void PrintTo(const Image& image, std::ostream* out) {
  std::uint64_t sum = 0;
  for (const std::uint8_t sample : image.rgb) sum += sample;
  *out << image.width << " x " << image.height << " picture, samples adding up to " << sum;
}

// Smooth ramps: red grows to the right, green downwards, blue towards the top left.
Image Gradient(int width, int height);
// Every channel an independent value from a fixed pseudo-random sequence.
Image Noise(int width, int height, std::uint32_t seed);
// The gradient with a one-pixel checkerboard of +-48 on top, which averages out over 2 x 2.
Image CheckeredGradient(int width, int height);

Image MirrorAcross(const Image& image);  // left and right swapped
Image MirrorDown(const Image& image);    // top and bottom swapped
Image Transpose(const Image& image);

// A BMP file and the picture it holds. Palette files (1, 4, 8 bits) use a table of 2^bits
// distinct colours; 32-bit files carry a nonzero fourth byte that must be ignored.
struct BmpFixture {
  Bytes file;
  Image picture;
};
BmpFixture MakeBmp(int bits, int width, int height, bool topDown);
Bytes MakeBmp24(const Image& image);

// The depths and row orders a BMP reader must handle.
struct BmpKind {
  const char* name;
  int bits;
  bool topDown;
};
inline void PrintTo(const BmpKind& kind, std::ostream* out) { *out << kind.name; }
inline constexpr BmpKind kBmpKinds[] = {
    {"bits1_bottomUp", 1, false},   {"bits1_topDown", 1, true},   {"bits4_bottomUp", 4, false},
    {"bits4_topDown", 4, true},     {"bits8_bottomUp", 8, false}, {"bits8_topDown", 8, true},
    {"bits24_bottomUp", 24, false}, {"bits24_topDown", 24, true}, {"bits32_bottomUp", 32, false},
    {"bits32_topDown", 32, true},
};

// Field offsets of a BMP file with a 40-byte info header, for tests that damage one.
namespace bmpfield {
inline constexpr std::size_t kPixelOffset = 10;
inline constexpr std::size_t kWidth = 18;
inline constexpr std::size_t kHeight = 22;
inline constexpr std::size_t kPlanes = 26;
inline constexpr std::size_t kBits = 28;
inline constexpr std::size_t kCompression = 30;
inline constexpr std::size_t kColourCount = 46;
}  // namespace bmpfield
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value);
void Put16(Bytes& bytes, std::size_t at, std::uint16_t value);

struct JpegOptions {
  int quality = 95;
  bool fullChroma = false;  // 4:4:4 instead of libjpeg's default 4:2:0
  Bytes app1 = {};          // written as an APP1 segment when not empty
  // When not negative: a progressive file with one scan per component and coefficient, each
  // refined this many times, so that the count of scans can be driven high.
  int refinements = -1;
  bool arithmetic = false;   // arithmetic coding instead of Huffman codes
  bool progressive = false;  // libjpeg's standard progressive script
  int restartRows = 0;       // when positive: a restart marker after every this many MCU rows
  Bytes icc = {};            // an ICC profile, in APP2 segments, when not empty
  std::size_t iccPiece = 0;  // its pieces of this many bytes at most, last first; 0: libjpeg's
  bool optimised = false;    // Huffman codes optimised for the picture instead of the standard ones
};
Bytes MakeJpeg(const Image& image, const JpegOptions& options = {});
Bytes MakeGreyJpeg(int width, int height, const std::vector<std::uint8_t>& grey,
                   const Bytes& icc = {});
// Four inks per pixel as stored in the file; libjpeg marks such files with an Adobe segment,
// whose convention is that the inks are stored inverted.
Bytes MakeCmykJpeg(int width, int height, const std::vector<std::uint8_t>& inks,
                   const Bytes& icc = {});
// The same inks stored as YCCK, which libjpeg turns back into CMYK when it reads them.
Bytes MakeYcckJpeg(int width, int height, const std::vector<std::uint8_t>& inks);
// The body of an APP1 segment holding an Exif block with one Orientation entry.
Bytes ExifOrientationBlock(int orientation, bool bigEndian);
// The body of an APP2 segment holding piece `sequence` of `count` of an ICC profile.
Bytes IccPiece(unsigned sequence, unsigned count, const Bytes& data);
// A profile's pieces of at most `size` bytes, in order.
std::vector<Bytes> IccPieces(const Bytes& profile, std::size_t size);
// The body of an APP1 segment whose Exif block says Adobe RGB as cameras do: ColorSpace 0xFFFF,
// "uncalibrated", and the interoperability index "R03".
Bytes ExifAdobeRgbBlock(bool bigEndian);

// A 24-bit BMP file with a version 5 header naming `colourSpace` ("MBED" embedded, "LINK"
// linked, as little-endian numbers), and `profile` after the pixels: the profile's bytes, or the
// linked file's name.
inline constexpr std::uint32_t kEmbeddedProfile = 0x4D424544;
inline constexpr std::uint32_t kLinkedProfile = 0x4C494E4B;
Bytes MakeBmpV5(const Image& image, std::uint32_t colourSpace, const Bytes& profile);

// Decodes with libjpeg straight to red, green and blue; an empty image when it fails.
Image DecodeJpeg(const Bytes& file);
// Decodes with libjpeg to the samples as stored: grey, red, green and blue, or four inks.
struct JpegSamples {
  int width = 0;
  int height = 0;
  int components = 0;
  Bytes samples;
};
JpegSamples DecodeJpegSamples(const Bytes& file);
// The picture of a 24-bit, bottom-up BMP file (as the panel's image is taken).
Image DecodeBmp24(const Bytes& file);

// The source stretched to width x height in exact arithmetic, red, green, blue as doubles. Along
// a direction that shrinks, each output pixel is the mean of the source pixels under it, partial
// pixels weighted by the area they cover; along one that grows, it is bilinear between the two
// nearest source pixel centres, the edge pixels held beyond the outer centres.
std::vector<double> ReferenceStretch(const Image& source, int width, int height);
double MeanAbsoluteError(const Image& image, const std::vector<double>& expected);
// The peak signal-to-noise ratio of the picture against the exact values, in decibels; 99 when
// they agree exactly.
double Psnr(const Image& image, const std::vector<double>& expected);
// The picture's samples as the doubles the errors above compare with.
inline std::vector<double> AsDoubles(const Image& image) {
  return {image.rgb.begin(), image.rgb.end()};
}
double MaxAbsoluteError(const Image& image, const std::vector<double>& expected);

// One marker segment of a JPEG file up to its first scan.
struct Segment {
  std::uint8_t marker = 0;
  Bytes body;  // without the marker and the length
};
std::vector<Segment> JpegSegments(const Bytes& file);
// The quantisation tables of a file's DQT segments, by table number, in natural (row by row)
// order; a table of 16-bit entries is recorded with its number plus 16.
std::vector<std::pair<int, std::vector<int>>> JpegQuantTables(const Bytes& file);
// The example luminance and chrominance tables of Annex K of the JPEG standard scaled for
// quality 75 as libjpeg scales them: each entry (base * 50 + 50) / 100, kept within 1..255.
std::vector<int> LuminanceTable75();
std::vector<int> ChrominanceTable75();
// Where the entropy data of the first scan starts.
std::size_t ScanStart(const Bytes& file);
// Where the body of the frame segment (SOF0, SOF1, SOF2, SOF9 or SOF10) starts: precision,
// height, width, components.
std::size_t FrameBody(const Bytes& file);
// 16 bytes of one bits into a scan from `at` on, each FF stuffed with a 00 as scans want: no
// Huffman code is all ones.
void PutOneBits(Bytes& file, std::size_t at);

// The path of a UTF-8 text, as the program holds paths, on every system.
std::filesystem::path PathOf(const std::string& path);
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
// Makes the file at `path` `length` bytes long, holding each part at its offset as far as it
// fits, later parts over earlier ones, and zeros elsewhere, which take no room on a disk or in
// memory: a long file that costs nothing to make.
struct PlacedBytes {
  std::uint64_t offset;
  Bytes bytes;
};
void WriteSparseFile(const std::string& path, std::uint64_t length,
                     const std::vector<PlacedBytes>& parts);

// A file read by a path like any file, gone with the object: a test of the readers needs no
// folder. On Linux it lies in memory and is read through /proc; on Windows it is a file in a
// folder of its own under the system's temporary folder.
class MemoryFile {
 public:
  explicit MemoryFile(const Bytes& bytes = {});
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

#ifdef _WIN32
  std::string Path() const { return folder_ + "\\picture"; }

 private:
  std::string folder_;
#else
  std::string Path() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

 private:
  int descriptor_;
#endif
};
bool Exists(const std::string& path);
bool IsRegularFile(const std::string& path);
// The names in a folder, hidden ones included, sorted.
std::vector<std::string> FolderNames(const std::string& folder);

// Sizes of a JPEG file from its SOF segment; {0, 0} when it has none.
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};
inline void PrintTo(const Size& size, std::ostream* out) {
  *out << size.width << " x " << size.height;
}
Size JpegSize(const Bytes& file);

// Names each case of a parameterised test by the `name` member of its parameter.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& testCase) const {
    return testCase.param.name;
  }
};

#ifndef _WIN32
// Holds the size limit for written files low, with the signal it raises ignored, so that a
// write fails halfway; the old limit and handler come back with the object.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};
#endif

// A copy of some bytes laid against a page the process may not touch: against their end, or
// with `Guard::Before` against their start. Reading one byte past that edge stops the process
// (SIGSEGV, or an access violation on Windows), with or without the sanitizers.
class GuardedBytes {
 public:
  enum class Guard { After, Before };
  explicit GuardedBytes(const Bytes& bytes, Guard guard = Guard::After);
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  std::span<const std::uint8_t> View() const { return {data_, size_}; }
  const std::uint8_t* Data() const { return data_; }
  // Writing one byte past the edge stops the process alike.
  std::uint8_t* Data() { return data_; }

 private:
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace testpictures
