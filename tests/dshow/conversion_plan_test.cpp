// Where a video stream converts, and on how many slice threads, for each setting: automatic
// placement follows the decoder's threading and the cores; a forced placement holds on any
// machine, so both run wherever the tests run.
#include "dshow/conversion_plan.h"

#include <gtest/gtest.h>

#include "vkplatform/settings.h"

namespace vkp::dshow {
namespace {

struct Case {
  int placement, decoderThreads;
  bool frameThreaded;
  int cores;
  bool ahead;
  int threads;
  int64_t pixels = 0;
};

constexpr int64_t k480p = 640 * 480, k1080p = 1920 * 1080;

TEST(ConversionPlan, FollowsTheSettingThenTheDecoderAndTheCores) {
  const Case cases[] = {
      // Automatic: ahead on slices only beside frame threads with cores to spare.
      {VK_CONVERT_AUTO, 0, true, kCoresToSpare, true, kConversionSlices},
      {VK_CONVERT_AUTO, 0, true, kCoresToSpare - 1, false, 1},
      {VK_CONVERT_AUTO, 2, true, 2, false, 1},
      // Slice-threaded or single decoders convert at delivery with the decoder's setting.
      {VK_CONVERT_AUTO, 0, false, 64, false, 0},
      {VK_CONVERT_AUTO, 1, false, 64, false, 1},
      // Forced placements, whatever the machine.
      {VK_CONVERT_AHEAD, 2, true, 2, true, kConversionSlices},
      {VK_CONVERT_AHEAD, 0, false, 1, true, kConversionSlices},
      {VK_CONVERT_AHEAD, 1, false, 64, true, 1},  // single-threaded stays single-threaded
      {VK_CONVERT_AT_DELIVERY, 0, true, 64, false, 1},
      {VK_CONVERT_AT_DELIVERY, 0, false, 64, false, 0},
      // FFmpeg's default threading at delivery: slices by picture size, up to the cores.
      {VK_CONVERT_AUTO, 0, false, 15, false, 3, k480p},
      {VK_CONVERT_AUTO, 0, false, 2, false, 0, k480p},
      {VK_CONVERT_AUTO, 0, false, 15, false, 0, k1080p},
      {VK_CONVERT_AUTO, 0, false, 15, false, 1, 176 * 144},
      {VK_CONVERT_AT_DELIVERY, 0, false, 15, false, 3, k480p},
      // An explicit setting, or converting ahead, is not limited by the size.
      {VK_CONVERT_AUTO, 8, false, 15, false, 8, k480p},
      {VK_CONVERT_AHEAD, 0, false, 15, true, kConversionSlices, 176 * 144},
  };
  for (const Case& c : cases) {
    const ConversionPlan plan =
        PlanConversion(c.placement, c.decoderThreads, c.frameThreaded, c.cores, c.pixels);
    EXPECT_EQ(plan.ahead, c.ahead) << "placement " << c.placement << ", decoder threads "
                                   << c.decoderThreads << ", frame threads " << c.frameThreaded
                                   << ", cores " << c.cores << ", pixels " << c.pixels;
    EXPECT_EQ(plan.threads, c.threads) << "placement " << c.placement << ", decoder threads "
                                       << c.decoderThreads << ", frame threads " << c.frameThreaded
                                       << ", cores " << c.cores << ", pixels " << c.pixels;
  }
}

TEST(ConversionPlan, CountsTheCoresOfTheProcess) {
  EXPECT_GE(AvailableCores(), 1);
}

}  // namespace
}  // namespace vkp::dshow
