#include "exif.h"

#include <cstring>
#include <optional>

#include "byte_order.h"

namespace imaging {

namespace {

// Tags and their types as the Exif standard numbers them.
constexpr std::uint16_t kOrientation = 0x0112;
constexpr std::uint16_t kExifDirectory = 0x8769;
constexpr std::uint16_t kColourSpace = 0xA001;
constexpr std::uint16_t kInteroperabilityDirectory = 0xA005;
constexpr std::uint16_t kInteroperabilityIndex = 0x0001;
constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kDirectory = 13;
// ColorSpace 0xFFFF is "uncalibrated": the camera wrote something other than sRGB, and the
// interoperability index says what. "R03" is the Design rule for Camera File system's name for
// Adobe RGB (1998), "R98" its name for sRGB.
constexpr std::uint16_t kUncalibrated = 0xFFFF;
constexpr char kAdobeRgbIndex[3] = {'R', '0', '3'};

// A TIFF block's numbers in its byte order. Every read is checked against the block's end.
class Tiff {
 public:
  explicit Tiff(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    little_ = bytes.size() >= 2 && bytes[0] == 'I' && bytes[1] == 'I';
    valid_ =
        bytes.size() >= 8 && (little_ || (bytes[0] == 'M' && bytes[1] == 'M')) && Read16(2) == 42;
  }

  bool Valid() const { return valid_; }
  std::uint64_t FirstDirectory() const { return Read32(4); }

  // Where the 12-byte entry of `tag` lies in the directory at `directory`.
  std::optional<std::uint64_t> Find(std::uint64_t directory, std::uint16_t tag) const {
    if (directory + 2 > bytes_.size()) return std::nullopt;
    const unsigned entries = Read16(directory);
    for (unsigned i = 0; i < entries; ++i) {
      const std::uint64_t entry = directory + 2 + 12 * std::uint64_t{i};
      if (entry + 12 > bytes_.size()) return std::nullopt;
      if (Read16(entry) == tag) return entry;
    }
    return std::nullopt;
  }

  // The one value of the entry when it has that type and a count of 1.
  std::optional<std::uint32_t> OneValue(std::uint64_t entry, std::uint16_t type) const {
    if (Read16(entry + 2) != type || Read32(entry + 4) != 1) return std::nullopt;
    return type == kShort ? Read16(entry + 8) : Read32(entry + 8);
  }

  // A directory that an entry points to.
  std::optional<std::uint64_t> Directory(std::uint64_t from, std::uint16_t tag) const {
    const std::optional<std::uint64_t> entry = Find(from, tag);
    if (!entry) return std::nullopt;
    if (std::optional<std::uint32_t> at = OneValue(*entry, kLong)) return *at;
    if (std::optional<std::uint32_t> at = OneValue(*entry, kDirectory)) return *at;
    return std::nullopt;
  }

  // Up to four bytes of text lie in the entry itself.
  bool HoldsText(std::uint64_t entry, const char (&text)[3]) const {
    const std::uint32_t count = Read32(entry + 4);
    return Read16(entry + 2) == kAscii && count >= sizeof text && count <= 4 &&
           std::memcmp(&bytes_[entry + 8], text, sizeof text) == 0;
  }

 private:
  std::uint16_t Read16(std::uint64_t at) const {
    return little_ ? Le16(&bytes_[at]) : Be16(&bytes_[at]);
  }
  std::uint32_t Read32(std::uint64_t at) const {
    return little_ ? Le32(&bytes_[at]) : Be32(&bytes_[at]);
  }

  std::span<const std::uint8_t> bytes_;
  bool little_ = false;
  bool valid_ = false;
};

bool SaysAdobeRgb(const Tiff& tiff) {
  const std::optional<std::uint64_t> exif = tiff.Directory(tiff.FirstDirectory(), kExifDirectory);
  if (!exif) return false;
  const std::optional<std::uint64_t> colourSpace = tiff.Find(*exif, kColourSpace);
  if (!colourSpace || tiff.OneValue(*colourSpace, kShort) != kUncalibrated) return false;
  const std::optional<std::uint64_t> interoperability =
      tiff.Directory(*exif, kInteroperabilityDirectory);
  if (!interoperability) return false;
  const std::optional<std::uint64_t> index = tiff.Find(*interoperability, kInteroperabilityIndex);
  return index && tiff.HoldsText(*index, kAdobeRgbIndex);
}

}  // namespace

ExifFacts ReadExif(std::span<const std::uint8_t> tiffBytes) {
  ExifFacts facts;
  const Tiff tiff(tiffBytes);
  if (!tiff.Valid()) return facts;
  if (const std::optional<std::uint64_t> entry = tiff.Find(tiff.FirstDirectory(), kOrientation)) {
    const std::optional<std::uint32_t> value = tiff.OneValue(*entry, kShort);
    if (value && *value >= 1 && *value <= 8) facts.orientation = static_cast<int>(*value);
  }
  facts.adobeRgb = SaysAdobeRgb(tiff);
  return facts;
}

}  // namespace imaging
