// The colour profile reader alone: conversions shared between threads, and profiles whose
// transform would take unbounded time passed over.
#include <lcms2.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/colour_profile.h"
#include "tests/support/colours.h"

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
  const Bytes inks =
      testpictures::ProfileFile(std::string(testpictures::kGhostscriptProfiles) + "default_cmyk.icc");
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

}  // namespace
