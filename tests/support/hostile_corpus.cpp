#include "support/hostile_corpus.h"

#include "support/colours.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace testpictures {

namespace {

// ---- Collecting cases ------------------------------------------------------------------------

class Corpus {
 public:
  void Add(HostileCase c) {
    if (!names_.insert(c.name).second) throw std::logic_error("two cases named " + c.name);
    if (!c.expected.rgb.empty()) {
      c.width = c.expected.width;
      c.height = c.expected.height;
    }
    cases_.push_back(std::move(c));
  }
  void Fails(std::string name, Bytes file) {
    Add(Case(std::move(name), std::move(file), Outcome::Fails));
  }
  void Either(std::string name, Bytes file) {
    Add(Case(std::move(name), std::move(file), Outcome::Either));
  }
  // A valid file; an empty `expected` checks only that it converts.
  void Converts(std::string name, Bytes file, Image expected = {}, double tolerance = 0) {
    HostileCase c = Case(std::move(name), std::move(file), Outcome::Converts);
    c.expected = std::move(expected);
    c.tolerance = tolerance;
    Add(std::move(c));
  }
  std::vector<HostileCase> Take() { return std::move(cases_); }

 private:
  static HostileCase Case(std::string name, Bytes file, Outcome outcome) {
    HostileCase c;
    c.name = std::move(name);
    c.file = std::move(file);
    c.outcome = outcome;
    return c;
  }

  std::vector<HostileCase> cases_;
  std::set<std::string> names_;
};

std::string Hex(std::uint32_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + text;
}

// Names keep to letters, digits and '_'.
std::string Tag(std::uint32_t value) { return Hex(value).substr(2); }

Bytes Cut(const Bytes& file, std::size_t length) {
  return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
}

Bytes Patched(Bytes file, const std::function<void(Bytes&)>& patch) {
  patch(file);
  return file;
}

void Insert(Bytes& file, std::size_t at, const Bytes& bytes) {
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
}

// ---- BMP files built field by field --------------------------------------------------------

struct BmpPlan {
  std::uint32_t headerSize = 40;
  int bits = 24;
  int width = 13;
  int height = 7;
  bool topDown = false;
  std::uint32_t entries = 0;   // colour table entries written; 0: 2^bits at palette depths
  bool countInHeader = false;  // write `entries` as the header's colour count
  bool bitfields = false;      // 32 bits: BI_BITFIELDS with the plain byte masks
  std::size_t gap = 0;         // bytes between the table and the pixel data
  std::size_t trailing = 0;    // bytes after the pixel data
};

struct PlannedBmp {
  Bytes file;
  Image picture;
  std::size_t tableStart = 0;
  std::size_t pixelOffset = 0;
  std::size_t stride = 0;
  // The shortest file that still holds every pixel: the last row may go without its padding.
  std::size_t complete = 0;
};

std::array<std::uint8_t, 3> PaletteColour(std::uint32_t i) {
  return {static_cast<std::uint8_t>(i * 37 + 11), static_cast<std::uint8_t>(255 - i * 53),
          static_cast<std::uint8_t>(i * 101 + 7)};
}

PlannedBmp BuildBmp(const BmpPlan& plan) {
  PlannedBmp out;
  const bool core = plan.headerSize == 12;
  const bool palette = plan.bits <= 8;
  const std::uint32_t entries = plan.entries != 0 ? plan.entries : (palette ? 1u << plan.bits : 0u);
  const std::size_t entrySize = core ? 3 : 4;
  out.tableStart = 14 + plan.headerSize + (plan.bitfields && plan.headerSize == 40 ? 12 : 0);
  out.pixelOffset = out.tableStart + entries * entrySize + plan.gap;
  out.stride = (static_cast<std::size_t>(plan.bits) * plan.width + 31) / 32 * 4;
  const std::size_t rowBytes = (static_cast<std::size_t>(plan.bits) * plan.width + 7) / 8;
  out.complete = out.pixelOffset + out.stride * (plan.height - 1) + rowBytes;

  Bytes& f = out.file;
  f.assign(out.pixelOffset + out.stride * plan.height + plan.trailing, 0);
  f[0] = 'B';
  f[1] = 'M';
  Put32(f, 2, static_cast<std::uint32_t>(f.size()));
  Put32(f, bmpfield::kPixelOffset, static_cast<std::uint32_t>(out.pixelOffset));
  Put32(f, 14, plan.headerSize);
  if (core) {
    Put16(f, 18, static_cast<std::uint16_t>(plan.width));
    Put16(f, 20, static_cast<std::uint16_t>(plan.height));
    Put16(f, 22, 1);
    Put16(f, 24, static_cast<std::uint16_t>(plan.bits));
  } else {
    Put32(f, bmpfield::kWidth, static_cast<std::uint32_t>(plan.width));
    Put32(f, bmpfield::kHeight,
          static_cast<std::uint32_t>(plan.topDown ? -plan.height : plan.height));
    Put16(f, bmpfield::kPlanes, 1);
    Put16(f, bmpfield::kBits, static_cast<std::uint16_t>(plan.bits));
    Put32(f, bmpfield::kCompression, plan.bitfields ? 3 : 0);
    Put32(f, 34, static_cast<std::uint32_t>(out.stride * plan.height));
    Put32(f, 38, 2835);
    Put32(f, 42, 2835);
    Put32(f, bmpfield::kColourCount, plan.countInHeader ? entries : 0);
    if (plan.bitfields) {
      const std::size_t masks = 54;  // after a 40-byte header, or inside a longer one
      Put32(f, masks, 0x00FF0000);
      Put32(f, masks + 4, 0x0000FF00);
      Put32(f, masks + 8, 0x000000FF);
    }
  }
  for (std::uint32_t i = 0; i < entries; ++i) {
    const auto colour = PaletteColour(i);
    const std::size_t at = out.tableStart + i * entrySize;
    f[at] = colour[2];
    f[at + 1] = colour[1];
    f[at + 2] = colour[0];
  }

  out.picture = Image(plan.width, plan.height);
  const Image noise =
      Noise(plan.width, plan.height, static_cast<std::uint32_t>(plan.bits + plan.headerSize));
  for (int y = 0; y < plan.height; ++y) {
    const int stored = plan.topDown ? y : plan.height - 1 - y;
    std::uint8_t* row = &f[out.pixelOffset + out.stride * static_cast<std::size_t>(stored)];
    for (int x = 0; x < plan.width; ++x) {
      std::uint8_t* shown = out.picture.At(x, y);
      if (palette) {
        const std::uint32_t index = static_cast<std::uint32_t>(3 * x + 5 * y + x * y) % entries;
        const int perByte = 8 / plan.bits;
        row[x / perByte] |= static_cast<std::uint8_t>(index << (8 - plan.bits * (x % perByte + 1)));
        const auto colour = PaletteColour(index);
        std::copy(colour.begin(), colour.end(), shown);
      } else {
        const std::size_t size = static_cast<std::size_t>(plan.bits / 8);
        const std::uint8_t* value = noise.At(x, y);
        row[size * x] = value[2];
        row[size * x + 1] = value[1];
        row[size * x + 2] = value[0];
        if (size == 4) row[size * x + 3] = 0xC3;  // the unused fourth byte
        std::copy_n(value, 3, shown);
      }
    }
  }
  return out;
}

void AddValidBmps(Corpus& corpus) {
  for (const BmpKind& kind : kBmpKinds) {
    const PlannedBmp bmp = BuildBmp({.bits = kind.bits, .topDown = kind.topDown});
    corpus.Converts(std::string("Bmp_") + kind.name, bmp.file, bmp.picture);
  }
  struct Variant {
    const char* name;
    BmpPlan plan;
  };
  const Variant variants[] = {
      {"CoreHeader1", {.headerSize = 12, .bits = 1, .width = 9, .height = 5}},
      {"CoreHeader4", {.headerSize = 12, .bits = 4, .width = 9, .height = 5}},
      {"CoreHeader8", {.headerSize = 12, .bits = 8, .width = 9, .height = 5}},
      {"CoreHeader24", {.headerSize = 12, .bits = 24, .width = 9, .height = 5}},
      {"Header52_24", {.headerSize = 52}},
      {"Header56_8", {.headerSize = 56, .bits = 8}},
      {"Header108_24", {.headerSize = 108}},
      {"Header124_4", {.headerSize = 124, .bits = 4}},
      {"BitFieldsAfter40ByteHeader", {.bits = 32, .bitfields = true}},
      {"BitFieldsIn56ByteHeader", {.headerSize = 56, .bits = 32, .bitfields = true}},
      {"BitFieldsIn124ByteHeader",
       {.headerSize = 124, .bits = 32, .topDown = true, .bitfields = true}},
      {"ShortTable8", {.bits = 8, .entries = 20, .countInHeader = true}},
      {"ShortTable4", {.bits = 4, .entries = 5, .countInHeader = true}},
      {"OneColour1", {.bits = 1, .entries = 1, .countInHeader = true}},
      {"TableOn24Bits", {.bits = 24, .entries = 16, .countInHeader = true}},
      {"GapBeforePixels", {.bits = 8, .gap = 100}},
      {"BytesAfterPixels", {.bits = 24, .trailing = 77}},
      {"OnePixel1", {.bits = 1, .width = 1, .height = 1}},
      {"OnePixel24", {.bits = 24, .width = 1, .height = 1}},
      {"OnePixel32", {.bits = 32, .width = 1, .height = 1}},
      {"Width2_24", {.bits = 24, .width = 2, .height = 3}},
      {"Width3_24", {.bits = 24, .width = 3, .height = 3}},
      {"Width4_24", {.bits = 24, .width = 4, .height = 3}},
      {"Width31_1", {.bits = 1, .width = 31, .height = 2}},
      {"Width32_1", {.bits = 1, .width = 32, .height = 2}},
      {"Width33_1", {.bits = 1, .width = 33, .height = 2}},
      {"Width7_4", {.bits = 4, .width = 7, .height = 2}},
      {"Width9_4", {.bits = 4, .width = 9, .height = 2}},
      {"OneRowTall", {.bits = 8, .width = 64, .height = 1}},
      {"OneColumnWide", {.bits = 24, .width = 1, .height = 64, .topDown = true}},
  };
  for (const Variant& v : variants) {
    const PlannedBmp bmp = BuildBmp(v.plan);
    corpus.Converts(std::string("Bmp_") + v.name, bmp.file, bmp.picture);
  }
  // The header's file size and image size fields are not relied on.
  const PlannedBmp base = BuildBmp({});
  corpus.Converts("Bmp_WrongSizeFields",
                  Patched(base.file, [](Bytes& f) { Put32(f, 2, 7), Put32(f, 34, 0xFFFFFFFF); }),
                  base.picture);
}

void AddHostileBmpHeaders(Corpus& corpus) {
  const Bytes b24 = BuildBmp({}).file;
  const Bytes b8 = BuildBmp({.bits = 8}).file;
  const Bytes b4 = BuildBmp({.bits = 4}).file;
  const Bytes b1 = BuildBmp({.bits = 1}).file;
  const Bytes b32 = BuildBmp({.bits = 32}).file;
  const Bytes core = BuildBmp({.headerSize = 12, .bits = 8, .width = 9, .height = 5}).file;
  const auto fails = [&corpus](const std::string& name, const Bytes& base,
                               const std::function<void(Bytes&)>& patch) {
    corpus.Fails("Bmp" + name, Patched(base, patch));
  };

  // The signature and files too short for any header.
  fails("Signature_BA", b24, [](Bytes& f) { f[1] = 'A'; });
  fails("Signature_bm", b24, [](Bytes& f) { f[0] = 'b', f[1] = 'm'; });
  fails("Signature_MB", b24, [](Bytes& f) { f[0] = 'M', f[1] = 'B'; });
  corpus.Fails("Bmp_Empty", {});
  corpus.Fails("Bmp_OnlyB", {'B'});
  corpus.Fails("Bmp_OnlyBM", {'B', 'M'});

  for (const std::uint32_t size : {0u, 1u, 11u, 13u, 16u, 39u, 41u, 64u, 100u, 123u, 125u, 0xFFFFu,
                                   0x7FFFFFFFu, 0xFFFFFFFFu}) {
    fails("HeaderSize_" + Tag(size), b24, [size](Bytes& f) { Put32(f, 14, size); });
  }
  // A known header size that the file is too short to hold.
  fails("HeaderSize124InA60ByteFile", b24, [](Bytes& f) { Put32(f, 14, 124), f.resize(60); });

  for (const std::uint16_t planes : std::initializer_list<std::uint16_t>{0, 2, 0xFFFF}) {
    fails("Planes_" + Tag(planes), b24,
          [planes](Bytes& f) { Put16(f, bmpfield::kPlanes, planes); });
  }
  fails("CorePlanes_2", core, [](Bytes& f) { Put16(f, 22, 2); });
  for (const std::uint16_t bits : std::initializer_list<std::uint16_t>{
           0, 2, 3, 5, 6, 7, 9, 12, 15, 16, 17, 31, 33, 48, 64, 0xFFFF}) {
    fails("Bits_" + std::to_string(bits), b24,
          [bits](Bytes& f) { Put16(f, bmpfield::kBits, bits); });
  }
  fails("CoreBits_16", core, [](Bytes& f) { Put16(f, 24, 16); });

  struct Compression {
    const char* name;
    const Bytes* base;
    std::uint32_t value;
  };
  const Compression compressions[] = {
      {"RunLength8", &b8, 1},
      {"RunLength4", &b4, 2},
      {"RunLength4On8Bits", &b8, 2},
      {"RunLength8On4Bits", &b4, 1},
      {"RunLength8On24Bits", &b24, 1},
      {"BitFieldsOn24Bits", &b24, 3},
      {"BitFieldsOn8Bits", &b8, 3},
      {"Jpeg", &b24, 4},
      {"Png", &b24, 5},
      {"AlphaBitFields", &b32, 6},
      {"Cmyk", &b24, 11},
      {"CmykRunLength", &b8, 12},
      {"Huge", &b24, 0x7FFFFFFF},
      {"AllOnes", &b24, 0xFFFFFFFF},
  };
  for (const Compression& c : compressions) {
    fails(std::string("Compression_") + c.name, *c.base,
          [&c](Bytes& f) { Put32(f, bmpfield::kCompression, c.value); });
  }
  // 32 bits with masks other than the plain bytes: 5-6-5, swapped red and blue, and masks that
  // the file ends in the middle of.
  const auto withMasks = [&](const std::string& name, std::uint32_t r, std::uint32_t g,
                             std::uint32_t b) {
    fails("Masks_" + name, b32, [=](Bytes& f) {
      Put32(f, bmpfield::kCompression, 3);
      Insert(f, 54, Bytes(12, 0));
      Put32(f, 54, r), Put32(f, 58, g), Put32(f, 62, b);
      Put32(f, bmpfield::kPixelOffset, 66);
    });
  };
  withMasks("565", 0xF800, 0x07E0, 0x001F);
  withMasks("RedBlueSwapped", 0x000000FF, 0x0000FF00, 0x00FF0000);
  withMasks("AllZero", 0, 0, 0);
  fails("MasksCutShort", b32, [](Bytes& f) { Put32(f, bmpfield::kCompression, 3), f.resize(59); });

  // Sides: zero, negative, the smallest height, past the pixel bound, and products that wrap
  // around in 32 or 64 bits.
  const std::pair<std::uint32_t, std::uint32_t> sides[] = {
      {0, 7},
      {13, 0},
      {0xFFFFFFFF, 7},
      {0xFFFFFFF3, 7},
      {0x80000000, 7},
      {13, 0x80000000},
      {0x7FFFFFFF, 7},
      {13, 0x7FFFFFFF},
      {13, 0x80000001},
      {16385, 16384},
      {16384, 16385},
      {16384, 16384},
      {65536, 65536},
      {0x10001, 0x10000},
      {0x7FFFFFFF, 0x7FFFFFFF},
      {0x10000000, 1},
      {0x10000001, 1},
      {1, 0xF0000000},
  };
  for (const auto& side : sides) {
    fails("Sides_" + Tag(side.first) + "x" + Tag(side.second), b24, [side](Bytes& f) {
      Put32(f, bmpfield::kWidth, side.first), Put32(f, bmpfield::kHeight, side.second);
    });
  }
  fails("CoreSides_0x5", core, [](Bytes& f) { Put16(f, 18, 0); });
  fails("CoreSides_9x0", core, [](Bytes& f) { Put16(f, 20, 0); });
  fails("CoreSides_FFFFxFFFF", core, [](Bytes& f) { Put16(f, 18, 0xFFFF), Put16(f, 20, 0xFFFF); });
  fails("CoreSides_4000x4000", core, [](Bytes& f) { Put16(f, 18, 0x4000), Put16(f, 20, 0x4000); });
  // Rows whose size in bytes wraps around in 32 bits while the pixel count stays in bounds.
  fails("RowSizeWraps32Bits", b32,
        [](Bytes& f) { Put32(f, bmpfield::kWidth, 0x08000000), Put32(f, bmpfield::kHeight, 1); });
  fails("RowSizeWraps24Bits", b24,
        [](Bytes& f) { Put32(f, bmpfield::kWidth, 0x0AAAAAAB), Put32(f, bmpfield::kHeight, 1); });
  fails("LongestRowOf1Bit", b1,
        [](Bytes& f) { Put32(f, bmpfield::kWidth, 0x10000000), Put32(f, bmpfield::kHeight, 1); });
  fails("TotalSizeBeyondTheFile", b24, [](Bytes& f) {
    Put32(f, bmpfield::kWidth, 8192), Put32(f, bmpfield::kHeight, 0xFFFFE000);
  });

  // Colour tables: more entries than the depth has, counts whose size wraps, a table running
  // into the pixels or past the end of the file.
  fails("ColourCount_257", b8, [](Bytes& f) { Put32(f, bmpfield::kColourCount, 257); });
  fails("ColourCount_17", b4, [](Bytes& f) { Put32(f, bmpfield::kColourCount, 17); });
  fails("ColourCount_3On1Bit", b1, [](Bytes& f) { Put32(f, bmpfield::kColourCount, 3); });
  fails("ColourCount_40000000", b8, [](Bytes& f) { Put32(f, bmpfield::kColourCount, 0x40000000); });
  fails("ColourCount_80000000", b8, [](Bytes& f) { Put32(f, bmpfield::kColourCount, 0x80000000); });
  fails("ColourCount_FFFFFFFF", b8, [](Bytes& f) { Put32(f, bmpfield::kColourCount, 0xFFFFFFFF); });
  fails("TableOverlapsThePixels", b8,
        [](Bytes& f) { Put32(f, bmpfield::kPixelOffset, 54 + 4 * 100); });
  fails("TablePastTheEnd", b8, [](Bytes& f) { f.resize(54 + 4 * 200); });
  fails("CoreTableOverlapsThePixels", core,
        [](Bytes& f) { Put32(f, bmpfield::kPixelOffset, 26 + 3 * 255); });

  // Palette indices past a short table.
  fails("IndexPastTable8", b8, [](Bytes& f) { Put32(f, bmpfield::kColourCount, 2); });
  fails("IndexPastTable8_OneColour", b8, [](Bytes& f) { Put32(f, bmpfield::kColourCount, 1); });
  fails("IndexPastTable4", b4, [](Bytes& f) { Put32(f, bmpfield::kColourCount, 3); });
  fails("IndexPastTable1", b1, [](Bytes& f) { Put32(f, bmpfield::kColourCount, 1); });

  // The pixel data's offset: inside the headers, at or past the end, or far beyond.
  for (const std::uint32_t offset :
       {0u, 13u, 14u, 30u, 53u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    fails("PixelOffset_" + Tag(offset), b24,
          [offset](Bytes& f) { Put32(f, bmpfield::kPixelOffset, offset); });
  }
  fails("PixelOffsetAtTheEnd", b24,
        [](Bytes& f) { Put32(f, bmpfield::kPixelOffset, static_cast<std::uint32_t>(f.size())); });
  fails("PixelOffsetPastTheEnd", b24, [](Bytes& f) {
    Put32(f, bmpfield::kPixelOffset, static_cast<std::uint32_t>(f.size() + 1));
  });
  fails("PixelOffsetOneRowLate", b24, [](Bytes& f) { Put32(f, bmpfield::kPixelOffset, 54 + 40); });
}

// Each file cut at lengths from the signature to the last byte: those that still hold every
// pixel convert, the rest fail.
void AddCutBmps(Corpus& corpus) {
  struct Base {
    const char* name;
    BmpPlan plan;
  };
  const Base bases[] = {
      {"24", {}},
      {"8", {.bits = 8}},
      {"1", {.bits = 1}},
      {"32Masks", {.bits = 32, .bitfields = true}},
      {"Core8", {.headerSize = 12, .bits = 8, .width = 9, .height = 5}},
      {"Header124", {.headerSize = 124, .bits = 24}},
  };
  for (const Base& base : bases) {
    const PlannedBmp bmp = BuildBmp(base.plan);
    const std::size_t table = bmp.pixelOffset - bmp.tableStart;
    std::set<std::size_t> lengths = {1,
                                     2,
                                     13,
                                     17,
                                     18,
                                     29,
                                     53,
                                     bmp.pixelOffset,
                                     bmp.pixelOffset + 1,
                                     bmp.pixelOffset + bmp.stride + 1,
                                     bmp.complete - 1,
                                     bmp.complete,
                                     bmp.file.size() - 1};
    if (table > 0) {
      lengths.insert(bmp.tableStart + 1);
      lengths.insert(bmp.tableStart + table / 2);
    }
    for (const std::size_t length : lengths) {
      if (length >= bmp.file.size()) continue;
      const std::string name = std::string("BmpCut_") + base.name + "_at" + std::to_string(length);
      if (length >= bmp.complete) {
        corpus.Converts(name, Cut(bmp.file, length), bmp.picture);
      } else {
        corpus.Fails(name, Cut(bmp.file, length));
      }
    }
  }
}

// ---- JPEG files ------------------------------------------------------------------------------

std::uint16_t Be16(const Bytes& f, std::size_t at) {
  return static_cast<std::uint16_t>(f.at(at) << 8 | f.at(at + 1));
}

void PutBe16(Bytes& f, std::size_t at, std::uint32_t value) {
  f.at(at) = static_cast<std::uint8_t>(value >> 8);
  f.at(at + 1) = static_cast<std::uint8_t>(value);
}

// A marker of the whole file, scans and restart markers included.
struct Marker {
  std::size_t at = 0;  // of the FF
  std::uint8_t code = 0;
  std::size_t length = 0;  // of the segment after the marker, length bytes included; 0 if none
};

bool StandsAlone(std::uint8_t code) {
  return code == 0xD8 || code == 0xD9 || code == 0x01 || (code >= 0xD0 && code <= 0xD7);
}

std::vector<Marker> Markers(const Bytes& f) {
  std::vector<Marker> markers;
  std::size_t at = 0;
  while (at + 1 < f.size()) {
    if (f[at] != 0xFF || f[at + 1] == 0xFF || f[at + 1] == 0x00) {
      ++at;  // entropy data, stuffing and fill bytes
      continue;
    }
    Marker m{at, f[at + 1], 0};
    if (!StandsAlone(m.code)) {
      if (at + 4 > f.size()) break;
      m.length = Be16(f, at + 2);
    }
    markers.push_back(m);
    if (m.code == 0xD9) break;
    // Segments are stepped over whole; inside a scan, markers are found byte by byte.
    at += 2 + m.length;
  }
  return markers;
}

std::vector<Marker> MarkersOf(const Bytes& f, std::uint8_t code) {
  std::vector<Marker> found;
  for (const Marker& m : Markers(f)) {
    if (m.code == code) found.push_back(m);
  }
  return found;
}

Marker FirstOf(const Bytes& f, std::uint8_t code) {
  const std::vector<Marker> found = MarkersOf(f, code);
  if (found.empty()) throw std::logic_error("no marker " + Hex(code));
  return found.front();
}

// The file without every segment of that marker.
Bytes WithoutSegments(const Bytes& f, std::uint8_t code) {
  Bytes out = f;
  const std::vector<Marker> found = MarkersOf(f, code);
  for (auto m = found.rbegin(); m != found.rend(); ++m) {
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(m->at),
              out.begin() + static_cast<std::ptrdiff_t>(m->at + 2 + m->length));
  }
  return out;
}

Bytes Segment(std::uint8_t code, const Bytes& body) {
  Bytes segment = {0xFF, code, 0, 0};
  PutBe16(segment, 2, static_cast<std::uint32_t>(body.size() + 2));
  segment.insert(segment.end(), body.begin(), body.end());
  return segment;
}

// Replaces the body of the first segment of that marker, its length with it.
Bytes WithBody(const Bytes& f, std::uint8_t code, const Bytes& body) {
  const Marker m = FirstOf(f, code);
  Bytes out(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(m.at));
  const Bytes segment = Segment(code, body);
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), f.begin() + static_cast<std::ptrdiff_t>(m.at + 2 + m.length), f.end());
  return out;
}

Bytes BodyOf(const Bytes& f, const Marker& m) {
  return Bytes(f.begin() + static_cast<std::ptrdiff_t>(m.at + 4),
               f.begin() + static_cast<std::ptrdiff_t>(m.at + 2 + m.length));
}

// The entropy data of every scan, as [begin, end) ranges.
std::vector<std::pair<std::size_t, std::size_t>> ScanRanges(const Bytes& f) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  const std::vector<Marker> markers = Markers(f);
  for (std::size_t i = 0; i + 1 < markers.size(); ++i) {
    if (markers[i].code != 0xDA) continue;
    const std::size_t begin = markers[i].at + 2 + markers[i].length;
    std::size_t next = i + 1;
    while (next < markers.size() && markers[next].code >= 0xD0 && markers[next].code <= 0xD7)
      ++next;
    ranges.emplace_back(begin, next < markers.size() ? markers[next].at : f.size());
  }
  return ranges;
}

// The file with the entropy data of every scan removed: only headers and markers remain.
Bytes WithEmptyScans(const Bytes& f) {
  Bytes out = f;
  const auto ranges = ScanRanges(f);
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(r->first),
              out.begin() + static_cast<std::ptrdiff_t>(r->second));
  }
  return out;
}

void SetSides(Bytes& f, std::uint32_t width, std::uint32_t height) {
  const std::size_t frame = FrameBody(f);
  PutBe16(f, frame + 1, height);
  PutBe16(f, frame + 3, width);
}

// The upright picture of a file stored with an EXIF orientation: the turns that undo it.
Image Upright(const Image& stored, int orientation) {
  switch (orientation) {
    case 2: return MirrorAcross(stored);
    case 3: return MirrorDown(MirrorAcross(stored));
    case 4: return MirrorDown(stored);
    case 5: return Transpose(stored);
    case 6: return Transpose(MirrorDown(stored));
    case 7: return Transpose(MirrorDown(MirrorAcross(stored)));
    case 8: return Transpose(MirrorAcross(stored));
    default: return stored;
  }
}

// A smooth run of inks and the colours they stand for: an Adobe file stores inks inverted, so a
// channel is ink x black / 255 of the stored values.
struct Inks {
  std::vector<std::uint8_t> stored;
  Image colours;
};

Inks SmoothInks(int width, int height) {
  Inks inks{{}, Image(width, height)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int c = 255 - 3 * x, m = 100 + 4 * y, ye = 60 + 3 * x, k = 255 - 3 * y;
      inks.stored.insert(inks.stored.end(),
                         {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(m),
                          static_cast<std::uint8_t>(ye), static_cast<std::uint8_t>(k)});
      std::uint8_t* p = inks.colours.At(x, y);
      p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
      p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
      p[2] = static_cast<std::uint8_t>((ye * k + 127) / 255);
    }
  }
  return inks;
}

std::vector<std::uint8_t> GreyRamp(int width, int height) {
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    grey[i] = static_cast<std::uint8_t>(i % width * 5 + i / width * 2);
  }
  return grey;
}

// A progressive, arithmetic-coded grey picture of the given size whose DC scan is followed by
// `acScans` scans of all AC coefficients, all without data: arithmetic decoding reads zeros past
// the end of a scan's data, so every scan is a whole pass over the picture's blocks.
Bytes EmptyArithmeticScans(int width, int height, int acScans) {
  Bytes f = {0xFF, 0xD8};
  Bytes dqt = {0};
  dqt.insert(dqt.end(), 64, 1);
  const Bytes dqtSegment = Segment(0xDB, dqt);
  f.insert(f.end(), dqtSegment.begin(), dqtSegment.end());
  Bytes frame = {8, 0, 0, 0, 0, 1, 1, 0x11, 0};
  PutBe16(frame, 1, static_cast<std::uint32_t>(height));
  PutBe16(frame, 3, static_cast<std::uint32_t>(width));
  const Bytes frameSegment = Segment(0xCA, frame);
  f.insert(f.end(), frameSegment.begin(), frameSegment.end());
  const Bytes dc = Segment(0xDA, {1, 1, 0x00, 0, 0, 0});
  f.insert(f.end(), dc.begin(), dc.end());
  const Bytes ac = Segment(0xDA, {1, 1, 0x00, 1, 63, 0});
  for (int i = 0; i < acScans; ++i) f.insert(f.end(), ac.begin(), ac.end());
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

struct JpegBase {
  std::string name;
  Bytes file;
};

void AddValidJpegs(Corpus& corpus, const std::vector<JpegBase>& bases) {
  for (const JpegBase& base : bases) {
    corpus.Converts("Jpeg_" + base.name, base.file, DecodeJpeg(base.file), 0.5);
  }
  const Inks inks = SmoothInks(48, 32);
  corpus.Converts("Jpeg_Cmyk", MakeCmykJpeg(48, 32, inks.stored), inks.colours, 8);
  corpus.Converts("Jpeg_Ycck", MakeYcckJpeg(48, 32, inks.stored), inks.colours, 8);

  const Image gradient = Gradient(48, 32);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const Bytes file = MakeJpeg(
        gradient, {.quality = 90, .app1 = ExifOrientationBlock(orientation, orientation % 2 == 0)});
    corpus.Converts("Jpeg_Orientation" + std::to_string(orientation), file,
                    Upright(DecodeJpeg(file), orientation), 0.5);
  }
  const std::pair<int, int> sizes[] = {{1, 1}, {7, 3}, {17, 9}, {1, 40}, {40, 1}, {8, 8}, {16, 16}};
  for (const auto& [width, height] : sizes) {
    const Bytes file = MakeJpeg(Gradient(width, height), {.quality = 90});
    corpus.Converts("Jpeg_Size" + std::to_string(width) + "x" + std::to_string(height), file,
                    DecodeJpeg(file), 0.5);
  }
  const Bytes scans190 = MakeJpeg(Noise(16, 16, 9), {90, false, {}, 0});
  corpus.Converts("Jpeg_190Scans", scans190, DecodeJpeg(scans190), 0.5);
}

// EXIF blocks that are damaged or say nothing usable: the picture comes out as stored, unless
// the orientation entry can still be read.
void AddOddExif(Corpus& corpus) {
  const Image gradient = Gradient(48, 32);
  const auto withExif = [&](const std::string& name, int shown,
                            const std::function<void(Bytes&)>& damage) {
    Bytes block = ExifOrientationBlock(6, false);
    damage(block);
    const Bytes file = MakeJpeg(gradient, {.quality = 90, .app1 = block});
    corpus.Converts("JpegExif_" + name, file, Upright(DecodeJpeg(file), shown), 0.5);
  };
  // ExifOrientationBlock lays out: "Exif\0\0", the TIFF header at 6, the directory at 14 with
  // its count, a Make entry at 16 and the Orientation entry at 28 (tag, type, count, value).
  withExif("Orientation0", 1, [](Bytes& b) { b[36] = 0; });
  withExif("Orientation9", 1, [](Bytes& b) { b[36] = 9; });
  withExif("OrientationFFFF", 1, [](Bytes& b) { b[36] = 0xFF, b[37] = 0xFF; });
  withExif("OrientationAsLong", 1, [](Bytes& b) { b[30] = 4; });
  withExif("OrientationCount2", 1, [](Bytes& b) { b[32] = 2; });
  withExif("DirectoryPastTheEnd", 1,
           [](Bytes& b) { b[10] = 0xF0, b[11] = 0xFF, b[12] = 0xFF, b[13] = 0xFF; });
  withExif("DirectoryAtTheLastByte", 1,
           [](Bytes& b) { b[10] = static_cast<std::uint8_t>(b.size() - 7); });
  withExif("EntryCountFFFFBeforeTheEntries", 6, [](Bytes& b) { b[14] = 0xFF, b[15] = 0xFF; });
  withExif("EntryCountFFFFWithoutOrientation", 1,
           [](Bytes& b) { b[14] = 0xFF, b[15] = 0xFF, b.resize(28); });
  withExif("TiffMagic43", 1, [](Bytes& b) { b[8] = 43; });
  withExif("ByteOrderIM", 1, [](Bytes& b) { b[7] = 'M'; });
  withExif("CutAfterTheCount", 1, [](Bytes& b) { b.resize(16); });
  withExif("CutInTheEntry", 1, [](Bytes& b) { b.resize(34); });
  withExif("OnlyTheName", 1, [](Bytes& b) { b.resize(6); });
  withExif("NoExifName", 1, [](Bytes& b) { b[0] = 'X'; });
}

// Harmless oddities: the picture is the one the intact file holds.
void AddHarmlessJpegs(Corpus& corpus, const Bytes& base) {
  const Image picture = DecodeJpeg(base);
  const std::size_t afterApp0 = FirstOf(base, 0xE0).at + 2 + FirstOf(base, 0xE0).length;
  const std::size_t eoi = base.size() - 2;
  const auto converts = [&](const std::string& name, const std::function<void(Bytes&)>& change) {
    corpus.Converts("JpegHarmless_" + name, Patched(base, change), picture, 0.5);
  };
  converts("StrayBytesBeforeAMarker", [&](Bytes& f) { Insert(f, afterApp0, {0x12, 0x34, 0x56}); });
  converts("FillBytesBeforeAMarker", [&](Bytes& f) { Insert(f, afterApp0, {0xFF, 0xFF, 0xFF}); });
  converts("FourBytesBeforeTheEnd", [&](Bytes& f) { Insert(f, eoi, {0, 0, 0, 0}); });
  converts("GarbageAfterTheEnd", [](Bytes& f) { f.insert(f.end(), 100, 0xA7); });
  converts("Comment", [&](Bytes& f) { Insert(f, afterApp0, Segment(0xFE, {'h', 'i'})); });
  converts("EmptyComment", [&](Bytes& f) { Insert(f, afterApp0, Segment(0xFE, {})); });
  converts("UnknownApplicationSegments", [&](Bytes& f) {
    for (std::uint8_t app = 0xE2; app <= 0xEF; ++app)
      Insert(f, afterApp0, Segment(app, Bytes(40, app)));
  });
  converts("JfifVersion2", [](Bytes& f) { f[FirstOf(f, 0xE0).at + 9] = 2; });
  converts("AdobeSegmentWithUnknownTransform", [&](Bytes& f) {
    Insert(f, afterApp0, Segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 7}));
  });
  converts("ExtendedSequentialFrame", [](Bytes& f) { f[FirstOf(f, 0xC0).at + 1] = 0xC1; });
  converts("NoHuffmanTables", [](Bytes& f) { f = WithoutSegments(f, 0xC4); });
  // libjpeg steps over an application segment's body by its length; a length too short to be
  // one leaves the body to be skipped as stray bytes before the next marker.
  converts("App0Length0", [](Bytes& f) { PutBe16(f, FirstOf(f, 0xE0).at + 2, 0); });
  converts("App0Length1", [](Bytes& f) { PutBe16(f, FirstOf(f, 0xE0).at + 2, 1); });
  converts("TemMarker", [&](Bytes& f) { Insert(f, afterApp0, {0xFF, 0x01}); });
  converts("RestartMarkerAmongSegments", [&](Bytes& f) { Insert(f, afterApp0, {0xFF, 0xD3}); });
}

// Each base cut at lengths from the start marker to the last byte: every one fails.
void AddCutJpegs(Corpus& corpus, const std::vector<JpegBase>& bases) {
  for (const JpegBase& base : bases) {
    const Bytes& f = base.file;
    const std::size_t scan = ScanStart(f);
    const std::size_t data = f.size() - scan;
    const Marker dqt = FirstOf(f, 0xDB);
    const std::size_t frame = FrameBody(f);
    std::set<std::size_t> lengths = {1,
                                     2,
                                     3,
                                     4,
                                     20,
                                     dqt.at + 2 + dqt.length / 2,
                                     frame + 3,
                                     scan - 3,
                                     scan,
                                     scan + 1,
                                     scan + data / 4,
                                     scan + data / 2,
                                     scan + 3 * data / 4,
                                     f.size() - 2,
                                     f.size() - 1};
    for (const std::size_t length : lengths) {
      corpus.Fails("JpegCut_" + base.name + "_at" + std::to_string(length), Cut(f, length));
    }
  }
}

void AddDamagedEntropyData(Corpus& corpus, const std::vector<JpegBase>& bases) {
  for (const JpegBase& base : bases) {
    // The largest scan's data.
    const auto ranges = ScanRanges(base.file);
    const auto [begin, end] = *std::max_element(
        ranges.begin(), ranges.end(),
        [](const auto& a, const auto& b) { return a.second - a.first < b.second - b.first; });
    // Damage that decoding may or may not notice: a byte changed at points through the data.
    for (const int percent : {10, 45, 70, 95}) {
      Bytes f = base.file;
      std::size_t at = begin + (end - begin) * static_cast<std::size_t>(percent) / 100;
      while (at + 1 < end && (f[at] == 0xFF || f[at - 1] == 0xFF)) ++at;
      f[at] ^= 0x5A;
      if (f[at] == 0xFF) f[at] = 0x7F;
      corpus.Either("JpegFlip_" + base.name + "_at" + std::to_string(percent), f);
    }
    Bytes zeroed = base.file;
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(begin),
              zeroed.begin() + static_cast<std::ptrdiff_t>(end), 0);
    corpus.Either("JpegZeroedScan_" + base.name, zeroed);
    // Arithmetic decoding takes the missing data for zeros; Huffman decoding runs into a marker.
    if (base.name.find("Arithmetic") != std::string::npos) {
      corpus.Either("JpegEmptyScans_" + base.name, WithEmptyScans(base.file));
    } else {
      corpus.Fails("JpegEmptyScans_" + base.name, WithEmptyScans(base.file));
      // A marker in the middle of the last scan's data.
      Bytes marked = base.file;
      std::size_t at = begin + (end - begin) / 2;
      while (marked[at - 1] == 0xFF) ++at;
      Insert(marked, at, {0xFF, 0xD3});
      corpus.Fails("JpegMarkerInScan_" + base.name, marked);
    }
  }
}

void AddDamagedJpegStructure(Corpus& corpus, const Bytes& base) {
  const auto fails = [&](const std::string& name, const std::function<void(Bytes&)>& damage) {
    corpus.Fails("Jpeg" + name, Patched(base, damage));
  };
  const Marker app0 = FirstOf(base, 0xE0);
  const Marker dqt = FirstOf(base, 0xDB);
  const Marker sof = FirstOf(base, 0xC0);
  const Marker dht = FirstOf(base, 0xC4);
  const Marker sos = FirstOf(base, 0xDA);
  const Bytes frame = BodyOf(base, sof);
  const Bytes scan = BodyOf(base, sos);

  // Markers out of place or of kinds no reader handles.
  fails("NoStartMarker", [](Bytes& f) { f[0] = 0, f[1] = 0; });
  fails("StartMarkerTwice", [](Bytes& f) { Insert(f, 2, {0xFF, 0xD8}); });
  fails("OnlyStartAndEnd", [](Bytes& f) { f = {0xFF, 0xD8, 0xFF, 0xD9}; });
  fails("EndAfterTheFrame", [&](Bytes& f) {
    f = Cut(f, sof.at + 2 + sof.length), f.insert(f.end(), {0xFF, 0xD9});
  });
  fails("EndAfterTheScanHeader", [&](Bytes& f) {
    f = Cut(f, sos.at + 2 + sos.length), f.insert(f.end(), {0xFF, 0xD9});
  });
  fails("ReservedMarker02", [&](Bytes& f) { Insert(f, app0.at, {0xFF, 0x02, 0, 2}); });
  fails("ReservedMarkerC8", [&](Bytes& f) { Insert(f, app0.at, Segment(0xC8, {1, 2})); });
  fails("ReservedMarkerF0", [&](Bytes& f) { Insert(f, app0.at, Segment(0xF0, {1, 2})); });
  fails("NoFrame", [](Bytes& f) { f = WithoutSegments(f, 0xC0); });
  fails("TwoFrames", [&](Bytes& f) { Insert(f, sof.at, Segment(0xC0, frame)); });
  fails("LosslessFrame", [&](Bytes& f) { f[sof.at + 1] = 0xC3; });
  fails("HierarchicalFrame", [&](Bytes& f) { f[sof.at + 1] = 0xC5; });
  fails("NoQuantisationTables", [](Bytes& f) { f = WithoutSegments(f, 0xDB); });
  fails("ExtraneousBytesAfterTheScan", [](Bytes& f) { f.insert(f.end() - 2, 64, 0); });

  // Segment lengths.
  fails("FrameLength0", [&](Bytes& f) { PutBe16(f, sof.at + 2, 0); });
  fails("QuantisationLength1", [&](Bytes& f) { PutBe16(f, dqt.at + 2, 1); });
  fails("SegmentLengthPastTheEnd", [&](Bytes& f) { PutBe16(f, app0.at + 2, 0xFFFF); });
  fails("QuantisationLengthShort", [&](Bytes& f) { PutBe16(f, dqt.at + 2, 40); });
  fails("FrameLengthLong",
        [&](Bytes& f) { PutBe16(f, sof.at + 2, static_cast<std::uint32_t>(sof.length + 1)); });
  fails("ScanLengthLong",
        [&](Bytes& f) { PutBe16(f, sos.at + 2, static_cast<std::uint32_t>(sos.length + 1)); });

  // Tables.
  fails("QuantisationTableIndex4", [&](Bytes& f) { f[dqt.at + 4] = 4; });
  fails("HuffmanTableClass2", [&](Bytes& f) { f[dht.at + 4] = 0x20; });
  fails("HuffmanTableIndex4", [&](Bytes& f) { f[dht.at + 4] = 0x04; });
  fails("HuffmanCountsPast256", [&](Bytes& f) {
    Insert(f, dht.at, Segment(0xC4, {0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255}));
  });
  // Defined after the file's own tables, so that it replaces one of them.
  fails("HuffmanCodesOverfull", [&](Bytes& f) {
    Insert(f, sos.at, Segment(0xC4, {0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}));
  });
  fails("HuffmanDcSymbolPast15", [&](Bytes& f) {
    Insert(f, sos.at, Segment(0xC4, {0x00, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}));
  });

  // The frame: precision, sides, components, sampling, table selectors.
  const std::size_t body = sof.at + 4;
  for (const std::uint8_t bits : std::initializer_list<std::uint8_t>{0, 7, 12, 16}) {
    fails("Precision" + std::to_string(bits), [&](Bytes& f) { f[body] = bits; });
  }
  const std::pair<std::uint32_t, std::uint32_t> sides[] = {
      {0, 32}, {48, 0}, {65000, 65000}, {65535, 65535}, {16385, 16384}, {16384, 16384}, {65535, 1}};
  for (const auto& side : sides) {
    fails("Sides" + std::to_string(side.first) + "x" + std::to_string(side.second),
          [&side](Bytes& f) { SetSides(f, side.first, side.second); });
  }
  fails("NoComponents", [&](Bytes& f) { f = WithBody(f, 0xC0, Cut(frame, 6)), f[body + 5] = 0; });
  fails("TwoComponents", [&](Bytes& f) { f = WithBody(f, 0xC0, Cut(frame, 12)), f[body + 5] = 2; });
  fails("FiveComponents", [&](Bytes& f) {
    Bytes five = frame;
    five[5] = 5;
    five.insert(five.end(), {4, 0x11, 1, 5, 0x11, 1});
    f = WithBody(f, 0xC0, five);
  });
  fails("ScanOfAnUnknownComponent", [&](Bytes& f) { f[sos.at + 5] = 9; });
  fails("SamplingZero", [&](Bytes& f) { f[body + 7] = 0x00; });
  fails("SamplingFive", [&](Bytes& f) { f[body + 7] = 0x55; });
  fails("McuOf18Blocks", [&](Bytes& f) { f[body + 7] = 0x44; });
  fails("UndefinedQuantisationTable", [&](Bytes& f) { f[body + 8] = 3; });
  fails("QuantisationSelector9", [&](Bytes& f) { f[body + 8] = 9; });

  // The scan header.
  const std::size_t scanBody = sos.at + 4;
  const std::size_t spectral = scanBody + 1 + 2 * scan[0];
  fails("ScanOfNoComponents", [&](Bytes& f) { f[scanBody] = 0; });
  fails("ScanOfFiveComponents", [&](Bytes& f) { f[scanBody] = 5; });
  fails("ScanHuffmanSelector4", [&](Bytes& f) { f[scanBody + 2] = 0x40; });
  fails("SequentialScanStartingAt1", [&](Bytes& f) { f[spectral] = 1; });
  fails("SequentialScanEndingAt0", [&](Bytes& f) { f[spectral + 1] = 0; });
  fails("SequentialScanWithApproximation", [&](Bytes& f) { f[spectral + 2] = 0x11; });
  fails("ScanBeforeTheFrame", [&](Bytes& f) {
    const Bytes frameSegment = Segment(0xC0, frame);
    f = WithoutSegments(f, 0xC0);
    f.insert(f.end() - 2, frameSegment.begin(), frameSegment.end());
  });
  // A run of one bits is no Huffman code: libjpeg checks codes one by one only near the end of
  // the data and elsewhere reads on out of step.
  fails("BadHuffmanCodeEarly", [](Bytes& f) { PutOneBits(f, ScanStart(f) + 40); });
  fails("BadHuffmanCodeNearTheEnd", [](Bytes& f) { PutOneBits(f, f.size() - 60); });
}

void AddDamagedRestarts(Corpus& corpus, const Bytes& huffman, const Bytes& arithmetic) {
  for (const auto& [name, base] :
       {std::pair{"Huffman", &huffman}, std::pair{"Arithmetic", &arithmetic}}) {
    const std::vector<Marker> restarts = MarkersOf(*base, 0xD0);
    const Marker dri = FirstOf(*base, 0xDD);
    const std::string prefix = std::string("JpegRestart") + name + "_";
    corpus.Fails(prefix + "WrongNumber",
                 Patched(*base, [&](Bytes& f) { f[restarts.front().at + 1] = 0xD5; }));
    corpus.Fails(prefix + "MarkerMissing", Patched(*base, [&](Bytes& f) {
                   f.erase(f.begin() + static_cast<std::ptrdiff_t>(restarts.front().at),
                           f.begin() + static_cast<std::ptrdiff_t>(restarts.front().at + 2));
                 }));
    const Bytes longer = Patched(*base, [&](Bytes& f) {
      PutBe16(f, dri.at + 4, static_cast<std::uint32_t>(Be16(f, dri.at + 4) + 1));
    });
    if (std::string(name) == "Huffman") {
      corpus.Fails(prefix + "IntervalLonger", longer);
      // Without the interval the markers stand in the middle of the data.
      corpus.Fails(prefix + "NoInterval", WithoutSegments(*base, 0xDD));
      corpus.Fails(prefix + "IntervalZero",
                   Patched(*base, [&](Bytes& f) { PutBe16(f, dri.at + 4, 0); }));
    } else {
      // Arithmetic decoding meets the marker early and reads zeros up to it, as the format lets
      // it; the decoding then runs out of step, which it may or may not notice.
      corpus.Either(prefix + "IntervalLonger", longer);
    }
  }
}

void AddDamagedArithmetic(Corpus& corpus, const Bytes& base) {
  const std::size_t sos = FirstOf(base, 0xDA).at;
  const auto fails = [&](const std::string& name, const Bytes& conditioning) {
    corpus.Fails("JpegArithmetic_" + name,
                 Patched(base, [&](Bytes& f) { Insert(f, sos, Segment(0xCC, conditioning)); }));
  };
  fails("DcBoundsCrossed", {0x00, 0x05});  // L = 5 above U = 0
  fails("AcConditioning0", {0x10, 0});     // Kx must be 1..63
  fails("AcConditioning64", {0x10, 64});
  fails("ConditioningIndex32", {0x20, 0x10});
  fails("ConditioningCutShort", {0x00});
}

void AddDamagedProgression(Corpus& corpus, const Bytes& progressive, const Bytes& progressive444) {
  const std::vector<Marker> scans = MarkersOf(progressive, 0xDA);
  // The header fields of a scan: Ss, Se, then Ah and Al in one byte.
  const auto spectral = [&](const Marker& m) { return m.at + 4 + 1 + 2 * progressive[m.at + 4]; };
  const auto fails = [&](const std::string& name, const std::function<void(Bytes&)>& damage) {
    corpus.Fails("JpegProgression_" + name, Patched(progressive, damage));
  };
  fails("AcBeforeDc", [&](Bytes& f) { f[spectral(scans[0])] = 1, f[spectral(scans[0]) + 1] = 5; });
  fails("DcScanEndingAt3", [&](Bytes& f) { f[spectral(scans[0]) + 1] = 3; });
  fails("SpectrumBackwards",
        [&](Bytes& f) { f[spectral(scans[1])] = 5, f[spectral(scans[1]) + 1] = 1; });
  fails("SpectrumPast63", [&](Bytes& f) { f[spectral(scans[1]) + 1] = 64; });
  fails("ApproximationPast13", [&](Bytes& f) { f[spectral(scans[1]) + 2] = 0x0E; });
  for (const Marker& m : scans) {
    const std::uint8_t approximation = progressive[spectral(m) + 2];
    if ((approximation >> 4) == 0 || progressive[spectral(m)] == 0) continue;
    fails("RefinementOutOfStep",
          [&](Bytes& f) { f[spectral(m) + 2] = static_cast<std::uint8_t>(approximation + 0x10); });
    break;
  }
  // More scans than any encoder writes: refused by count however small the picture.
  corpus.Fails("JpegProgression_1135Scans", MakeJpeg(Noise(16, 16, 9), {90, false, {}, 5}));
  corpus.Fails("JpegProgression_1891Scans", MakeJpeg(Noise(8, 8, 3), {90, false, {}, 9}));
  corpus.Fails("JpegProgression_1001EmptyArithmeticScans", EmptyArithmeticScans(64, 64, 1000));
  // Each scan of a large picture is a pass over every one of its blocks: a few hundred scans
  // without data must be refused long before they have all been decoded.
  corpus.Fails("JpegProgression_4096Square200EmptyArithmeticScans",
               EmptyArithmeticScans(4096, 4096, 200));
  corpus.Fails("JpegProgression_2048Square900EmptyArithmeticScans",
               EmptyArithmeticScans(2048, 2048, 900));
  // A progressive 4:4:4 picture this size needs 1.5 GiB of coefficients, more than the decoder
  // is allowed: it must be refused before that memory is taken.
  corpus.Fails("JpegProgression_16384SquareFullChroma",
               Patched(progressive444, [](Bytes& f) { SetSides(f, 16384, 16384); }));
}

void AddFourInkJpegs(Corpus& corpus) {
  const Inks inks = SmoothInks(48, 32);
  const Bytes cmyk = MakeCmykJpeg(48, 32, inks.stored);
  const Bytes ycck = MakeYcckJpeg(48, 32, inks.stored);
  // Another reading of the inks, but a picture all the same.
  corpus.Converts("JpegInks_CmykWithoutAdobeSegment", WithoutSegments(cmyk, 0xEE));
  corpus.Converts("JpegInks_YcckReadAsCmyk",
                  Patched(ycck, [](Bytes& f) { f[FirstOf(f, 0xEE).at + 15] = 0; }));
  corpus.Fails("JpegInks_YcckSides65000",
               Patched(ycck, [](Bytes& f) { SetSides(f, 65000, 65000); }));
}

// ICC profiles in APP2 pieces and Exif colour spaces: a valid profile converts the colours; one
// whose pieces do not fit together, or that is damaged, leaves the picture as stored.
void AddOddProfiles(Corpus& corpus, const Bytes& base) {
  const Image picture = DecodeJpeg(base);
  const std::size_t afterApp0 = FirstOf(base, 0xE0).at + 2 + FirstOf(base, 0xE0).length;
  const auto piece = [](unsigned sequence, unsigned count, const Bytes& data) {
    return Segment(0xE2, IccPiece(sequence, count, data));
  };
  const auto withSegments = [&](const std::vector<Bytes>& segments) {
    Bytes f = base;
    for (auto s = segments.rbegin(); s != segments.rend(); ++s) Insert(f, afterApp0, *s);
    return f;
  };
  const Bytes p3 = DisplayP3Profile();
  const auto inPieces = [](const Bytes& profile, std::size_t size) {
    std::vector<Bytes> segments;
    for (const Bytes& body : IccPieces(profile, size)) segments.push_back(Segment(0xE2, body));
    return segments;
  };
  corpus.Converts("JpegIcc_DisplayP3", withSegments({piece(1, 1, p3)}));
  corpus.Converts("JpegIcc_DisplayP3In255Pieces",
                  withSegments(inPieces(p3, (p3.size() + 254) / 255)));

  const auto asStored = [&](const std::string& caseName, const Bytes& file) {
    corpus.Converts("JpegIcc_" + caseName, file, picture, 0.5);
  };
  const auto withHeader = [&](std::size_t at, std::uint32_t value) {
    Bytes profile = p3;
    for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    return withSegments({piece(1, 1, profile)});
  };
  asStored("CountZero", withSegments({piece(1, 0, p3)}));
  asStored("SequenceZero", withSegments({piece(0, 1, p3)}));
  asStored("SequencePastTheCount", withSegments({piece(2, 1, p3)}));
  asStored("PieceOneTwice", withSegments({piece(1, 2, p3), piece(1, 2, p3)}));
  asStored("CountsDisagree", withSegments({piece(1, 2, p3), piece(2, 3, p3)}));
  Bytes nameOnly = IccPiece(0, 0, {});
  nameOnly.resize(nameOnly.size() - 2);  // without the sequence number and count
  asStored("OnlyTheName", withSegments({Segment(0xE2, nameOnly)}));
  asStored("EmptyPiece", withSegments({piece(1, 1, {})}));
  asStored("HeaderSizeFFFFFFFF", withHeader(0, 0xFFFFFFFF));
  asStored("HeaderSizeZero", withHeader(0, 0));
  asStored("TagCountFFFFFFFF", withHeader(128, 0xFFFFFFFF));
  // Little CMS passes over a tag that lies beyond the profile; the profile then serves or not
  // by the tags left.
  corpus.Converts("JpegIcc_FirstTagPastTheEnd", withHeader(136, 0x7FFFFFF0));
  std::vector<Bytes> tooMany = inPieces(p3, (p3.size() + 254) / 255);
  tooMany.push_back(piece(1, 255, {}));
  asStored("256Pieces", withSegments(tooMany));

  // ExifAdobeRgbBlock lays out, little-endian: the TIFF header at 6, the first directory at 14,
  // the Exif directory at 32 (ColorSpace at 34, the interoperability pointer at 46), the
  // interoperability directory at 62 (the index's count at 68, its text at 72).
  const auto withExif = [&](const std::string& caseName,
                            const std::function<void(Bytes&)>& damage) {
    Bytes block = ExifAdobeRgbBlock(false);
    damage(block);
    asStored("Exif" + caseName, MakeJpeg(Gradient(48, 32), {.quality = 90, .app1 = block}));
  };
  withExif("InteroperabilityPastTheEnd", [](Bytes& b) { b[54] = 0xF0, b[55] = 0xFF; });
  withExif("ColourSpaceAsLong", [](Bytes& b) { b[36] = 4; });
  withExif("ColourSpaceSrgb", [](Bytes& b) { b[42] = 1, b[43] = 0; });
  withExif("IndexCount100", [](Bytes& b) { b[68] = 100; });
  withExif("IndexR98", [](Bytes& b) { b[73] = '9', b[74] = '8'; });
  withExif("CutInTheInteroperability", [](Bytes& b) { b.resize(66); });
}

}  // namespace

std::vector<HostileCase> HostileCorpus() {
  Corpus corpus;
  AddValidBmps(corpus);
  AddHostileBmpHeaders(corpus);
  AddCutBmps(corpus);

  const Image gradient = Gradient(48, 32);
  const std::vector<JpegBase> bases = {
      {"Baseline", MakeJpeg(gradient, {.quality = 90})},
      {"FullChroma", MakeJpeg(gradient, {.quality = 90, .fullChroma = true})},
      {"Progressive", MakeJpeg(gradient, {.quality = 90, .progressive = true})},
      {"Arithmetic", MakeJpeg(gradient, {.quality = 90, .arithmetic = true})},
      {"ArithmeticProgressive",
       MakeJpeg(gradient, {.quality = 90, .arithmetic = true, .progressive = true})},
      {"Restart", MakeJpeg(gradient, {.quality = 90, .restartRows = 1})},
      {"ArithmeticRestart",
       MakeJpeg(gradient, {.quality = 90, .arithmetic = true, .restartRows = 1})},
      {"Grey", MakeGreyJpeg(48, 32, GreyRamp(48, 32))},
  };
  AddValidJpegs(corpus, bases);
  AddOddExif(corpus);
  AddOddProfiles(corpus, bases[0].file);
  AddHarmlessJpegs(corpus, bases[0].file);
  AddCutJpegs(corpus, bases);
  AddDamagedEntropyData(corpus, bases);
  AddDamagedJpegStructure(corpus, bases[0].file);
  AddDamagedRestarts(corpus, bases[5].file, bases[6].file);
  AddDamagedArithmetic(corpus, bases[3].file);
  AddDamagedProgression(
      corpus, bases[2].file,
      MakeJpeg(gradient, {.quality = 90, .fullChroma = true, .progressive = true}));
  AddFourInkJpegs(corpus);
  return corpus.Take();
}

}  // namespace testpictures
