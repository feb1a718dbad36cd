// The colour profile reader alone: conversions shared between threads, profiles whose transform
// would take unbounded time passed over, what is taken for sRGB, black kept black, print inks
// through their perceptual table, and the profiles the cache keeps.
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/colour_profile.h"
#include "support/colours.h"

namespace {

using testpictures::Bytes;

// Blue, green, red ramps of 256 pixels.
std::vector<std::uint8_t> Ramps() {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 256; ++i) {
    pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                 static_cast<std::uint8_t>(i * 7)});
  }
  return pixels;
}

// The pictures read ahead decode on threads of their own, each looking its profile up and
// converting with what it finds: every thread gets the same bytes as one thread alone.
TEST(ColourProfiles, ThreadsLookingUpOneProfileConvertAlike) {
  const Bytes profile = testpictures::DisplayP3Profile();
  const auto convert = [&profile] {
    const imaging::ProfileLookup lookup =
        imaging::LookUpProfile(profile, imaging::SampleLayout::Bgr);
    std::vector<std::uint8_t> pixels = Ramps();
    if (lookup.use == imaging::ProfileUse::Converts) {
      lookup.conversion.ConvertRows(pixels.data(), 3 * 16, 16, 16);
    }
    return pixels;
  };
  const std::vector<std::uint8_t> alone = convert();
  ASSERT_NE(alone, Ramps()) << "Display P3 converts";
  std::vector<std::vector<std::uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&result, &convert] {
      for (int i = 0; i < 20; ++i) result = convert();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, alone);
}

// A profile serves only samples of its own colour space, whichever kind was looked up first: the
// conversions are kept by the profile's bytes and the layout of the samples together.
TEST(ColourProfiles, AProfileServesOnlyItsOwnKindOfSamples) {
  using imaging::SampleLayout;
  const Bytes rgb = testpictures::DisplayP3Profile();
  const Bytes grey = testpictures::GreyProfile(1.8);
  const Bytes inks = testpictures::ProfileFile(std::string(testpictures::kGhostscriptProfiles) +
                                               "default_cmyk.icc");
  const SampleLayout layouts[] = {SampleLayout::Bgr, SampleLayout::GreyInBgr, SampleLayout::Cmyk,
                                  SampleLayout::InvertedCmyk};
  const struct {
    const Bytes& profile;
    std::vector<SampleLayout> serves;
  } profiles[] = {{rgb, {SampleLayout::Bgr}},
                  {grey, {SampleLayout::GreyInBgr}},
                  {inks, {SampleLayout::Cmyk, SampleLayout::InvertedCmyk}}};
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& p : profiles) {
      for (const SampleLayout layout : layouts) {
        const bool serves = std::find(p.serves.begin(), p.serves.end(), layout) != p.serves.end();
        const imaging::ProfileLookup lookup = imaging::LookUpProfile(p.profile, layout);
        EXPECT_EQ(lookup.use,
                  serves ? imaging::ProfileUse::Converts : imaging::ProfileUse::Unusable)
            << "pass " << pass << ", layout " << static_cast<int>(layout);
        EXPECT_EQ(static_cast<bool>(lookup.conversion), serves);
        if (serves) {
          EXPECT_EQ(lookup.conversion.Layout(), layout);
        }
      }
    }
  }
}

// A floating-point pipeline may chain thousands of elements, each evaluated at every point of
// the transform's grid: such a profile is passed over at once rather than built for seconds or
// minutes. Here a Display P3 profile carries one of a thousand matrices.
TEST(ColourProfiles, AFloatingPointPipelineIsPassedOver) {
  const Bytes p3 = testpictures::DisplayP3Profile();
  cmsHPROFILE profile = cmsOpenProfileFromMem(p3.data(), static_cast<cmsUInt32Number>(p3.size()));
  ASSERT_NE(profile, nullptr);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(cmsPipelineInsertStage(pipeline, cmsAT_END,
                                       cmsStageAllocMatrix(nullptr, 3, 3, identity, nullptr)));
  }
  ASSERT_TRUE(cmsWriteTag(profile, cmsSigDToB0Tag, pipeline));
  cmsPipelineFree(pipeline);
  cmsUInt32Number size = 0;
  ASSERT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
  Bytes bytes(size);
  ASSERT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
  (void)cmsCloseProfile(profile);

  EXPECT_EQ(imaging::LookUpProfile(bytes, imaging::SampleLayout::Bgr).use,
            imaging::ProfileUse::Unusable);
  EXPECT_EQ(imaging::LookUpProfile(p3, imaging::SampleLayout::Bgr).use,
            imaging::ProfileUse::Converts);
}

// A profile is taken for sRGB, and its picture keeps the very bytes it has, only when its
// conversion moves no sample by more than one. sRGB's curve to the power 2.45 instead of 2.4 is
// nearly sRGB, but moves some samples by two: such a picture is converted.
TEST(ColourProfiles, IsTakenForSrgbOnlyWhenItMovesNoSampleByMoreThanOne) {
  using imaging::ProfileUse;
  const struct {
    const char* name;
    Bytes profile;
    ProfileUse use;
  } cases[] = {
      {"Little CMS's sRGB", testpictures::BuiltSrgbProfile(), ProfileUse::AlreadySrgb},
      {"sRGB's curve to the power 2.43", testpictures::SrgbWithPower(2.43),
       ProfileUse::AlreadySrgb},
      {"sRGB's curve to the power 2.45", testpictures::SrgbWithPower(2.45), ProfileUse::Converts},
  };
  for (const auto& c : cases) {
    const imaging::ProfileLookup lookup =
        imaging::LookUpProfile(c.profile, imaging::SampleLayout::Bgr);
    ASSERT_EQ(lookup.use, c.use) << c.name;
    if (c.use != ProfileUse::Converts) continue;
    // Every grey, and each channel alone.
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      samples.insert(samples.end(), {v, v, v, v, 0, 0, 0, v, 0, 0, 0, v});
    }
    std::vector<std::uint8_t> converted(samples.size());
    lookup.conversion.Convert(samples.data(), converted.data(), samples.size() / 3);
    int most = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      most = std::max(most, std::abs(samples[i] - converted[i]));
    }
    EXPECT_EQ(most, 2) << c.name << ": the largest step of its conversion";
  }
}

// A source whose black is not zero has it mapped onto sRGB's black (black point compensation),
// so that its shadows keep their detail rather than come out a flat dark grey: with curves that
// start at 2% of white, black comes out black, not the grey of about 40 that 2% is in sRGB.
TEST(ColourProfiles, ASourceBlackAboveZeroComesOutBlack) {
  const imaging::ProfileLookup lookup =
      imaging::LookUpProfile(testpictures::GreyBlackProfile(), imaging::SampleLayout::Bgr);
  ASSERT_EQ(lookup.use, imaging::ProfileUse::Converts);
  const std::uint8_t black[3] = {0, 0, 0};
  std::uint8_t bgr[3] = {255, 255, 255};
  lookup.conversion.Convert(black, bgr, 1);
  for (const std::uint8_t channel : bgr) EXPECT_LE(int{channel}, 3);
}

// A print's CMYK profile carries its maker's mapping of paper and ink onto a screen's range in its
// perceptual table: inks convert through that table, as Little CMS converts them with the
// perceptual intent and black point compensation, not through the colorimetric one, which puts
// some of these inks over 20 levels away.
TEST(ColourProfiles, PrintInksConvertThroughThePerceptualTable) {
  const Bytes inks = testpictures::ProfileFile(std::string(testpictures::kGhostscriptProfiles) +
                                               "default_cmyk.icc");
  const imaging::ProfileLookup lookup = imaging::LookUpProfile(inks, imaging::SampleLayout::Cmyk);
  ASSERT_EQ(lookup.use, imaging::ProfileUse::Converts);
  std::vector<std::uint8_t> samples;  // a grid through the four inks
  for (int c = 0; c <= 255; c += 51) {
    for (int m = 0; m <= 255; m += 51) {
      for (int y = 0; y <= 255; y += 51) {
        for (int k = 0; k <= 255; k += 85) {
          samples.insert(samples.end(),
                         {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(m),
                          static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(k)});
        }
      }
    }
  }
  const std::size_t pixels = samples.size() / 4;
  const auto converted = [&](cmsUInt32Number intent) {
    cmsHPROFILE source =
        cmsOpenProfileFromMem(inks.data(), static_cast<cmsUInt32Number>(inks.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_CMYK_8, srgb, TYPE_BGR_8, intent,
                                                 cmsFLAGS_BLACKPOINTCOMPENSATION);
    std::vector<std::uint8_t> bgr(3 * pixels);
    if (transform != nullptr) {
      cmsDoTransform(transform, samples.data(), bgr.data(), static_cast<cmsUInt32Number>(pixels));
      cmsDeleteTransform(transform);
    }
    (void)cmsCloseProfile(srgb);
    (void)cmsCloseProfile(source);
    return bgr;
  };
  const auto mostApart = [](const std::vector<std::uint8_t>& a,
                            const std::vector<std::uint8_t>& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
  };
  std::vector<std::uint8_t> bgr(3 * pixels);
  lookup.conversion.Convert(samples.data(), bgr.data(), pixels);
  EXPECT_LE(mostApart(bgr, converted(INTENT_PERCEPTUAL)), 1);
  EXPECT_GE(mostApart(bgr, converted(INTENT_RELATIVE_COLORIMETRIC)), 10);
}

// A folder of photographs from one camera carries one profile: it is built once, however many
// other profiles come between its pictures, as the one used least recently makes room for a new
// one. Of profiles used once each, the latest few are kept and the first has gone.
TEST(ColourProfiles, TheCacheLetsGoOfTheProfileUsedLeastRecently) {
  using imaging::SampleLayout;
  const std::shared_ptr<imaging::ProfileCache> cache = imaging::NewProfileCache();
  const Bytes camera = testpictures::DisplayP3Profile();
  std::vector<Bytes> others;
  for (int i = 0; i < 20; ++i) others.push_back(testpictures::GreyProfile(1.0 + 0.05 * i));
  const auto lookUp = [&cache](const Bytes& profile, SampleLayout layout) {
    return imaging::LookUpProfile(*cache, profile, layout).use;
  };
  ASSERT_EQ(lookUp(camera, SampleLayout::Bgr), imaging::ProfileUse::Converts);
  for (const Bytes& other : others) {
    ASSERT_NE(lookUp(other, SampleLayout::GreyInBgr), imaging::ProfileUse::Unusable);
    lookUp(camera, SampleLayout::Bgr);
  }
  EXPECT_EQ(imaging::ProfilesBuilt(*cache), 1 + 20) << "the camera's profile built once";

  lookUp(others[19], SampleLayout::GreyInBgr);
  lookUp(others[18], SampleLayout::GreyInBgr);
  EXPECT_EQ(imaging::ProfilesBuilt(*cache), 1 + 20) << "the latest two kept";
  lookUp(others[0], SampleLayout::GreyInBgr);
  EXPECT_EQ(imaging::ProfilesBuilt(*cache), 1 + 20 + 1) << "the first built again";
}

}  // namespace
