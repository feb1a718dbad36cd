#include "imaging/colour_profile.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "byte_order.h"
#include "when_short.h"

namespace imaging {

namespace {

// ---- what Little CMS may take while it reads a profile ----------------------------------------

// Reading a profile and building its transform allocates a few times the profile's size in all
// (1.1 MB for Ghostscript's CMYK profile of 183 KiB, 0.5 MB for Adobe RGB), so about 50 MB for
// the largest profile read. What Little CMS allocates follows the sizes a profile's tables
// declare, and it refuses only single blocks above 512 MB. So that no profile can make a decode
// take more than a bounded amount, the blocks allocated while a transform is built on a thread
// are counted, and once they add up to this much every further one is refused, which fails the
// profile.
constexpr std::size_t kMostBytesForABuild = std::size_t{128} << 20;

thread_local std::size_t* gBuildAllowance = nullptr;

bool Take(std::size_t size) {
  if (gBuildAllowance == nullptr) return true;
  if (size > *gBuildAllowance) return false;
  *gBuildAllowance -= size;
  return true;
}

void* BudgetedMalloc(cmsContext, cmsUInt32Number size) {
  return Take(size) ? std::malloc(size) : nullptr;
}

void BudgetedFree(cmsContext, void* block) { std::free(block); }

void* BudgetedRealloc(cmsContext, void* block, cmsUInt32Number size) {
  return Take(size) ? std::realloc(block, size) : nullptr;
}

cmsPluginMemHandler MemoryPlugin() {
  cmsPluginMemHandler plugin{};
  plugin.base.Magic = cmsPluginMagicNumber;
  plugin.base.ExpectedVersion = 2060;  // the first version with memory plugins in contexts
  plugin.base.Type = cmsPluginMemHandlerSig;
  plugin.MallocPtr = BudgetedMalloc;
  plugin.FreePtr = BudgetedFree;
  plugin.ReallocPtr = BudgetedRealloc;
  return plugin;
}

// Little CMS reports through a handler of the context; nothing is printed, and a failure shows
// in the result of the call.
void IgnoreMessage(cmsContext, cmsUInt32Number, const char*) {}

// Sets the allowance of this thread for as long as it lives.
class BuildAllowance {
 public:
  BuildAllowance() : left_(kMostBytesForABuild) { gBuildAllowance = &left_; }
  ~BuildAllowance() { gBuildAllowance = nullptr; }
  BuildAllowance(const BuildAllowance&) = delete;
  BuildAllowance& operator=(const BuildAllowance&) = delete;

 private:
  std::size_t left_;
};

struct ContextDeleter {
  void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct ProfileCloser {
  void operator()(void* profile) const { (void)cmsCloseProfile(profile); }  // only read from
};
using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;
using Profile = std::unique_ptr<void, ProfileCloser>;

// Each transform has a context of its own, so that transforms built on different threads share
// no state of the library, and the allowance above governs what each one allocates.
Context NewContext() {
  static cmsPluginMemHandler plugin = MemoryPlugin();
  Context context(cmsCreateContext(&plugin, nullptr));
  if (context) cmsSetLogErrorHandlerTHR(context.get(), IgnoreMessage);
  return context;
}

}  // namespace

// ---- a transform to sRGB -----------------------------------------------------------------------

class ColourTransform {
 public:
  explicit ColourTransform(SampleLayout layout) : layout_(layout) {}
  ~ColourTransform() {
    if (transform_ != nullptr) cmsDeleteTransform(transform_);
  }
  ColourTransform(const ColourTransform&) = delete;
  ColourTransform& operator=(const ColourTransform&) = delete;

  SampleLayout Layout() const { return layout_; }

  // Builds the transform from `profile`, read in `context`, and takes the context over; false,
  // leaving the context, when Little CMS cannot make one.
  bool Build(Context& context, cmsHPROFILE profile, cmsUInt32Number intent);

  // Whether the transform leaves every sample within one of where it was: then the profile is
  // sRGB, whoever made it, and the picture keeps the very bytes it has without one. Makers write
  // sRGB down differently (a parametric curve or a table, primaries rounded to four or five
  // places), which the 8-bit transform turns into steps of one at a few samples. Comparing the
  // profile's colorants and curves would need a tolerance for each and would miss sRGB profiles
  // made of tables; this tries what the conversion would do. A step of one is below what the
  // JPEG encode itself changes.
  bool KeepsEverySample() const;

  void Convert(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const {
    if (layout_ == SampleLayout::GreyInBgr) {
      for (std::size_t i = 0; i < count; ++i, in += 3, out += 3) {
        std::memcpy(out, &greys_[3 * std::size_t{*in}], 3);
      }
      return;
    }
    cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(count));
  }

 private:
  SampleLayout layout_;
  Context context_;
  cmsHTRANSFORM transform_ = nullptr;
  // A grey picture has 256 samples: their colours are looked up rather than transformed.
  std::array<std::uint8_t, 3 * 256> greys_{};
};

namespace {

cmsUInt32Number InputFormat(SampleLayout layout) {
  switch (layout) {
    case SampleLayout::Bgr: return TYPE_BGR_8;
    case SampleLayout::GreyInBgr: return TYPE_GRAY_8;
    case SampleLayout::Cmyk: return TYPE_CMYK_8;
    case SampleLayout::InvertedCmyk: return TYPE_CMYK_8_REV;
  }
  return TYPE_BGR_8;
}

}  // namespace

bool ColourTransform::Build(Context& context, cmsHPROFILE profile, cmsUInt32Number intent) {
  {
    const Profile srgb(cmsCreate_sRGBProfileTHR(context.get()));
    if (!srgb) return false;
    transform_ = cmsCreateTransformTHR(context.get(), profile, InputFormat(layout_), srgb.get(),
                                       TYPE_BGR_8, intent, cmsFLAGS_BLACKPOINTCOMPENSATION);
  }
  if (transform_ == nullptr) return false;
  context_ = std::move(context);
  if (layout_ == SampleLayout::GreyInBgr) {
    std::array<std::uint8_t, 256> greys{};
    for (std::size_t i = 0; i < greys.size(); ++i) greys[i] = static_cast<std::uint8_t>(i);
    cmsDoTransform(transform_, greys.data(), greys_.data(), 256);
  }
  return true;
}

bool ColourTransform::KeepsEverySample() const {
  std::vector<std::uint8_t> samples;
  switch (layout_) {
    case SampleLayout::Cmyk:
    case SampleLayout::InvertedCmyk: return false;
    case SampleLayout::GreyInBgr:
      for (int i = 0; i < 256; ++i) samples.insert(samples.end(), 3, static_cast<std::uint8_t>(i));
      break;
    case SampleLayout::Bgr: {
      // A grid through the cube, every grey, and the whole of each channel's curve alone.
      constexpr int kStep = 15;
      for (int b = 0; b <= 255; b += kStep) {
        for (int g = 0; g <= 255; g += kStep) {
          for (int r = 0; r <= 255; r += kStep) {
            samples.insert(samples.end(),
                           {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                            static_cast<std::uint8_t>(r)});
          }
        }
      }
      for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        samples.insert(samples.end(), {v, v, v, v, 0, 0, 0, v, 0, 0, 0, v});
      }
      break;
    }
  }
  std::vector<std::uint8_t> converted(samples.size());
  Convert(samples.data(), converted.data(), samples.size() / 3);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(int{samples[i]} - int{converted[i]}) > 1) return false;
  }
  return true;
}

SampleLayout SrgbConversion::Layout() const { return transform_->Layout(); }

void SrgbConversion::Convert(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const {
  transform_->Convert(in, out, count);
}

void SrgbConversion::ConvertRows(std::uint8_t* first, std::ptrdiff_t step, int width,
                                 int height) const {
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = first + step * static_cast<std::ptrdiff_t>(y);
    transform_->Convert(row, row, static_cast<std::size_t>(width));
  }
}

namespace {

// The 128-byte header, a tag count, and a size that the bytes hold: a profile cut short is
// refused as a whole rather than read for whatever of its tags survived.
constexpr std::size_t kSmallestProfile = 132;

bool ServesTheLayout(cmsHPROFILE profile, SampleLayout layout) {
  // Device links, abstract profiles and named colours describe no picture's samples.
  switch (cmsGetDeviceClass(profile)) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass: break;
    default: return false;
  }
  // Floating-point pipelines chain any number of elements, and their curves any number of
  // segments, which the transform would evaluate at every point of its grid: a small profile could
  // take minutes. They serve high dynamic range work, not the photographs and prints read here.
  for (const cmsTagSignature tag :
       {cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigDToB3Tag}) {
    if (cmsIsTag(profile, tag)) return false;
  }
  switch (layout) {
    case SampleLayout::Bgr: return cmsGetColorSpace(profile) == cmsSigRgbData;
    case SampleLayout::GreyInBgr: return cmsGetColorSpace(profile) == cmsSigGrayData;
    case SampleLayout::Cmyk:
    case SampleLayout::InvertedCmyk: return cmsGetColorSpace(profile) == cmsSigCmykData;
  }
  return false;
}

// Profiles made of tables (printers' CMYK profiles, some scanners') carry their maker's mapping
// of the colours they reach onto a viewing medium in the perceptual table: that maps a print's
// paper and ink, whose black is a dark grey, onto the screen's range, as a viewer that manages
// colour shows them. Matrix and curve profiles (cameras, phones, editing spaces) have no such
// table; relative colorimetric keeps every colour sRGB can show exactly and clips the others
// channel by channel. Black point compensation maps a source black that is not zero onto sRGB's
// black, so that shadows keep their detail rather than turning flat.
cmsUInt32Number IntentFor(cmsHPROFILE profile) {
  return cmsIsCLUT(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT) ? INTENT_PERCEPTUAL
                                                                   : INTENT_RELATIVE_COLORIMETRIC;
}

ProfileLookup Verdict(std::unique_ptr<ColourTransform> transform) {
  if (!transform) return {};
  if (transform->KeepsEverySample()) return {ProfileUse::AlreadySrgb, {}};
  return {ProfileUse::Converts, SrgbConversion(std::move(transform))};
}

// Every profile is closed before its context goes, whether the transform was made or not.
ProfileLookup BuildFromBytes(std::span<const std::uint8_t> bytes, SampleLayout layout) {
  if (bytes.size() < kSmallestProfile || bytes.size() > kMostProfileBytes ||
      Be32(bytes.data()) < kSmallestProfile || Be32(bytes.data()) > bytes.size()) {
    return {};
  }
  const BuildAllowance allowance;
  Context context = NewContext();
  if (!context) return {};
  auto transform = std::make_unique<ColourTransform>(layout);
  {
    const Profile profile(cmsOpenProfileFromMemTHR(context.get(), bytes.data(),
                                                   static_cast<cmsUInt32Number>(bytes.size())));
    if (!profile || !ServesTheLayout(profile.get(), layout) ||
        !transform->Build(context, profile.get(), IntentFor(profile.get()))) {
      return {};
    }
  }
  return Verdict(std::move(transform));
}

// Adobe RGB (1998): white D65, x, y of the primaries, and a pure power of 563 / 256.
SrgbConversion BuildAdobeRgb() {
  const BuildAllowance allowance;
  Context context = NewContext();
  if (!context) return {};
  auto transform = std::make_unique<ColourTransform>(SampleLayout::Bgr);
  {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{
        {0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(context.get(), 563.0 / 256.0);
    if (gamma == nullptr) return {};
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    const Profile profile(cmsCreateRGBProfileTHR(context.get(), &white, &primaries, curves));
    cmsFreeToneCurve(gamma);
    if (!profile || !transform->Build(context, profile.get(), INTENT_RELATIVE_COLORIMETRIC)) {
      return {};
    }
  }
  return Verdict(std::move(transform)).conversion;
}

}  // namespace

// The conversions made so far, by the bytes of their profile and the layout of the samples. A
// folder of photographs from one camera or phone carries one profile: it is read and built once.
// A few are kept, the one used least recently making room for a new one; what could not be used
// is kept too, so that a damaged profile is not read again for every picture that carries it.
class ProfileCache {
 public:
  ProfileLookup LookUp(std::span<const std::uint8_t> bytes, SampleLayout layout) {
    const std::size_t hash =
        std::hash<std::string_view>{}({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    {
      const std::lock_guard lock(mutex_);
      if (Entry* entry = Find(hash, bytes, layout)) {
        entry->lastUse = ++clock_;
        return entry->lookup;
      }
    }
    // Built without the lock, so that pictures with profiles already known are not held up.
    ProfileLookup lookup = BuildFromBytes(bytes, layout);
    const std::lock_guard lock(mutex_);
    ++built_;
    if (Entry* entry = Find(hash, bytes, layout)) return entry->lookup;  // another thread's
    MakeRoomFor(bytes.size());
    entries_.push_back({hash, layout, {bytes.begin(), bytes.end()}, lookup, ++clock_});
    return lookup;
  }

  // The conversion from Adobe RGB (1998), built once, on the first call that has the memory.
  SrgbConversion AdobeRgb() {
    const std::lock_guard lock(mutex_);
    if (!adobeRgb_) adobeRgb_ = BuildAdobeRgb();
    return adobeRgb_;
  }

  int Built() {
    const std::lock_guard lock(mutex_);
    return built_;
  }

 private:
  static constexpr std::size_t kMostEntries = 8;
  static constexpr std::size_t kMostBytes = 2 * kMostProfileBytes;

  struct Entry {
    std::size_t hash;
    SampleLayout layout;
    std::vector<std::uint8_t> bytes;
    ProfileLookup lookup;
    std::uint64_t lastUse;
  };

  Entry* Find(std::size_t hash, std::span<const std::uint8_t> bytes, SampleLayout layout) {
    for (Entry& entry : entries_) {
      if (entry.hash == hash && entry.layout == layout && entry.bytes.size() == bytes.size() &&
          std::equal(entry.bytes.begin(), entry.bytes.end(), bytes.begin())) {
        return &entry;
      }
    }
    return nullptr;
  }

  void MakeRoomFor(std::size_t size) {
    const auto held = [this] {
      std::size_t total = 0;
      for (const Entry& entry : entries_) total += entry.bytes.size();
      return total;
    };
    while (!entries_.empty() && (entries_.size() >= kMostEntries || held() + size > kMostBytes)) {
      entries_.erase(
          std::min_element(entries_.begin(), entries_.end(),
                           [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }));
    }
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
  int built_ = 0;
  SrgbConversion adobeRgb_;
};

std::shared_ptr<ProfileCache> ProfileCacheOfThisProcess() {
  // The process's own reference, dropped as the process exits; decodes still running then keep
  // the cache through their own.
  static const std::shared_ptr<ProfileCache> cache = std::make_shared<ProfileCache>();
  return cache;
}

std::shared_ptr<ProfileCache> NewProfileCache() { return std::make_shared<ProfileCache>(); }

int ProfilesBuilt(ProfileCache& cache) { return cache.Built(); }

ProfileLookup LookUpProfile(ProfileCache& cache, std::span<const std::uint8_t> profile,
                            SampleLayout layout) {
  if (profile.size() < kSmallestProfile || profile.size() > kMostProfileBytes) return {};
  return NothingWhenShort([&] { return cache.LookUp(profile, layout); });
}

ProfileLookup LookUpProfile(std::span<const std::uint8_t> profile, SampleLayout layout) {
  return LookUpProfile(*ProfileCacheOfThisProcess(), profile, layout);
}

SrgbConversion AdobeRgbConversion(ProfileCache& cache) {
  return NothingWhenShort([&] { return cache.AdobeRgb(); });
}

}  // namespace imaging
